#pragma once
// The one UTF-8 encoder and the one UTF-8 decoder of the code base: every conversion between wide and narrow
// text goes through them. Inline, as the writers and readers call them once per character.

#include <cstddef>
#include <string>
#include <string_view>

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

// One decoded sequence of UTF-8 text.
struct Utf8Sequence {
    char32_t code;     // the code point; U+FFFD for a malformed sequence
    std::size_t size;  // the bytes it took, at least 1
    bool wellFormed;
};

// Decodes the sequence at text[at] (at < text.size()). Strict: an overlong form, a surrogate, a value above
// U+10FFFF, a stray continuation byte or a lead byte without its continuation bytes is malformed; it decodes to
// U+FFFD and takes its longest well-formed beginning (at least one byte), as the Unicode standard recommends.
inline Utf8Sequence decodeUtf8(std::string_view text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80) return {lead, 1, true};
    std::size_t size = 0;
    unsigned char secondLow = 0x80;
    unsigned char secondHigh = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        size = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        size = 3;
        secondLow = lead == 0xE0 ? 0xA0 : 0x80;   // below: overlong
        secondHigh = lead == 0xED ? 0x9F : 0xBF;  // above: a surrogate
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        size = 4;
        secondLow = lead == 0xF0 ? 0x90 : 0x80;   // below: overlong
        secondHigh = lead == 0xF4 ? 0x8F : 0xBF;  // above: beyond U+10FFFF
    } else {
        return {kReplacementCharacter, 1, false};
    }
    char32_t code = lead & (0x7F >> size);
    for (std::size_t k = 1; k < size; ++k) {
        if (at + k >= text.size()) return {kReplacementCharacter, k, false};
        const auto next = static_cast<unsigned char>(text[at + k]);
        const unsigned char low = k == 1 ? secondLow : 0x80;
        const unsigned char high = k == 1 ? secondHigh : 0xBF;
        if (next < low || next > high) return {kReplacementCharacter, k, false};
        code = (code << 6) | (next & 0x3F);
    }
    return {code, size, true};
}

// Writes the wide text of `text`, each malformed sequence one U+FFFD (see decodeUtf8), to `out`, which has room
// for text.size() characters; returns how many it wrote.
inline std::size_t wideFromUtf8(std::string_view text, wchar_t* out) {
    static_assert(sizeof(wchar_t) == 4, "wide text is UTF-32 on this platform");
    std::size_t length = 0;
    for (std::size_t at = 0; at < text.size();) {
        const auto byte = static_cast<unsigned char>(text[at]);
        if (byte < 0x80) {
            out[length++] = static_cast<wchar_t>(byte);
            ++at;
            continue;
        }
        const Utf8Sequence sequence = decodeUtf8(text, at);
        out[length++] = static_cast<wchar_t>(sequence.code);
        at += sequence.size;
    }
    return length;
}

// The same into `out`, its room reused.
inline void wideFromUtf8(std::string_view text, std::wstring& out) {
    out.resize(text.size());
    out.resize(wideFromUtf8(text, out.data()));
}

inline std::wstring wideFromUtf8(std::string_view text) {
    std::wstring out;
    wideFromUtf8(text, out);
    return out;
}

// Whether `text` is well-formed UTF-8 throughout.
inline bool isWellFormedUtf8(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        const Utf8Sequence sequence = decodeUtf8(text, at);
        if (!sequence.wellFormed) return false;
        at += sequence.size;
    }
    return true;
}

}  // namespace cctool
