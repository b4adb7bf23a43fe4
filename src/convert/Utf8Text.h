#pragma once
// UTF-8 text to BSTR VARIANTs in one pass, without an intermediate wide string.

#include <string_view>

#include "platform/com/VariantT.h"

namespace bvclient {

// A VT_BSTR holding the text (UTF-32). A malformed sequence becomes U+FFFD.
// Raises _com_error(E_OUTOFMEMORY) when the string cannot be allocated.
_variant_t bstrFromUtf8(std::string_view utf8);

// Whether the text is exactly one code point (a NUL included), given in `out`.
bool singleCodePoint(std::string_view utf8, char32_t& out);

// The text with every "&quot;" replaced by a double quote, as a VT_BSTR.
_variant_t bstrFromUtf8WithQuotes(std::string_view utf8);

}  // namespace bvclient
