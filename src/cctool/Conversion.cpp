/*
 * Turns wide text into UTF-8, one code point at a time, for direct callers and for narrow streams.
 * The wstring overload and both stream operators go through the pointer form of conv_to_char.
 */
#include "cctool/Conversion.h"

#include <cwchar>

#include "cctool/Utf8.h"

namespace cctool {
namespace {

std::string toUtf8(const wchar_t* text, std::size_t length) {
    static_assert(sizeof(wchar_t) == 4, "wide text is UTF-32 on this platform");
    std::string out;
    // One byte per character is the least the result can need; longer forms, such as 3 bytes for
    // U+20AC, make the string grow.
    out.reserve(length);
    for (std::size_t i = 0; i < length; ++i) {
        appendUtf8(out, static_cast<char32_t>(text[i]));
    }
    return out;
}

}  // namespace

std::string conv_to_char(const wchar_t* text) {
    return text == nullptr ? std::string() : toUtf8(text, std::wcslen(text));
}

std::string conv_to_char(const std::wstring& text) {
    // Like the C-string form: the text ends at its first zero character.
    return conv_to_char(text.c_str());
}

}  // namespace cctool

std::ostream& operator<<(std::ostream& stream, const std::wstring& text) {
    return stream << cctool::conv_to_char(text);
}

std::ostream& operator<<(std::ostream& stream, const wchar_t* text) {
    if (text != nullptr) {
        stream << cctool::conv_to_char(text);
    }
    return stream;
}
