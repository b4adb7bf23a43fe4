/*
 * Turns a multipart/form-data body into parameters of the request record. The boundary taken from
 * the content type cuts the body into parts, each part is split into head and content at its first
 * empty line, and the content is stored under the name its head gives. Parts are handled as views
 * into the caller's body; bytes are copied only when a value is added.
 */
#include "pipeline/MultipartParser.h"

#include <string>

#include "pipeline/CGI.h"
#include "pipeline/HeaderValues.h"

namespace cgictl {

namespace {

constexpr std::string_view kDispositionPrefix = "Content-Disposition:";

struct HeadAndContent {
    std::string_view head;
    std::string_view content;
};

// Splits at the first empty line: "\r\n\r\n", "\n\n" or "\r\r", whichever comes first, so that
// neither a bare-LF head nor a CRLF head takes part of the content for itself.
HeadAndContent splitHead(std::string_view part) {
    for (std::size_t i = 0; i + 1 < part.size(); ++i) {
        std::size_t separator = 0;
        if (part[i] == '\n' && part[i + 1] == '\n') {
            separator = 2;
        } else if (part[i] == '\r' && part[i + 1] == '\r') {
            separator = 2;
        } else if (part.compare(i, 4, "\r\n\r\n") == 0) {
            // At "a\r\n\r\nb" this matches at i = 1, giving head "a" and content "b"; compare()
            // clamps its length, so it cannot read past the end.
            separator = 4;
        }
        if (separator != 0) return {part.substr(0, i), part.substr(i + separator)};
    }
    // With no empty line both views are empty, so the part yields no name and adds nothing.
    return {};
}

// Removes one line end at most: "v\n\r\n" becomes "v\n", since the earlier one belongs to the
// value.
std::string_view withoutLineEnd(std::string_view part) {
    if (part.size() >= 2 && part.substr(part.size() - 2) == "\r\n") return part.substr(0, part.size() - 2);
    if (!part.empty() && (part.back() == '\n' || part.back() == '\r')) return part.substr(0, part.size() - 1);
    return part;
}

}  // namespace

void parseMultipartPart(CGI& record, std::string_view part) {
    const HeadAndContent split = splitHead(part);
    HeaderValsGet disposition;
    std::string_view head = split.head;
    while (!head.empty()) {
        const std::size_t end = head.find_first_of("\r\n");
        const std::string_view line = head.substr(0, end);
        // A CR LF pair leaves an empty line for the next pass, which the prefix test skips.
        head = end == std::string_view::npos ? std::string_view() : head.substr(end + 1);
        if (line.substr(0, kDispositionPrefix.size()) == kDispositionPrefix) {
            parseHeaderValues(disposition, trimBlanks(line.substr(kDispositionPrefix.size())));
        }
    }
    const auto name = disposition.find("name");
    if (name == disposition.end()) return;
    const std::string unquoted = stripQuotes(name->second);
    if (!unquoted.empty()) record.addParam(unquoted, std::string(split.content));
}

void parseMultipartBody(CGI& record, std::string_view body, std::string_view contentType) {
    HeaderValsGet values;
    parseHeaderValues(values, contentType);
    const auto boundary = values.find("boundary");
    if (boundary == values.end()) return;
    const std::string unquoted = stripQuotes(boundary->second);
    // An empty boundary would make the delimiter a bare "--", which ordinary content can hold.
    if (unquoted.empty() || unquoted.size() > kMaxBoundaryLength) return;

    const std::string delimiter = "--" + unquoted;
    std::size_t found = body.find(delimiter);
    while (found != std::string_view::npos) {
        const std::size_t start = found + delimiter.size();
        // The delimiter that ends this part also starts the next, so the text after the last one
        // is never parsed.
        found = body.find(delimiter, start);
        if (found == std::string_view::npos) break;
        parseMultipartPart(record, withoutLineEnd(body.substr(start, found - start)));
    }
}

}  // namespace cgictl
