#pragma once
// The one UTF-8 encoder of the code base: every conversion of wide text to narrow text writes its code
// points through it. Inline, as the output writers call it once per character.

#include <cstddef>
#include <string>

namespace cctool {

// What a code point that UTF-8 cannot carry (a surrogate, a value above U+10FFFF) becomes.
inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// Writes the UTF-8 form of `c` at `out`, which needs room for 4 bytes; returns the bytes written (1 to 4).
inline std::size_t encodeUtf8(char32_t c, char* out) {
    if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = kReplacementCharacter;
    if (c < 0x80) {
        out[0] = static_cast<char>(c);
        return 1;
    }
    if (c < 0x800) {
        out[0] = static_cast<char>(0xC0 | (c >> 6));
        out[1] = static_cast<char>(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (c >> 12));
        out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (c & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (c >> 18));
    out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (c & 0x3F));
    return 4;
}

// Appends the UTF-8 form of `c` (U+FFFD for one that UTF-8 cannot carry).
inline void appendUtf8(std::string& out, char32_t c) {
    char bytes[4];
    out.append(bytes, encodeUtf8(c, bytes));
}

}  // namespace cctool
