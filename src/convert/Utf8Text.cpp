#include "convert/Utf8Text.h"

#include "cctool/Utf8.h"

#include <cstring>
#include <string>

namespace bvclient {
namespace {

// Decodes one sequence starting at text[i]; advances i past it.
char32_t decodeOne(std::string_view text, size_t& i) {
    const auto lead = static_cast<unsigned char>(text[i++]);
    if (lead < 0x80) return lead;
    int extra = 0;
    char32_t c = 0;
    if ((lead & 0xE0) == 0xC0) {
        extra = 1;
        c = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        extra = 2;
        c = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        extra = 3;
        c = lead & 0x07;
    } else {
        return cctool::kReplacementCharacter;
    }
    for (int k = 0; k < extra; ++k) {
        if (i >= text.size() || (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80)
            return cctool::kReplacementCharacter;
        c = (c << 6) | (static_cast<unsigned char>(text[i++]) & 0x3F);
    }
    return c;
}

size_t countCodePoints(std::string_view text) {
    size_t count = 0;
    for (size_t i = 0; i < text.size();) {
        decodeOne(text, i);
        ++count;
    }
    return count;
}

}  // namespace

_variant_t bstrFromUtf8(std::string_view utf8) {
    const size_t length = countCodePoints(utf8);
    BSTR text = SysAllocStringLen(nullptr, static_cast<UINT>(length));
    if (!text) _com_issue_error(E_OUTOFMEMORY);
    size_t out = 0;
    for (size_t i = 0; i < utf8.size();) text[out++] = static_cast<wchar_t>(decodeOne(utf8, i));
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_BSTR;
    value.bstrVal = text;
    return _variant_t(value, false);
}

bool singleCodePoint(std::string_view utf8, char32_t& out) {
    if (utf8.empty()) return false;
    size_t i = 0;
    out = decodeOne(utf8, i);
    return i == utf8.size();
}

_variant_t bstrFromUtf8WithQuotes(std::string_view utf8) {
    static constexpr std::string_view kQuot = "&quot;";
    size_t found = utf8.find(kQuot);
    if (found == std::string_view::npos) return bstrFromUtf8(utf8);
    std::string text;
    text.reserve(utf8.size());
    size_t start = 0;
    while (found != std::string_view::npos) {
        text.append(utf8.substr(start, found - start));
        text += '"';
        start = found + kQuot.size();
        found = utf8.find(kQuot, start);
    }
    text.append(utf8.substr(start));
    return bstrFromUtf8(text);
}

}  // namespace bvclient
