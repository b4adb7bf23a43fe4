#include "records/FormattedJsonWriter.h"

#include "frame/IndentDepth.h"
#include "frame/JsonEscape.h"
#include "frame/StringAppendBuffer.h"

#include <array>
#include <cinttypes>
#include <cstdio>
#include <ostream>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace bvjson {
namespace {

// Four blanks per level down to kMaxIndentDepth, no more below.
constexpr size_t indentWidth(size_t depth) { return 4 * indentLevel(depth); }

constexpr char kHex[] = "0123456789ABCDEF";

// For each ASCII character: 0 when written as it is, the letter after '\' for the short escapes,
// 'u' for the \u00XX form.
constexpr std::array<char, 128> makeAsciiEscapes() {
    std::array<char, 128> table{};
    for (int c = 0; c < 0x20; ++c) table[c] = 'u';
    table[0x7F] = 'u';
    table['"'] = '"';
    table['\\'] = '\\';
    table['\b'] = 'b';
    table['\f'] = 'f';
    table['\n'] = 'n';
    table['\r'] = 'r';
    table['\t'] = 't';
    return table;
}
constexpr std::array<char, 128> kAsciiEscapes = makeAsciiEscapes();

// Collects short runs of output before appending them, so that the common case costs one append
// per run instead of one per byte.
class ChunkedOutput {
public:
    explicit ChunkedOutput(std::string& out) : out_(out) {}
    ~ChunkedOutput() { flush(); }
    ChunkedOutput(const ChunkedOutput&) = delete;
    ChunkedOutput& operator=(const ChunkedOutput&) = delete;

    // Room for at least 12 bytes is guaranteed after each call.
    void put(char c) {
        buf_[used_++] = c;
        if (used_ > kSize - 12) flush();
    }
    void putEscape(unsigned unit) {
        char* p = buf_ + used_;
        p[0] = '\\';
        p[1] = 'u';
        p[2] = kHex[(unit >> 12) & 0xF];
        p[3] = kHex[(unit >> 8) & 0xF];
        p[4] = kHex[(unit >> 4) & 0xF];
        p[5] = kHex[unit & 0xF];
        used_ += 6;
        if (used_ > kSize - 12) flush();
    }
    void flush() {
        out_.append(buf_, used_);
        used_ = 0;
    }

private:
    static constexpr size_t kSize = 512;
    std::string& out_;
    char buf_[kSize];
    size_t used_ = 0;
};

// Whether an ASCII character is written as it is, with no escape.
constexpr bool isPlain(uint32_t c) { return c - 0x20 < 0x5F && c != '"' && c != '\\'; }

// Narrows the leading characters of s[0, n) that need no escape into p; returns how many. Eight at a
// time where the processor has SSE2 (every x86-64 one), then one by one.
size_t narrowPlain(const wchar_t* s, size_t n, char* p) {
    size_t i = 0;
#if defined(__SSE2__)
    static_assert(sizeof(wchar_t) == 4, "four-byte characters");
    const __m128i belowSpace = _mm_set1_epi32(0x1F);
    const __m128i del = _mm_set1_epi32(0x7F);
    const __m128i quote = _mm_set1_epi32('"');
    const __m128i backslash = _mm_set1_epi32('\\');
    const auto plain = [&](__m128i c) {
        const __m128i printable = _mm_and_si128(_mm_cmpgt_epi32(c, belowSpace), _mm_cmplt_epi32(c, del));
        return _mm_andnot_si128(_mm_or_si128(_mm_cmpeq_epi32(c, quote), _mm_cmpeq_epi32(c, backslash)), printable);
    };
    for (; i + 8 <= n; i += 8) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 4));
        if (_mm_movemask_epi8(_mm_and_si128(plain(a), plain(b))) != 0xFFFF) break;
        const __m128i words = _mm_packs_epi32(a, b);  // every value is below 0x7F: nothing saturates
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p + i), _mm_packus_epi16(words, words));
    }
#endif
    for (; i < n && isPlain(static_cast<uint32_t>(s[i])); ++i) p[i] = static_cast<char>(s[i]);
    return i;
}

void writeString(const wchar_t* s, size_t n, std::string& out) {
    // Nearly every value of an answer needs no escape: its characters are narrowed straight into place.
    const size_t at = out.size();
    out.resize(at + n + 2);
    char* p = &out[at];
    *p = '"';
    size_t i = narrowPlain(s, n, p + 1);
    if (i == n) {
        p[n + 1] = '"';
        return;
    }
    out.resize(at);
    // Text beyond ASCII takes the project's one JSON string rule; other ASCII is escaped here by
    // table, which gives the same bytes much faster.
    for (; i < n; ++i) {
        if (static_cast<uint32_t>(s[i]) >= 0x80) {
            appendJsonString(out, std::wstring(s, n));
            return;
        }
    }
    ChunkedOutput o(out);
    o.put('"');
    for (size_t i = 0; i < n; ++i) {
        const auto c = static_cast<uint32_t>(s[i]);
        const char e = kAsciiEscapes[c];
        if (e == 0) {
            o.put(static_cast<char>(c));
        } else if (e == 'u') {
            o.putEscape(c);
        } else {
            o.put('\\');
            o.put(e);
        }
    }
    o.put('"');
}

// The length of the formatted text of `v` at `level` if every string were ASCII needing no escape,
// which nearly every answer is; numbers are counted at a typical width.
size_t plainLength(const Value& v, size_t level) {
    switch (v.GetType()) {
        case rapidjson::kObjectType:
        case rapidjson::kArrayType: {
            const bool isObject = v.IsObject();
            const size_t count = isObject ? v.MemberCount() : v.Size();
            // "{\n" and the closing line (indent and closing character); when not empty, the line
            // break before that, each item's indent and ",\n" between the items.
            size_t length = 2 + indentWidth(level) + 1;
            if (count != 0) length += 1 + count * indentWidth(level + 1) + 2 * (count - 1);
            if (isObject) {
                for (auto m = v.MemberBegin(); m != v.MemberEnd(); ++m)
                    length += m->name.GetStringLength() + 2 + 3 + plainLength(m->value, level + 1);
            } else {
                for (auto e = v.Begin(); e != v.End(); ++e) length += plainLength(*e, level + 1);
            }
            return length;
        }
        case rapidjson::kStringType:
            return v.GetStringLength() + 2;
        case rapidjson::kNumberType:
            return 20;
        case rapidjson::kFalseType:
            return 5;
        default:
            return 4;
    }
}

}  // namespace

void writeFormatted(const Value& value, std::string& out) {
    // Sized from the tree up front, with room for a few escapes and wider characters, so that the
    // text is written once and never moved by growing.
    const size_t expected = plainLength(value, 0);
    out.reserve(out.size() + expected + expected / 32);
    FormattedWriter(out).value(value);
}

void writeFormatted(const Value& value, std::ostream& out) {
    if (std::string* target = appendTarget(out)) {
        writeFormatted(value, *target);
        return;
    }
    FormattedWriter writer(out);
    writer.value(value);
    writer.finish();
}

std::string formattedText(const Value& value) {
    std::string out;
    writeFormatted(value, out);
    return out;
}

namespace {

constexpr size_t kPiece = 64 * 1024;

// The string `out` appends to, else `piece`.
std::string& stringOr(std::ostream& out, std::string& piece) {
    std::string* target = appendTarget(out);
    return target != nullptr ? *target : piece;
}

}  // namespace

FormattedWriter::FormattedWriter(std::string& out) : out_(out), start_(out.size()) { levels_.reserve(8); }

FormattedWriter::FormattedWriter(std::ostream& out) : out_(stringOr(out, piece_)), start_(out_.size()) {
    if (&out_ == &piece_) {
        sink_ = &out;
        piece_.reserve(kPiece + kPiece / 8);
    }
    levels_.reserve(8);
}

void FormattedWriter::openObject() { open('{', false); }

void FormattedWriter::openArray() { open('[', true); }

void FormattedWriter::open(char opening, bool array) {
    beginValue();
    out_ += opening;
    out_ += '\n';
    levels_.push_back(Level{array, 0});
}

void FormattedWriter::close() {
    const Level level = levels_.back();
    levels_.pop_back();
    if (level.items != 0) out_ += '\n';
    indent(levels_.size());
    out_ += level.array ? ']' : '}';
}

void FormattedWriter::member(const wchar_t* name, size_t length) {
    separate(levels_.back());
    writeString(name, length, out_);
    out_ += " : ";
}

void FormattedWriter::string(const wchar_t* text, size_t length) {
    beginValue();
    writeString(text, length, out_);
}

void FormattedWriter::quotedString(const char* literal, size_t length) {
    beginValue();
    out_.append(literal, length);
}

void quoted(const wchar_t* text, size_t length, std::string& out) { writeString(text, length, out); }

// An element of an array starts its own line; a member's value follows its name.
void FormattedWriter::beginValue() {
    if (!levels_.empty() && levels_.back().array) separate(levels_.back());
}

void FormattedWriter::separate(Level& level) {
    if (level.items++ != 0) out_ += ",\n";
    maybeFlush();
    indent(levels_.size());
}

void FormattedWriter::value(const Value& v) {
    switch (v.GetType()) {
        case rapidjson::kObjectType:
            openObject();
            for (auto m = v.MemberBegin(); m != v.MemberEnd(); ++m) {
                member(m->name.GetString(), m->name.GetStringLength());
                value(m->value);
            }
            close();
            break;
        case rapidjson::kArrayType:
            openArray();
            for (auto e = v.Begin(); e != v.End(); ++e) value(*e);
            close();
            break;
        case rapidjson::kStringType:
            string(v.GetString(), v.GetStringLength());
            break;
        case rapidjson::kNumberType:
            beginValue();
            number(v);
            break;
        case rapidjson::kTrueType:
            beginValue();
            out_ += "true";
            break;
        case rapidjson::kFalseType:
            beginValue();
            out_ += "false";
            break;
        case rapidjson::kNullType:
            beginValue();
            out_ += "null";
            break;
    }
}

void FormattedWriter::number(const Value& v) {
    char buf[40];
    int n;
    if (v.IsInt64()) {
        n = std::snprintf(buf, sizeof buf, "%" PRId64, v.GetInt64());
    } else if (v.IsUint64()) {
        n = std::snprintf(buf, sizeof buf, "%" PRIu64, v.GetUint64());
    } else {
        // Seventeen significant digits with the point always shown, as the formatted layout does.
        n = std::snprintf(buf, sizeof buf, "%#.17g", v.GetDouble());
    }
    out_.append(buf, static_cast<size_t>(n));
}

void FormattedWriter::indent(size_t depth) {
    static const std::string kBlanks(indentWidth(kMaxIndentDepth), ' ');
    out_.append(kBlanks, 0, indentWidth(depth));
}

void FormattedWriter::reserve(size_t bytes) {
    if (sink_ == nullptr) out_.reserve(out_.size() + bytes);
}

void FormattedWriter::maybeFlush() {
    if (sink_ != nullptr && out_.size() >= kPiece) finish();
}

void FormattedWriter::finish() {
    if (sink_ == nullptr) return;
    sink_->write(out_.data(), static_cast<std::streamsize>(out_.size()));
    flushed_ += out_.size();
    out_.clear();
}

}  // namespace bvjson
