/*
 * Copies what the commands need from a request's header variables into parameters of its CGI
 * record. extractHeaderParameters pairs each variable with an extractor, and extractParameters
 * does the shared work of fetching, trimming and rejecting blank text before it calls that
 * extractor. Cookie and range texts are picked apart by the local helpers, whose views point into
 * the caller's text and are copied into strings when stored.
 */
#include "pipeline/HeaderExtractors.h"

#include <exception>
#include <string_view>
#include <vector>

#include "fastcgi_transport/RequestSource.h"
#include "pipeline/CGI.h"
#include "pipeline/HeaderValues.h"
#include "trace/Log.h"

namespace cgictl {

namespace {

constexpr std::size_t kSidLength = 32;

bool isAsciiAlnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The 32 letters or digits that open `value`; empty when it does not open with them.
std::string_view sidPrefix(std::string_view value) {
    // Only the opening 32 characters count: a value of 40 letters gives its first 32, one of 31
    // gives nothing.
    if (value.size() < kSidLength) return {};
    for (std::size_t i = 0; i < kSidLength; ++i) {
        if (!isAsciiAlnum(value[i])) return {};
    }
    return value.substr(0, kSidLength);
}

// The first cookie named exactly "SID" whose value opens with a well-formed identifier. Cookie
// pairs are separated by ";"; blanks around them do not count.
std::string_view findSid(std::string_view cookies) {
    constexpr std::string_view kSidName = "SID=";
    while (!cookies.empty()) {
        const std::size_t end = cookies.find(';');
        const std::string_view pair = trimBlanks(cookies.substr(0, end));
        cookies = end == std::string_view::npos ? std::string_view() : cookies.substr(end + 1);
        // The name must open the trimmed pair in this exact case, so "MYSID=" and "sid=" are
        // passed over.
        if (pair.substr(0, kSidName.size()) != kSidName) continue;
        const std::string_view sid = sidPrefix(pair.substr(kSidName.size()));
        // A malformed SID cookie does not end the search; a later well-formed one is still taken.
        if (!sid.empty()) return sid;
    }
    return {};
}

// Gives one piece more than there are dashes, empty ones included: "-500" becomes "" and "500".
std::vector<std::string_view> splitAtDashes(std::string_view text) {
    std::vector<std::string_view> pieces;
    for (;;) {
        const std::size_t dash = text.find('-');
        pieces.push_back(text.substr(0, dash));
        if (dash == std::string_view::npos) return pieces;
        text = text.substr(dash + 1);
    }
}

}  // namespace

bool extractParameters(CGI& record, const IRequestSource& request, const char* variableName,
                       HeaderExtractor extractor) {
    QLOG_DEBUG << "extractParameters started.";
    std::string text;
    try {
        QLOG_DEBUG << "Obtaining parameter line from fastcgi...";
        const std::optional<std::string> value = request.variable(variableName);
        if (!value) {
            QLOG_TEXT(cctrace::Level::Info) << "Didn't receive <" << variableName << "> from client.";
            return false;
        }
        // Copied because the trimmed view points into `value`, which is gone once the try block
        // ends.
        text = std::string(trimBlanks(*value));
        if (text.empty()) return false;
    } catch (const std::exception& e) {
        QLOG_TEXT(cctrace::Level::Error) << "Error during <" << variableName << "> parsing: <" << e.what() << ">";
        return false;
    }
    // Called outside the try block, so that only a failure to fetch or trim the variable is turned
    // into false.
    const bool extracted = extractor(text, record);
    QLOG_DEBUG << "Extraction of <" << variableName << "> " << (extracted ? "succeeded." : "failed.");
    return extracted;
}

bool extract_SID(const std::string& text, CGI& record) {
    // A cookie text without "SID=" is ordinary and passes without a warning. The test is a plain
    // substring search, so "MYSID=" gets past it and ends at the warning below.
    if (text.find("SID=") == std::string::npos) return true;
    const std::string_view sid = findSid(text);
    if (sid.empty()) {
        QLOG_TEXT(cctrace::Level::Warning) << "Empty SID";
        return true;
    }
    QLOG_DEBUG << "SID found and extracted from cookies.";
    record.setParam("SID", std::string(sid));
    return true;
}

bool extract_Authorization(const std::string& text, CGI& record) {
    record.setParam("HTTP_AUTHORIZATION", text);
    return true;
}

// The text is ignored, but extractParameters drops a blank one, so the variable must hold
// something for the parameter to be set.
bool extract_Unix(const std::string&, CGI& record) {
    record.setParam("unix", "1");
    return true;
}

bool extract_UserAgent(const std::string& text, CGI& record) {
    record.setParam("HTTP_USER_AGENT", text);
    return true;
}

bool extract_Range(const std::string& text, CGI& record) {
    QLOG_DEBUG << "extract_Range received string <" << text << "> to extract Range parameter.";
    constexpr std::string_view kBytes = "bytes=";
    const std::size_t found = text.find(kBytes);
    if (found == std::string::npos) return false;
    const std::string_view range = trimBlanks(std::string_view(text).substr(found + kBytes.size()));
    QLOG_DEBUG << "Bytes range: <" << range << ">";
    if (range.find('-') == std::string_view::npos) return false;

    const std::vector<std::string_view> pieces = splitAtDashes(range);
    QLOG_DEBUG << "left_right.size == <" << pieces.size() << ">";
    std::string_view left;
    std::string_view right;
    // Exactly one dash is accepted. "0-99,200-299" splits into "0", "99,200" and "299", so both
    // sides stay empty and the range is refused below.
    if (pieces.size() == 2) {
        left = trimBlanks(pieces[0]);
        right = trimBlanks(pieces[1]);
    }
    QLOG_DEBUG << "Extracted bytes ranges: LEFT_BYTES_RANGE: <" << left << ">; RIGHT_BYTES_RANGE: <" << right << ">";
    if (left.empty() && right.empty()) {
        QLOG_TEXT(cctrace::Level::Info) << "Since both are empty, extraction failed.";
        return false;
    }
    // Both parameters are set even when one side is empty: "bytes=-500" stores an empty left and
    // "500" on the right, "bytes=100-" stores "100" and an empty right.
    record.setParam("LEFT_BYTES_RANGE", std::string(left));
    record.setParam("RIGHT_BYTES_RANGE", std::string(right));
    return true;
}

// The results are ignored on purpose of independence: a variable that is absent or refused leaves
// its parameters unset and does not keep the next ones from being read.
void extractHeaderParameters(CGI& record, const IRequestSource& request) {
    extractParameters(record, request, "HTTP_COOKIE", extract_SID);
    extractParameters(record, request, "HTTP_AUTHORIZATION", extract_Authorization);
    extractParameters(record, request, "UNIX", extract_Unix);
    extractParameters(record, request, "HTTP_USER_AGENT", extract_UserAgent);
    extractParameters(record, request, "HTTP_RANGE", extract_Range);
}

}  // namespace cgictl
