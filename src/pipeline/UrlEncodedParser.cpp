/*
 * Splits form text into name and value pairs and adds each to the request record. Splitting comes
 * before decoding, so an escaped "&" or "=" stays part of its field.
 */
#include "pipeline/UrlEncodedParser.h"

#include "pipeline/CGI.h"

namespace cgictl {

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

void decodeFormField(const char* first, const char* end, std::string& target) {
    target.clear();
    target.reserve(static_cast<std::size_t>(end - first));
    for (const char* p = first; p != end; ++p) {
        // Both digits must lie before the end. An incomplete or non-hex escape is kept as written,
        // so "5%" stays "5%".
        if (*p == '%' && end - p >= 3) {
            const int high = hexValue(p[1]);
            const int low = hexValue(p[2]);
            if (high >= 0 && low >= 0) {
                target.push_back(static_cast<char>(high * 16 + low));
                p += 2;
                continue;
            }
        }
        target.push_back(*p == '+' ? ' ' : *p);
    }
}

void parseUrlEncoded(std::string_view text, CGI& record) {
    // Only a raw zero byte ends the text; "%00" is decoded later and stays in its field.
    text = text.substr(0, text.find('\0'));
    std::string name;
    std::string value;
    std::size_t start = 0;
    // The last segment sets start to size + 1, which ends the loop. Empty text or a trailing "&"
    // gives one empty segment, skipped below. For example, "a=1&b&=x" adds a with "1" and b with
    // an empty value, and drops "=x".
    while (start <= text.size()) {
        std::size_t stop = text.find('&', start);
        if (stop == std::string_view::npos) stop = text.size();
        const std::string_view segment = text.substr(start, stop - start);
        start = stop + 1;

        const std::size_t equals = segment.find('=');
        const std::string_view rawName = segment.substr(0, equals);
        if (rawName.empty()) continue;
        decodeFormField(rawName.data(), rawName.data() + rawName.size(), name);
        if (equals == std::string_view::npos) {
            value.clear();
        } else {
            const std::string_view rawValue = segment.substr(equals + 1);
            decodeFormField(rawValue.data(), rawValue.data() + rawValue.size(), value);
        }
        record.addParam(name, value);
    }
}

}  // namespace cgictl
