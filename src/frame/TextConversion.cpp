#include "frame/TextConversion.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>

#include "cctool/Conversion.h"

namespace {

constexpr std::size_t kMaxLength = 2147483646;
constexpr wchar_t kReplacement = 0xFFFD;

bool isContinuation(unsigned char byte, unsigned char low = 0x80, unsigned char high = 0xBF) {
    return byte >= low && byte <= high;
}

// Decodes one sequence at text[i]; a malformed one yields U+FFFD for its longest valid prefix (at least
// the lead byte), as the Unicode standard recommends.
std::size_t decodeOne(const std::string& text, std::size_t i, std::size_t end, wchar_t& out) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
        out = lead;
        return 1;
    }
    std::size_t length = 0;
    unsigned char secondLow = 0x80;
    unsigned char secondHigh = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        secondLow = lead == 0xE0 ? 0xA0 : 0x80;
        secondHigh = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        secondLow = lead == 0xF0 ? 0x90 : 0x80;
        secondHigh = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        out = kReplacement;
        return 1;
    }
    uint32_t code = lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
        if (i + k >= end) {
            out = kReplacement;
            return k;
        }
        const auto next = static_cast<unsigned char>(text[i + k]);
        if (k == 1 ? !isContinuation(next, secondLow, secondHigh) : !isContinuation(next)) {
            out = kReplacement;
            return k;
        }
        code = (code << 6) | (next & 0x3F);
    }
    out = static_cast<wchar_t>(code);
    return length;
}

// Conversions stop at the first zero character, as the C-string forms do.
template <class Text>
std::size_t textEnd(const Text& text) {
    return std::min(text.find(typename Text::value_type()), text.size());
}

}  // namespace

void convertUtf8ToWide(const std::string& text, std::wstring& out) {
    out.clear();
    const std::size_t end = textEnd(text);
    if (end > kMaxLength) {
        throw std::runtime_error("failed getting src string length for conversion");
    }
    out.reserve(end);
    for (std::size_t i = 0; i < end;) {
        wchar_t character = 0;
        i += decodeOne(text, i, end, character);
        out.push_back(character);
    }
}

void convertWideToUtf8(const std::wstring& text, std::string& out) {
    if (textEnd(text) > kMaxLength) {
        throw std::runtime_error("failed getting src wstring length for conversion");
    }
    out = cctool::conv_to_char(text);
}

std::wstring toWide(const std::string& text) {
    std::wstring out;
    convertUtf8ToWide(text, out);
    return out;
}

std::string toUtf8(const std::wstring& text) {
    std::string out;
    convertWideToUtf8(text, out);
    return out;
}
