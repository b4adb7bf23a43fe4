#include "convert/TextEscaping.h"

#include <algorithm>
#include <cstring>

#include "cctool/Utf8.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace bvclient {
namespace {

constexpr char kHex[] = "0123456789abcdef";
constexpr char32_t kReplacement = cctool::kReplacementCharacter;

// Collects output bytes in a buffer on the stack and appends them in pieces, which is far cheaper than
// growing the string one character at a time.
class Utf8Sink {
public:
    explicit Utf8Sink(std::string& out) : out_(out) {}
    ~Utf8Sink() { flush(); }
    Utf8Sink(const Utf8Sink&) = delete;
    Utf8Sink& operator=(const Utf8Sink&) = delete;

    void put(char c) {
        if (size_ == sizeof buffer_) flush();
        buffer_[size_++] = c;
    }
    void put(std::string_view text) {
        if (size_ + text.size() > sizeof buffer_) flush();
        std::memcpy(buffer_ + size_, text.data(), text.size());
        size_ += text.size();
    }
    void putCodePoint(char32_t c) {
        if (size_ + 4 > sizeof buffer_) flush();
        size_ += cctool::encodeUtf8(c, buffer_ + size_);
    }
    void flush() {
        out_.append(buffer_, size_);
        size_ = 0;
    }
    // Free room at the end of the buffer for `narrow` to fill, at least one byte.
    char* room(size_t& available) {
        if (size_ == sizeof buffer_) flush();
        available = sizeof buffer_ - size_;
        return buffer_ + size_;
    }
    void advance(size_t written) { size_ += written; }

private:
    std::string& out_;
    char buffer_[1024];
    size_t size_ = 0;
};

// How many characters from the start of text[0, n) are plain for the JSON forms (ASCII, not a control
// character, quote or backslash), narrowed into dest as they are checked. Sixteen at a time where SSE2
// is available: the characters are narrowed to bytes first, with saturation, so that everything outside
// ASCII lands on a byte of 0 or 0x80..0xFF and one signed compare finds it with the controls. A block
// may write past the plain run into dest, never past dest[n).
size_t narrowPlainJson(const wchar_t* text, size_t n, char* dest) {
    size_t i = 0;
#ifdef __SSE2__
    static_assert(sizeof(wchar_t) == 4, "wide text is UTF-32");
    const __m128i below = _mm_set1_epi8(0x20);
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    auto load = [text](size_t at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at)); };
    auto special = [&](__m128i bytes) {
        const __m128i escaped = _mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash));
        return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_cmplt_epi8(bytes, below), escaped)));
    };
    for (; i + 16 <= n; i += 16) {
        const __m128i bytes =
            _mm_packus_epi16(_mm_packs_epi32(load(i), load(i + 4)), _mm_packs_epi32(load(i + 8), load(i + 12)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dest + i), bytes);
        if (const unsigned mask = special(bytes)) return i + static_cast<size_t>(__builtin_ctz(mask));
    }
    if (i + 8 <= n) {
        const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(load(i), load(i + 4)), _mm_setzero_si128());
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dest + i), bytes);
        if (const unsigned mask = special(bytes) & 0xFFu) return i + static_cast<size_t>(__builtin_ctz(mask));
        i += 8;
    }
#endif
    for (; i < n; ++i) {
        const auto c = static_cast<char32_t>(text[i]);
        if (c >= 0x80 || c < 0x20 || c == '"' || c == '\\') break;
        dest[i] = static_cast<char>(c);
    }
    return i;
}

// The same for the plist form: ASCII other than the quote, "&", "<", ">" and the control characters
// that XML 1.0 does not allow (tab, line feed and carriage return are allowed).
size_t narrowPlainXml(const wchar_t* text, size_t n, char* dest) {
    size_t i = 0;
    for (; i < n; ++i) {
        const auto c = static_cast<char32_t>(text[i]);
        if (c >= 0x80 || c == '"' || c == '&' || c == '<' || c == '>') break;
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') break;
        dest[i] = static_cast<char>(c);
    }
    return i;
}

template <typename Sink>
void appendControlEscape(Sink& out, char32_t c) {
    switch (c) {
        case '\b':
            out.put("\\b");
            return;
        case '\f':
            out.put("\\f");
            return;
        case '\n':
            out.put("\\n");
            return;
        case '\r':
            out.put("\\r");
            return;
        case '\t':
            out.put("\\t");
            return;
        default:
            break;
    }
    out.put("\\u00");
    out.put(kHex[(c >> 4) & 0xF]);
    out.put(kHex[c & 0xF]);
}

// A narrowing function as a type of its own, so that each appender calls it directly.
template <size_t (*narrow)(const wchar_t*, size_t, char*)>
struct NarrowPlain {
    size_t operator()(const wchar_t* text, size_t n, char* dest) const { return narrow(text, n, dest); }
};

// Runs of plain characters, the bulk of every text, are narrowed straight into the buffer; every other
// character goes through `escape`.
template <typename Narrow, typename Escape>
void appendEscaped(std::string& out, std::wstring_view text, TextEnd end, Narrow narrowPlain, Escape escape) {
    Utf8Sink sink(out);
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        size_t available = 0;
        char* dest = sink.room(available);
        const size_t plain = narrowPlain(text.data() + i, std::min(available, n - i), dest);
        sink.advance(plain);
        i += plain;
        if (i == n || plain == available) continue;
        // NUL is never plain, so the text's end is found here, without a pass of its own.
        if (text[i] == L'\0' && end == TextEnd::FirstNul) return;
        escape(sink, static_cast<char32_t>(text[i++]));
    }
}

// The JSON forms differ only in how they write a double quote.
void appendJson(std::string& out, std::wstring_view text, TextEnd end, std::string_view quote) {
    appendEscaped(out, text, end, NarrowPlain<narrowPlainJson>(), [quote](Utf8Sink& o, char32_t c) {
        if (c >= 0x80) {
            o.putCodePoint(c);
        } else if (c == '"') {
            o.put(quote);
        } else if (c == '\\') {
            o.put("\\\\");
        } else {
            appendControlEscape(o, c);
        }
    });
}

}  // namespace

void appendJsonText(std::string& out, std::wstring_view text, TextEnd end) { appendJson(out, text, end, "&quot;"); }

void appendJsonName(std::string& out, std::wstring_view name, TextEnd end) { appendJson(out, name, end, "\\\""); }

void appendXmlText(std::string& out, std::wstring_view text, TextEnd end) {
    appendEscaped(out, text, end, NarrowPlain<narrowPlainXml>(), [](Utf8Sink& o, char32_t c) {
        switch (c) {
            case '"':
                o.put("&quot;");
                break;
            case '&':
                o.put("&amp;");
                break;
            case '<':
                o.put("&lt;");
                break;
            case '>':
                o.put("&gt;");
                break;
            // A character that XML 1.0 cannot carry, not even as a reference, would make the whole document
            // unreadable: it becomes U+FFFD, which shows that something stood there.
            case 0xFFFE:
            case 0xFFFF:
                o.putCodePoint(kReplacement);
                break;
            default:
                o.putCodePoint(c < 0x20 ? kReplacement : c);
                break;
        }
    });
}

std::string escapeQuotes(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '"') {
            out += "&quot;";
        } else {
            out += c;
        }
    }
    return out;
}

void unescapeQuotes(std::wstring& text) {
    static constexpr std::wstring_view kQuot = L"&quot;";
    size_t found = text.find(kQuot);
    if (found == std::wstring::npos) return;
    size_t write = found;
    size_t read = found;
    while (read < text.size()) {
        if (text.compare(read, kQuot.size(), kQuot) == 0) {
            text[write++] = L'"';
            read += kQuot.size();
        } else {
            text[write++] = text[read++];
        }
    }
    text.resize(write);
}

}  // namespace bvclient
