/*
 * Implements BSTRs on malloc with a length header in front of the characters. allocate() builds
 * each block, and SysStringLen and SysFreeString step back from the characters to the header, so
 * they must get only null or a pointer made here. The qcom functions convert to and from
 * std::wstring and UTF-8 on top of these.
 */
#include "platform/com/Bstr.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <limits>

#include "cctool/Utf8.h"

namespace {

// Layout: [uint32 character count][characters][NUL]; the BSTR points at the characters.
struct Header {
    // Counts characters without the final NUL, where a Windows BSTR counts bytes.
    uint32_t length;
};
static_assert(sizeof(Header) % alignof(OLECHAR) == 0, "characters follow the header aligned");

Header* headerOf(BSTR s) { return reinterpret_cast<Header*>(reinterpret_cast<char*>(s) - sizeof(Header)); }

BSTR allocate(UINT len) {
    // Keeps header, characters and NUL within 32 bits: with 4-byte characters the longest text is
    // 1073741821.
    if (len > (std::numeric_limits<uint32_t>::max() - sizeof(Header)) / sizeof(OLECHAR) - 1) return nullptr;
    void* block = std::malloc(sizeof(Header) + (size_t(len) + 1) * sizeof(OLECHAR));
    if (!block) return nullptr;
    static_cast<Header*>(block)->length = len;
    BSTR s = reinterpret_cast<BSTR>(static_cast<char*>(block) + sizeof(Header));
    s[len] = L'\0';
    return s;
}

}  // namespace

BSTR SysAllocString(const OLECHAR* text) {
    if (!text) return nullptr;
    return SysAllocStringLen(text, static_cast<UINT>(std::wcslen(text)));
}

BSTR SysAllocStringLen(const OLECHAR* text, UINT len) {
    BSTR s = allocate(len);
    if (!s) return nullptr;
    if (text)
        std::wmemcpy(s, text, len);
    else
        std::wmemset(s, L'\0', len);
    return s;
}

void SysFreeString(BSTR s) {
    if (s) std::free(headerOf(s));
}

UINT SysStringLen(BSTR s) { return s ? headerOf(s)->length : 0; }

INT SysReAllocString(BSTR* ps, const OLECHAR* text) {
    if (!ps) return 0;
    // Copied before the old string is freed, because text may point into it. A null text is no
    // failure: *ps becomes null and the result is 1.
    BSTR fresh = SysAllocString(text);
    if (text && !fresh) return 0;
    SysFreeString(*ps);
    *ps = fresh;
    return 1;
}

namespace qcom {

BSTR allocBstr(const std::wstring& text) { return SysAllocStringLen(text.data(), static_cast<UINT>(text.size())); }

BSTR allocBstrUtf8(const std::string& text) { return allocBstr(fromUtf8(text)); }

std::wstring bstrText(BSTR s) { return s ? std::wstring(s, SysStringLen(s)) : std::wstring(); }

std::string toUtf8(const std::wstring& text) {
    std::string out;
    out.reserve(text.size());
    // Each wchar_t is taken as a whole code point, which holds for UTF-32 but not for surrogate
    // pairs.
    for (wchar_t wc : text) cctool::appendUtf8(out, static_cast<char32_t>(wc));
    return out;
}

std::wstring fromUtf8(const std::string& text) { return cctool::wideFromUtf8(text); }

}  // namespace qcom
