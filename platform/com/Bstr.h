#pragma once
// BSTR: a length-prefixed, NUL-terminated wide string owned by whoever holds it.
// A null BSTR is a valid empty string everywhere in this layer. Texts are wchar_t (UTF-32 on Linux).

#include "platform/com/ComTypes.h"

using BSTR = OLECHAR*;

// A new BSTR holding a copy of the NUL-terminated text; a null text gives a null BSTR.
// Returns null only when memory runs out (or for a null text). The caller frees it with SysFreeString.
BSTR SysAllocString(const OLECHAR* text);
// A new BSTR of `len` characters copied from text (which may hold NULs), or uninitialised (zeroed) when
// text is null. Null when memory runs out.
BSTR SysAllocStringLen(const OLECHAR* text, UINT len);
// Frees a BSTR from the functions above; null is ignored.
void SysFreeString(BSTR s);
// Character count (embedded NULs included); 0 for null.
UINT SysStringLen(BSTR s);
// Frees *ps and replaces it with a copy of text. FALSE (0) when memory runs out; *ps is then unchanged.
INT SysReAllocString(BSTR* ps, const OLECHAR* text);

namespace qcom {
// A new BSTR from a std::wstring (embedded NULs kept).
BSTR allocBstr(const std::wstring& text);
// A new BSTR from UTF-8 text (invalid sequences become U+FFFD).
BSTR allocBstrUtf8(const std::string& text);
// The BSTR's text up to SysStringLen (null gives empty).
std::wstring bstrText(BSTR s);
// UTF-8 <-> wide conversion used throughout the layer (invalid input becomes U+FFFD).
std::string toUtf8(const std::wstring& text);
std::wstring fromUtf8(const std::string& text);
}  // namespace qcom
