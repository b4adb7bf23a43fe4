/*
 * Picks the browser-dependent parts of a file answer's head by searching the user agent for fixed
 * fragments, where the first match decides. A file name takes one of two routes: plain UTF-8 with
 * line breaks replaced, or a percent-escaped URL path for MSIE. The helpers may throw on a name
 * they cannot handle; the public functions catch that and answer with the fallback name or the
 * default type.
 */
#include "frame/DownloadHeads.h"

#include <stdexcept>

#include "frame/TextConversion.h"
#include "trace/Log.h"

namespace {

// The escaped name with its terminator must fit this many characters.
constexpr std::size_t kMaxEscapedName = 8196;

// A case-sensitive substring test, so "chrome" does not match "Chrome".
bool contains(const std::string& text, const char* fragment) { return text.find(fragment) != std::string::npos; }

// A name lands inside a head line: a line break in it would start a line of its own.
std::string withoutLineBreaks(std::string text) {
    // Working byte by byte cannot damage UTF-8 text, since the bytes of a multi-byte character are
    // all 0x80 or above.
    for (char& c : text) {
        if (c == '\r' || c == '\n') {
            c = '_';
        }
    }
    return text;
}

// RFC 3986 remove_dot_segments.
std::string removeDotSegments(std::string input) {
    // Moves one segment at a time from input to output, and ".." takes the last one back. For
    // "/a/b/../c" the output grows to "/a/b", shrinks to "/a" at "/../c", and ends as "/a/c".
    std::string output;
    while (!input.empty()) {
        if (input.rfind("../", 0) == 0) {
            input.erase(0, 3);
        } else if (input.rfind("./", 0) == 0 || input.rfind("/./", 0) == 0) {
            // Two characters go in both cases, so "./x" becomes "x" while "/./x" becomes "/x" and
            // keeps the slash that starts the next segment.
            input.erase(0, 2);
        } else if (input == "/.") {
            input = "/";
        } else if (input.rfind("/../", 0) == 0 || input == "/..") {
            input = input.size() == 3 ? std::string("/") : input.substr(3);
            const auto slash = output.rfind('/');
            // Without a slash in the output its only segment goes entirely; at the top there is
            // nothing left to remove, and ".." has no further effect.
            output.erase(slash == std::string::npos ? 0 : slash);
        } else if (input == "." || input == "..") {
            input.clear();
        } else {
            // The search skips a leading slash so that the slash moves along with its segment.
            // Starting at 0 would find that same slash, move nothing and loop forever.
            const auto next = input.find('/', input[0] == '/' ? 1 : 0);
            output += input.substr(0, next);
            input.erase(0, next == std::string::npos ? input.size() : next);
        }
    }
    return output;
}

bool isKeptInEscape(unsigned char c) {
    const bool alphanumeric = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    // "%" is kept, so a name that already holds "%20" is not escaped twice. Searching a
    // std::string, unlike strchr, does not match the terminator, so a zero byte is escaped.
    return alphanumeric || std::string("!'()*-./:_~%").find(static_cast<char>(c)) != std::string::npos;
}

// The name as a URL path: after a ":" backslashes become slashes, dot segments are resolved, and every
// byte but letters, digits and !'()*-./:_~% is written as %xx.
std::string urlEscapedName(const std::wstring& name) {
    std::string text = toUtf8(name);
    // Only backslashes after the first colon count as separators: "C:\a\..\b.txt" becomes
    // "C:/a/../b.txt" and then "C:/b.txt". In a name without a colon a backslash is written as
    // %5c.
    const auto colon = text.find(':');
    if (colon != std::string::npos) {
        for (std::size_t i = colon + 1; i < text.size(); ++i) {
            if (text[i] == '\\') {
                text[i] = '/';
            }
        }
    }
    if (text.find('/') != std::string::npos) {
        text = removeDotSegments(text);
    }
    static const char digits[] = "0123456789abcdef";
    std::string escaped;
    for (char c : text) {
        // A plain char may be signed; shifting a negative value would give an index outside
        // digits.
        const auto byte = static_cast<unsigned char>(c);
        if (isKeptInEscape(byte)) {
            escaped += c;
        } else {
            escaped += '%';
            escaped += digits[byte >> 4];
            escaped += digits[byte & 0x0F];
        }
    }
    // At most 8195 characters pass. Each escaped byte takes three, so a three-byte UTF-8 character
    // costs nine. The exception makes getContentDispositionFileName use its fallback.
    if (escaped.size() + 1 > kMaxEscapedName) {
        throw std::length_error("escaped file name too long");
    }
    return escaped;
}

}  // namespace

std::string getContentDispositionFileName(const std::wstring& name, const std::string& fallback,
                                          const std::string& userAgent) {
    QLOG_DEBUG << "getContentDispositionFileName user_agent=" << userAgent;
    try {
        if (contains(userAgent, "Chrome")) {
            return "filename=" + withoutLineBreaks(toUtf8(name));
        }
        if (contains(userAgent, "MSIE")) {
            // No withoutLineBreaks is needed here: the escape turns line breaks into %0d and %0a,
            // and a double quote into %22, so the name cannot end the quoted value.
            return "filename=\"" + urlEscapedName(name) + "\"";
        }
        if (contains(userAgent, "Safari")) {
            return "filename=" + withoutLineBreaks(toUtf8(name));
        }
        const std::string result = "filename=\"" + withoutLineBreaks(toUtf8(name)) + "\"";
        QLOG_DEBUG << "getContentDispositionFileName result=" << result;
        return result;
    } catch (...) {
        // Reached when converting or escaping the name threw, an over-long escaped name included.
        // A user agent that matches no fragment takes the quoted form above instead.
        QLOG_DEBUG << "getContentDispositionFileName user_agent not found";
        std::string result;
        result = "filename=" + withoutLineBreaks(fallback);
        QLOG_DEBUG << "getContentDispositionFileName result = " << result;
        return result;
    }
}

std::string getMDMPackageName(const std::string& userAgent) {
    const std::string windows = "application/exe";
    try {
        QLOG_DEBUG << "getMDMPackageName user_agent=" << userAgent;
        if (contains(userAgent, "iPhone") || contains(userAgent, "Macintosh")) {
            const std::string type = "application/x-apple-aspen-config";
            QLOG_DEBUG << "getMDMPackageContenetType result(iPhone) = " << type;
            return type;
        }
        // Tested after the Apple fragments, so an agent containing both gets the Apple type.
        // Anything unmatched, or an exception, falls through to the Windows type.
        if (contains(userAgent, "Android")) {
            const std::string type = "application/vnd.android.package-archive";
            QLOG_DEBUG << "getContentDispositionFileName result(Android) = " << type;
            return type;
        }
    } catch (...) {
        QLOG_DEBUG << "getContentDispositionFileName user_agent not found";
    }
    QLOG_DEBUG << "getContentDispositionFileName result(windows)=" << windows;
    return windows;
}
