/*
 * Reads the table of rows from a file and turns each line into a request and a check.
 * readSuiteRows skips comments and hands the other lines to rowOf, which splits them into columns,
 * cuts the kind into its parts and compiles any text pattern. For a row, formData then builds what
 * is sent, pendingId tells whether to poll, keptValue takes out a string for later forms, and
 * answerFault picks the check by the row's kind. Apart from reading the file, the functions work
 * on their arguments alone.
 */
#include "SuiteRows.h"

#include <rapidjson/document.h>

#include <cctype>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace quillon_bench {

namespace {

// Cuts spaces only; tabs and other blanks stay. For "  ab " first is 2 and the last is 3, so two
// characters are kept.
std::string trimmed(const std::string& text) {
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) {
        return std::string();
    }
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// The fields of a line between '|', empty ones kept.
std::vector<std::string> columns(const std::string& line, char separator) {
    std::vector<std::string> fields;
    std::istringstream stream(line);
    std::string field;
    // std::getline yields no field after a final separator: "a||b" gives three fields, but "a|"
    // gives one and an empty line none. Callers must not count on a fixed number.
    while (std::getline(stream, field, separator)) {
        fields.push_back(trimmed(field));
    }
    return fields;
}

// For "id?state=ready" the '?' is at 2 and the '=' at 8, giving key "id", member "state" (five
// characters from 3) and value "ready". Without '?' the whole text is the key and member stays
// empty, which keptValue takes as no condition. Without '=' the rest is the member and value is
// empty. A further '=' belongs to the value.
KeptValue keptValueOf(const std::string& text) {
    KeptValue kept;
    const std::size_t ask = text.find('?');
    kept.key = text.substr(0, ask);
    if (ask != std::string::npos) {
        const std::size_t equals = text.find('=', ask);
        kept.member = text.substr(ask + 1, equals == std::string::npos ? std::string::npos : equals - ask - 1);
        kept.value = equals == std::string::npos ? std::string() : text.substr(equals + 1);
    }
    return kept;
}

SuiteRow rowOf(const std::string& line) {
    std::vector<std::string> fields = columns(line, '|');
    // Missing trailing columns become empty, so the indexes up to 5 are valid. Columns past the
    // sixth are dropped, which means that no column can contain a '|' itself.
    fields.resize(6);
    SuiteRow row;
    row.action = fields[0];
    std::vector<std::string> kind = columns(fields[1], '>');
    // An empty kind column splits into nothing; the added empty string keeps front() and begin() +
    // 1 valid below.
    if (kind.empty()) {
        kind.emplace_back();
    }
    row.kind = kind.front();
    for (auto keep = kind.begin() + 1; keep != kind.end(); ++keep) {
        row.keeps.push_back(keptValueOf(*keep));
    }
    row.form = fields[2];
    row.agent = fields[3];
    row.session = fields[4];
    row.poll = fields[5];
    const std::size_t bang = row.kind.find('!');
    // Only head rows are cut at '!', so a text pattern may contain one. "head:text/html!nosniff"
    // has it at 14, leaving kind "head:text/html" and unwanted "nosniff". The unwanted part must
    // be copied before the erase removes it.
    if (row.kind.rfind("head:", 0) == 0 && bang != std::string::npos) {
        row.unwanted = row.kind.substr(bang + 1);
        row.kind.erase(bang);
    }
    // Compiled once here and shared by all copies of the row. A bad pattern throws
    // std::regex_error, a std::runtime_error, which passes out of readSuiteRows.
    if (row.kind.rfind("text:", 0) == 0) {
        row.text = std::make_shared<const std::regex>(row.kind.substr(5), std::regex::extended);
    }
    return row;
}

// Only bodies starting with '{' after blanks reach the parser; this is how callers tell a JSON
// answer from a page or bare text.
bool parsed(const std::string& body, rapidjson::Document& document) {
    const std::size_t first = body.find_first_not_of(" \r\n\t");
    return first != std::string::npos && body[first] == '{' &&
           !document.Parse(body.data(), body.size()).HasParseError() && document.IsObject();
}

bool allDigits(const std::string& text) {
    if (text.empty()) {
        return false;
    }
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
        // name ends at the first of the letters before the marker, so the seven characters in
        // front of it must spell "action="; otherwise the next marker is tried. The name < 7 test
        // keeps name - 7 from wrapping around.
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
        return body.substr(at + marker.size(), end - at - marker.size());
    }
    return std::string();
}

// What keptValue looks for: `key`, in an object whose `member` is `value` unless `member` is empty.
struct Wanted {
    // These are references, so the strings must outlive the search; keptValue builds the struct in
    // the same expression that runs it.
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

// Each object is tested by itself: a match in a parent does not carry over to its children. Nested
// values are searched before later members, so {"a":{"id":"7"},"id":"3"} gives "7" for "id". Empty
// strings are passed over because an empty result means nothing was found.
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

bool anyLineMatches(const std::regex& pattern, const std::string& body) {
    std::istringstream lines(body);
    std::string line;
    while (std::getline(lines, line)) {
        // A match anywhere in the line is enough unless the pattern is anchored. An empty body has
        // no lines and so matches nothing.
        if (std::regex_search(line, pattern)) {
            return true;
        }
    }
    return false;
}

std::string jsonFault(const SuiteRow& row, const std::string& body) {
    rapidjson::Document document;
    if (!parsed(body, document)) {
        return "not a JSON object";
    }
    const auto action = document.FindMember("action");
    if (action == document.MemberEnd() || !action->value.IsString() || row.action != action->value.GetString()) {
        return "not its answer";
    }
    // Only a top-level "error" counts; one nested deeper passes.
    return document.HasMember("error") ? "error answer" : std::string();
}

// The action's error answer: {"action":"<action>","error":...}, its members in that order.
std::string errorFault(const SuiteRow& row, const HttpAnswer& answer) {
    rapidjson::Document document;
    // The count check makes first + 1 below a real member. More than two members are accepted, as
    // long as "action" and "error" come first in that order.
    if (headerValue(answer.head, "content-type") != "application/json" || !parsed(answer.body, document) ||
        document.MemberCount() < 2) {
        return "unsafe input not refused";
    }
    const auto first = document.MemberBegin();
    const bool refused = first->name == "action" && first->value.IsString() && row.action == first->value.GetString() &&
                         (first + 1)->name == "error";
    return refused ? std::string() : "unsafe input not refused";
}

}  // namespace

std::vector<SuiteRow> readSuiteRows(const std::string& path) {
    std::ifstream file(path);
    if (!file) {
        throw std::runtime_error("cannot read the suite's rows " + path);
    }
    std::vector<SuiteRow> rows;
    std::string line;
    while (std::getline(file, line)) {
        // A line without '|' is taken whole. Leading spaces before '#' still make a comment, and a
        // line whose first column is empty is skipped even if others are filled.
        const std::string action = trimmed(line.substr(0, line.find('|')));
        if (action.empty() || action[0] == '#') {
            continue;
        }
        rows.push_back(rowOf(line));
    }
    return rows;
}

std::string filled(std::string text, const std::map<std::string, std::string>& values) {
    for (const auto& [name, value] : values) {
        const std::string mark = "@" + name + "@";
        // Continuing after the inserted value keeps a value that contains its own mark from being
        // replaced endlessly. Names are handled in map order, so a value may bring in the mark of
        // a later name, which is then filled as well.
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
    // Once the body is a JSON object, only its own "action_id" decides; the link search is for
    // other bodies.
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

std::string answerFault(const SuiteRow& row, const HttpAnswer& answer, const std::string& unwanted) {
    if (answer.status != 200) {
        return "HTTP status " + std::to_string(answer.status);
    }
    // The status has been checked by now, so the helpers look only at head and body. row.text is
    // set just for text rows, which makes it the test for that kind.
    if (row.kind == "json") {
        return jsonFault(row, answer.body);
    }
    if (row.kind == "error") {
        return errorFault(row, answer);
    }
    if (row.text) {
        return anyLineMatches(*row.text, answer.body) ? std::string() : "bare text expected";
    }
    if (row.kind.rfind("head:", 0) == 0) {
        const std::string type = headerValue(answer.head, "content-type");
        if (type != row.kind.substr(5)) {
            return "Content-Type '" + type + "'";
        }
        // The unwanted text is searched in the whole head, case included, not only in the content
        // type.
        return unwanted.empty() || answer.head.find(unwanted) == std::string::npos ? std::string()
                                                                                   : "served '" + unwanted + "'";
    }
    // A kind that no branch above handles is a fault, so a mistyped one cannot pass unnoticed.
    return "unknown answer kind '" + row.kind + "'";
}

}  // namespace quillon_bench
