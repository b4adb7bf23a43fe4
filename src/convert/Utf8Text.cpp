/*
 * Turns UTF-8 text into BSTR variants by sizing the string first and then filling it in place, and
 * tests whether a text is one code point. The quote-replacing function builds a UTF-8 copy only
 * when it finds an entity; both its paths end in bstrFromUtf8.
 */
#include "convert/Utf8Text.h"

#include "cctool/Utf8.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace bvclient {
namespace {

size_t countCodePoints(std::string_view text) {
    size_t count = 0;
    for (size_t i = 0; i < text.size(); i += cctool::decodeUtf8(text, i).size) ++count;
    return count;
}

}  // namespace

_variant_t bstrFromUtf8(std::string_view utf8) {
    // Most texts are ASCII: one character per byte, widened in one pass.
    const bool ascii =
        std::all_of(utf8.begin(), utf8.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    // Must equal the number of characters written below, as the BSTR gets exactly this length: "é"
    // is two bytes but one character.
    const size_t length = ascii ? utf8.size() : countCodePoints(utf8);
    BSTR text = SysAllocStringLen(nullptr, static_cast<UINT>(length));
    if (!text) _com_issue_error(E_OUTOFMEMORY);
    if (ascii)
        std::copy(utf8.begin(), utf8.end(), text);
    else
        cctool::wideFromUtf8(utf8, text);
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_BSTR;
    value.bstrVal = text;
    // False hands the BSTR over uncopied, so the returned variant frees it.
    return _variant_t(value, false);
}

bool singleCodePoint(std::string_view utf8, char32_t& out) {
    if (utf8.empty()) return false;
    const cctool::Utf8Sequence sequence = cctool::decodeUtf8(utf8, 0);
    out = sequence.code;
    return sequence.size == utf8.size();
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
        // Resuming past the entity keeps a produced quote from being rescanned: in "a&quot;b"
        // found is 1 and start becomes 7.
        start = found + kQuot.size();
        found = utf8.find(kQuot, start);
    }
    text.append(utf8.substr(start));
    return bstrFromUtf8(text);
}

}  // namespace bvclient
