/*
 * Builds the form data a row sends and judges what comes back: whether the answer is still
 * pending, which string to keep from it, whether it is the transfer refusal, and why it is not
 * what the row expects. A value kept from one answer can reach a later row's form through filled,
 * which formData calls. pendingId, keptValue and transferRefused share one gate, parsed, which
 * separates JSON objects from other bodies. answerFault searches the raw text instead and reports
 * the first mismatch it meets.
 */
#include "SuiteAnswers.h"

#include "pipeline/TransferSlots.h"

#include <rapidjson/document.h>

#include <cctype>

namespace quillon_bench {

namespace {

// The first character that is not blank is checked before parsing, so pages and blank bodies are
// turned away without running the parser. The npos test has to come first because it guards the
// index into body.
bool parsed(const std::string& body, rapidjson::Document& document) {
    const std::size_t first = body.find_first_not_of(" \r\n\t");
    return first != std::string::npos && body[first] == '{' &&
           !document.Parse(body.data(), body.size()).HasParseError() && document.IsObject();
}

bool allDigits(const std::string& text) {
    if (text.empty()) {
        return false;
    }
    // The unsigned char matters: std::isdigit is undefined for negative values, which a plain char
    // above 127 can be.
    for (const unsigned char c : text) {
        if (!std::isdigit(c)) {
            return false;
        }
    }
    return true;
}

// The digits of the first "action=<letters>&action_id=<digits>" in a page.
std::string refreshLinkId(const std::string& body) {
    static const std::string marker = "&action_id=";
    for (std::size_t at = body.find(marker); at != std::string::npos; at = body.find(marker, at + 1)) {
        // Walks back over the letters before the marker. In "action=getHosts&action_id=17" the
        // marker is at 15, name stops at 7 and the seven characters before it are "action=", so
        // the result is "17".
        std::size_t name = at;
        while (name > 0 && std::isalpha(static_cast<unsigned char>(body[name - 1]))) {
            --name;
        }
        if (name < 7 || body.compare(name - 7, 7, "action=") != 0) {
            continue;
        }
        std::size_t end = at + marker.size();
        while (end < body.size() && std::isdigit(static_cast<unsigned char>(body[end]))) {
            ++end;
        }
        // The first link that fits ends the search, even when no digit follows it and the id is
        // empty.
        return body.substr(at + marker.size(), end - at - marker.size());
    }
    return std::string();
}

// What keptValue looks for: `key`, in an object whose `member` is `value` unless `member` is empty.
struct Wanted {
    const std::string& key;
    const std::string& member;
    const std::string& value;
};

bool qualifies(const rapidjson::Value& object, const Wanted& wanted) {
    if (wanted.member.empty()) {
        return true;
    }
    const auto found = object.FindMember(wanted.member.c_str());
    return found != object.MemberEnd() && found->value.IsString() && wanted.value == found->value.GetString();
}

// Searches depth first, in document order. An object that does not qualify is still descended
// into, since one inside it may. With key "id" and member "state" equal to "ok",
// {"list":[{"id":"1","state":"new"},{"id":"2","state":"ok"}]} gives "2".
std::string firstString(const rapidjson::Value& value, const Wanted& wanted) {
    if (value.IsObject()) {
        const bool here = qualifies(value, wanted);
        for (const auto& member : value.GetObject()) {
            if (here && wanted.key == member.name.GetString() && member.value.IsString() &&
                member.value.GetStringLength() > 0) {
                return member.value.GetString();
            }
            std::string found = firstString(member.value, wanted);
            if (!found.empty()) {
                return found;
            }
        }
    } else if (value.IsArray()) {
        for (const auto& item : value.GetArray()) {
            std::string found = firstString(item, wanted);
            if (!found.empty()) {
                return found;
            }
        }
    }
    return std::string();
}

}  // namespace

std::string filled(std::string text, const std::map<std::string, std::string>& values) {
    for (const auto& [name, value] : values) {
        const std::string mark = "@" + name + "@";
        // The search resumes behind the inserted value, so a value holding its own mark cannot
        // loop forever. Marks without an entry in values stay in the text.
        for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + value.size())) {
            text.replace(at, mark.size(), value);
        }
    }
    return text;
}

std::string formData(const SuiteRow& row, const std::map<std::string, std::string>& values) {
    const std::string data = "action=" + row.action;
    return row.form.empty() ? data : data + "&" + filled(row.form, values);
}

std::string pendingId(const std::string& body) {
    rapidjson::Document document;
    // A JSON object is judged by its top-level "action_id" alone, without falling back to the link
    // search. An id that is a number, is empty or holds another character counts as not pending.
    if (parsed(body, document)) {
        const auto id = document.FindMember("action_id");
        const bool pending = id != document.MemberEnd() && id->value.IsString() && allDigits(id->value.GetString());
        return pending ? id->value.GetString() : std::string();
    }
    return refreshLinkId(body);
}

std::string keptValue(const std::string& body, const std::string& key, const std::string& member,
                      const std::string& value) {
    rapidjson::Document document;
    return parsed(body, document) ? firstString(document, Wanted{key, member, value}) : std::string();
}

bool transferRefused(const SuiteRow& row, const HttpAnswer& answer) {
    rapidjson::Document document;
    // parsed must succeed before MemberCount is called, as that needs an object.
    if (answer.status != 200 || !parsed(answer.body, document) || document.MemberCount() != 2) {
        return false;
    }
    const auto action = document.FindMember("action");
    const auto error = document.FindMember("error");
    if (action == document.MemberEnd() || !action->value.IsString() || row.action != action->value.GetString() ||
        error == document.MemberEnd() || !error->value.IsObject() || error->value.MemberCount() != 2) {
        return false;
    }
    const auto id = error->value.FindMember("id");
    const auto message = error->value.FindMember("message");
    // The message is built with its length, so text behind an embedded NUL takes part in the
    // comparison too.
    return id != error->value.MemberEnd() && id->value.IsInt() && id->value.GetInt() == 0 &&
           message != error->value.MemberEnd() && message->value.IsString() &&
           std::string(message->value.GetString(), message->value.GetStringLength()) == cgictl::kTransfersTaken;
}

std::string answerFault(const SuiteRow& row, const HttpAnswer& answer, const std::string& unwanted) {
    if (answer.status != 200) {
        return "HTTP status " + std::to_string(answer.status);
    }
    const std::string type = headerValue(answer.head, "content-type");
    if (!row.contentType.empty() && type != row.contentType) {
        return "Content-Type '" + type + "', not '" + row.contentType + "'";
    }
    if (row.expected && !row.expected->matchesALine(answer.body)) {
        // The error text leaves out the first six characters of answerColumn; substr throws if an
        // error row's column is shorter than that.
        return row.kind == "json"    ? "not its answer"
               : row.kind == "error" ? "unsafe input not refused with '" + row.answerColumn.substr(6) + "'"
                                     : "bare text expected";
    }
    // A plain text search, so the quoted word is found at any depth of the answer.
    if (row.kind == "json" && answer.body.find("\"error\"") != std::string::npos) {
        return "error answer";
    }
    return unwanted.empty() || answer.head.find(unwanted) == std::string::npos ? std::string()
                                                                               : "served '" + unwanted + "'";
}

}  // namespace quillon_bench
