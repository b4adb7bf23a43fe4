/*
 * Splits text at any of a set of delimiter characters, and turns the thread's errno into readable
 * text.
 */
#include "frame/StringUtil.h"

#include <cerrno>
#include <cstring>

std::vector<std::string> splitString(const std::string& text, const std::string& delimiters) {
    std::vector<std::string> tokens;
    // Leading delimiters are skipped here and repeated ones below, so ",a,,b" split at "," gives
    // "a" and "b".
    std::size_t start = text.find_first_not_of(delimiters);
    while (start != std::string::npos) {
        const std::size_t end = text.find_first_of(delimiters, start);
        tokens.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        start = end == std::string::npos ? end : text.find_first_not_of(delimiters, end);
    }
    return tokens;
}

namespace {

// strerror_r comes in two forms; both are handled.
[[maybe_unused]] std::string errorText(int result, const char* buffer) {
    return result == 0 ? std::string(buffer) : std::string();
}
[[maybe_unused]] std::string errorText(const char* result, const char* /*buffer*/) {
    return result != nullptr ? std::string(result) : std::string();
}

}  // namespace

std::string lastErrorText() {
    // errno is read first, before another call can overwrite it.
    const int code = errno;
    if (code == 0) {
        return "No error message has been recorded";
    }
    char buffer[256] = {};
    // The return type of strerror_r picks the overload: an int means the text is in `buffer`, a
    // pointer is itself the text and may point elsewhere.
    return errorText(strerror_r(code, buffer, sizeof buffer), buffer);
}
