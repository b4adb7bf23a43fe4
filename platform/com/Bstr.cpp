#include "platform/com/Bstr.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <limits>

#include "cctool/Utf8.h"

namespace {

// Layout: [uint32 character count][characters][NUL]; the BSTR points at the characters.
struct Header {
    uint32_t length;
};
static_assert(sizeof(Header) % alignof(OLECHAR) == 0, "characters follow the header aligned");

Header* headerOf(BSTR s) { return reinterpret_cast<Header*>(reinterpret_cast<char*>(s) - sizeof(Header)); }

BSTR allocate(UINT len) {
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
    for (wchar_t wc : text) cctool::appendUtf8(out, static_cast<char32_t>(wc));
    return out;
}

std::wstring fromUtf8(const std::string& text) {
    std::wstring out;
    out.reserve(text.size());
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        const unsigned char lead = p[i];
        if (lead < 0x80) {
            out += static_cast<wchar_t>(lead);
            ++i;
            continue;
        }
        int extra = lead >= 0xF0 && lead <= 0xF4 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC2 && lead < 0xE0 ? 1 : -1;
        if (lead >= 0xF5) extra = -1;
        uint32_t c = extra == 3 ? lead & 0x07 : extra == 2 ? lead & 0x0F : lead & 0x1F;
        bool ok = extra > 0 && i + size_t(extra) < n;
        for (int k = 1; ok && k <= extra; ++k) {
            if ((p[i + k] & 0xC0) != 0x80)
                ok = false;
            else
                c = (c << 6) | (p[i + k] & 0x3F);
        }
        const uint32_t minimum = extra == 3 ? 0x10000 : extra == 2 ? 0x800 : 0x80;
        if (ok && (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))) ok = false;
        if (ok) {
            out += static_cast<wchar_t>(c);
            i += size_t(extra) + 1;
        } else {
            out += L'\uFFFD';
            ++i;
        }
    }
    return out;
}

}  // namespace qcom
