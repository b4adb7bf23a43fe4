/*
 * Orders GUIDs and converts them to and from the braced 38-character text form. Formatting writes
 * upper-case digits, parsing takes either case, and text from guidToString reads back to the same
 * value.
 */
#include <cstdio>
#include <cwchar>
#include <tuple>

#include "platform/com/ComTypes.h"

bool operator<(const GUID& a, const GUID& b) {
    // Data4 decides only when the three leading fields are equal, which keeps this a strict
    // ordering fit for sorted containers.
    if (std::tie(a.Data1, a.Data2, a.Data3) != std::tie(b.Data1, b.Data2, b.Data3))
        return std::tie(a.Data1, a.Data2, a.Data3) < std::tie(b.Data1, b.Data2, b.Data3);
    for (int i = 0; i < 8; ++i)
        if (a.Data4[i] != b.Data4[i]) return a.Data4[i] < b.Data4[i];
    return false;
}

namespace qcom {

std::wstring guidToString(const GUID& id) {
    wchar_t text[40];
    std::swprintf(text, 40, L"{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", id.Data1, id.Data2, id.Data3,
                  id.Data4[0], id.Data4[1], id.Data4[2], id.Data4[3], id.Data4[4], id.Data4[5], id.Data4[6],
                  id.Data4[7]);
    return text;
}

namespace {
int hexDigit(wchar_t c) {
    if (c >= L'0' && c <= L'9') return c - L'0';
    if (c >= L'a' && c <= L'f') return c - L'a' + 10;
    if (c >= L'A' && c <= L'F') return c - L'A' + 10;
    return -1;
}
}  // namespace

bool guidFromString(const wchar_t* text, GUID* out) {
    // {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}: 38 characters, dashes at fixed places.
    if (!text || !out || std::wcslen(text) != 38 || text[0] != L'{' || text[37] != L'}') return false;
    uint8_t bytes[16];
    int count = 0;
    for (int i = 1; i < 37;) {
        if (i == 9 || i == 14 || i == 19 || i == 24) {
            if (text[i] != L'-') return false;
            ++i;
            continue;
        }
        // The groups have 8, 4, 4, 4 and 12 digits, all even, so a pair never straddles a dash; a
        // misplaced dash fails in hexDigit.
        const int hi = hexDigit(text[i]), lo = hexDigit(text[i + 1]);
        if (hi < 0 || lo < 0) return false;
        bytes[count++] = static_cast<uint8_t>(hi * 16 + lo);
        i += 2;
    }
    GUID id{};
    // Text order is most significant byte first: 00020404 gives bytes 00 02 04 04 and Data1
    // 0x00020404.
    id.Data1 = uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
    id.Data2 = static_cast<uint16_t>(bytes[4] << 8 | bytes[5]);
    id.Data3 = static_cast<uint16_t>(bytes[6] << 8 | bytes[7]);
    for (int i = 0; i < 8; ++i) id.Data4[i] = bytes[8 + i];
    *out = id;
    return true;
}

}  // namespace qcom
