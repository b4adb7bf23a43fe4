#include "frame/JsonEscape.h"

#include <locale.h>
#include <wctype.h>

#include <cstdint>

#include "cctool/Utf8.h"

namespace {

// Character classes of Unicode regardless of the process locale.
locale_t unicodeClasses() {
    // Created once, on first use, and kept for the life of the process. If the locale cannot be
    // had, this stays null and isPrintable accepts whatever passes its range test.
    static const locale_t classes = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return classes;
}

bool isPrintable(uint32_t code) {
    if (code < 0x20 || (code >= 0x7F && code <= 0x9F) || (code >= 0xD800 && code <= 0xDFFF) || code > 0xFFFF) {
        return false;
    }
    const locale_t classes = unicodeClasses();
    return classes == static_cast<locale_t>(nullptr) || iswprint_l(static_cast<wint_t>(code), classes) != 0;
}

void appendUnitEscape(std::string& out, uint32_t unit) {
    static const char digits[] = "0123456789ABCDEF";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) {
        out += digits[(unit >> shift) & 0xF];
    }
}

}  // namespace

void appendJsonString(std::string& out, const std::wstring& text) {
    out += '"';
    for (wchar_t character : text) {
        const auto code = static_cast<uint32_t>(character);
        switch (code) {
            case '"':
                out += "\\\"";
                continue;
            case '\\':
                out += "\\\\";
                continue;
            // Each continue moves on to the next character of the text, past the printable test
            // below the switch.
            case '\b':
                out += "\\b";
                continue;
            case '\f':
                out += "\\f";
                continue;
            case '\n':
                out += "\\n";
                continue;
            case '\r':
                out += "\\r";
                continue;
            case '\t':
                out += "\\t";
                continue;
            default:
                break;
        }
        if (isPrintable(code)) {
            cctool::appendUtf8(out, code);
        } else if (code > 0xFFFF && code <= 0x10FFFF) {
            // Written as its UTF-16 pair; neither half is printable on its own.
            appendUnitEscape(out, 0xD800 + ((code - 0x10000) >> 10));
            // For U+1F600 the offset is 0xF600: its upper bits, 0x3D, give D83D and its low ten
            // bits, 0x200, give DE00.
            appendUnitEscape(out, 0xDC00 + ((code - 0x10000) & 0x3FF));
        } else {
            appendUnitEscape(out, code > 0x10FFFF ? 0xFFFD : code);
        }
    }
    out += '"';
}
