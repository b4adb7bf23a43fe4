#include "convert/JsonValue.h"

#include <rapidjson/error/en.h>
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <locale.h>
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

namespace bvclient {
namespace {
template <typename Char>
struct BoundedStream;
}  // namespace
}  // namespace bvclient

// The reader copies a stream into its loops' registers only when told it may; by reference, every character
// taken is a store.
namespace rapidjson {
template <typename Char>
struct StreamTraits<bvclient::BoundedStream<Char>> {
    enum { copyOptimization = 1 };
};
}  // namespace rapidjson

namespace bvclient {
namespace {

// Numbers reach the handler as their text: the library's own full-precision conversion turns some long
// numbers into garbage ("184467440737095516158" became -2e264).
constexpr unsigned kParseFlags = rapidjson::kParseNumbersAsStringsFlag | rapidjson::kParseValidateEncodingFlag;

// The C library's correctly rounded conversion, whatever locale the process has chosen.
double decimalToDouble(const char* text, bool* tooBig) {
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    errno = 0;
    const double value = strtod_l(text, nullptr, cLocale);
    *tooBig = errno == ERANGE && std::isinf(value);
    return value;
}

// Forwards the reader's events to the document and ends the parse once containers nest deeper than
// the limit, so that hostile text cannot exhaust the stack of the recursive parser or of the walks
// over the result. Converts numbers as the library's reader would, each to the nearest value of its kind.
class DepthLimitedHandler {
public:
    explicit DepthLimitedHandler(JsonDocument& document) : document_(document) {}

    bool Null() { return document_.Null(); }
    bool Bool(bool b) { return document_.Bool(b); }
    bool Int(int i) { return document_.Int(i); }
    bool Uint(unsigned i) { return document_.Uint(i); }
    bool Int64(int64_t i) { return document_.Int64(i); }
    bool Uint64(uint64_t i) { return document_.Uint64(i); }
    bool Double(double d) { return document_.Double(d); }
    // `text` is NUL-terminated (the reader copies it). Integers within 64 bits stay integers; any other
    // number becomes the nearest double, and one beyond the largest fails the parse.
    bool RawNumber(const char* text, rapidjson::SizeType length, bool) {
        const char* end = text + length;
        if (std::find_if(text, end, [](char c) { return c == '.' || c == 'e' || c == 'E'; }) == end) {
            if (*text == '-') {
                int64_t value = 0;
                if (std::from_chars(text, end, value).ec == std::errc())
                    return value >= INT32_MIN ? document_.Int(static_cast<int>(value)) : document_.Int64(value);
            } else {
                uint64_t value = 0;
                if (std::from_chars(text, end, value).ec == std::errc())
                    return value <= UINT32_MAX ? document_.Uint(static_cast<unsigned>(value)) : document_.Uint64(value);
            }
        }
        const double value = decimalToDouble(text, &numberTooBig_);
        return !numberTooBig_ && document_.Double(value);
    }
    bool String(const char* s, rapidjson::SizeType n, bool copy) { return document_.String(s, n, copy); }
    bool Key(const char* s, rapidjson::SizeType n, bool copy) { return document_.Key(s, n, copy); }
    bool StartObject() { return enter() && document_.StartObject(); }
    bool EndObject(rapidjson::SizeType n) {
        --depth_;
        return document_.EndObject(n);
    }
    bool StartArray() { return enter() && document_.StartArray(); }
    bool EndArray(rapidjson::SizeType n) {
        --depth_;
        return document_.EndArray(n);
    }

    bool tooDeep() const { return tooDeep_; }
    bool numberTooBig() const { return numberTooBig_; }

private:
    bool enter() {
        if (++depth_ > kMaxJsonDepth) tooDeep_ = true;
        return !tooDeep_;
    }

    JsonDocument& document_;
    int depth_ = 0;
    bool tooDeep_ = false;
    bool numberTooBig_ = false;
};

// RapidJSON's string streams need a terminator; this one is bounded by the length instead.
template <typename Char>
struct BoundedStream {
    using Ch = Char;
    const Char* begin;
    const Char* cur;
    const Char* end;
    Ch Peek() const { return cur == end ? Ch(0) : *cur; }
    Ch Take() { return cur == end ? Ch(0) : *cur++; }
    size_t Tell() const { return static_cast<size_t>(cur - begin); }
    Ch* PutBegin() { return nullptr; }
    void Put(Ch) {}
    void Flush() {}
    size_t PutEnd(Ch*) { return 0; }
};

// UTF-8 validated as the library validates it, but a run of printable ASCII characters inside a string is copied
// in one step: the library takes each of its bytes as a code point of its own, which is most of a parse's time.
struct RunCopyingUtf8 : rapidjson::UTF8<char> {
    template <typename OutputStream>
    static bool Validate(BoundedStream<char>& is, OutputStream& os) {
        const char* run = plainRunEnd(is.cur, is.end);
        if (run == is.cur) return rapidjson::UTF8<char>::Validate(is, os);
        const auto length = static_cast<size_t>(run - is.cur);
        std::memcpy(os.Push(static_cast<rapidjson::SizeType>(length)), is.cur, length);
        is.cur = run;
        return true;
    }
    // The in-place parse, which is never asked for, writes back into its input.
    static bool Validate(BoundedStream<char>& is, BoundedStream<char>& os) {
        return rapidjson::UTF8<char>::Validate(is, os);
    }

private:
    // What needs no escape, no look at the bytes after it and no end of the string.
    static bool isPlainAscii(char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte >= 0x20 && byte < 0x80 && byte != '"' && byte != '\\';
    }

    // The end of the run of plain characters from `text`, looked at eight at a time: a byte below 0x20, a quote or
    // a backslash turns the top bit of its place on (a borrow runs only towards later bytes, so the first one
    // marked is the first that matched), and so does a byte of a longer character.
    static const char* plainRunEnd(const char* text, const char* end) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        constexpr uint64_t kOnes = 0x0101010101010101;
        constexpr uint64_t kTops = 0x8080808080808080;
        for (; end - text >= 8; text += 8) {
            uint64_t word;
            std::memcpy(&word, text, sizeof word);
            const uint64_t quote = word ^ (kOnes * '"');
            const uint64_t backslash = word ^ (kOnes * '\\');
            const uint64_t marks = ((word - kOnes * 0x20) & ~word) | ((quote - kOnes) & ~quote) |
                                   ((backslash - kOnes) & ~backslash) | word;
            if (const uint64_t found = marks & kTops) return text + __builtin_ctzll(found) / 8;
        }
#endif
        while (text != end && isPlainAscii(*text)) ++text;
        return text;
    }
};

template <typename SourceEncoding, typename TargetEncoding, typename Char>
void parseFrom(const Char* text, size_t length, JsonDocument& document) {
    document.SetNull();
    BoundedStream<Char> input{text, text, text + length};

    rapidjson::ParseResult result;
    bool tooDeep = false;
    bool numberTooBig = false;
    auto generator = [&](JsonDocument& handlerDocument) {
        DepthLimitedHandler handler(handlerDocument);
        rapidjson::GenericReader<SourceEncoding, TargetEncoding, rapidjson::CrtAllocator> reader;
        result = reader.template Parse<kParseFlags>(input, handler);
        tooDeep = handler.tooDeep();
        numberTooBig = handler.numberTooBig();
        // The reader takes a NUL character for the end of the text: whatever follows one is not ignored.
        if (!result.IsError() && input.cur != input.end)
            result.Set(rapidjson::kParseErrorDocumentRootNotSingular, input.Tell());
        return !result.IsError();
    };
    document.Populate(generator);
    if (!result.IsError()) return;
    std::string message = "JSON text does not parse: ";
    const rapidjson::ParseErrorCode code = numberTooBig ? rapidjson::kParseErrorNumberTooBig : result.Code();
    message += tooDeep ? "nesting deeper than " + std::to_string(kMaxJsonDepth) + " levels"
                       : std::string(rapidjson::GetParseError_En(code));
    message += " (offset " + std::to_string(result.Offset()) + ")";
    document.SetNull();
    throw JsonParseError(message);
}

const char* typeNumberText(JsonType type) {
    static const char* const kNumbers[] = {"0", "1", "2", "3", "4", "5", "6"};
    return kNumbers[static_cast<int>(type)];
}

}  // namespace

JsonType jsonTypeOf(const JsonValue& value) {
    switch (value.GetType()) {
        case rapidjson::kObjectType:
            return JsonType::Object;
        case rapidjson::kArrayType:
            return JsonType::Array;
        case rapidjson::kStringType:
            return JsonType::String;
        case rapidjson::kTrueType:
        case rapidjson::kFalseType:
            return JsonType::Bool;
        case rapidjson::kNumberType:
            return value.IsDouble() ? JsonType::Real : JsonType::Int;
        case rapidjson::kNullType:
            break;
    }
    return JsonType::Null;
}

void checkJsonType(const JsonValue& value, JsonType expected) {
    JsonType actual = jsonTypeOf(value);
    if (actual == expected) return;
    throw std::runtime_error(std::string("value type is ") + typeNumberText(actual) + " not " +
                             typeNumberText(expected));
}

const JsonValue& checkedObject(const JsonValue& value) {
    checkJsonType(value, JsonType::Object);
    return value;
}

const JsonValue& checkedArray(const JsonValue& value) {
    checkJsonType(value, JsonType::Array);
    return value;
}

std::string getJsonString(const JsonValue& value) { return std::string(jsonStringView(value)); }

std::string_view jsonStringView(const JsonValue& value) {
    checkJsonType(value, JsonType::String);
    return std::string_view(value.GetString(), value.GetStringLength());
}

bool getJsonBool(const JsonValue& value) {
    checkJsonType(value, JsonType::Bool);
    return value.GetBool();
}

int64_t getJsonInt64(const JsonValue& value) {
    checkJsonType(value, JsonType::Int);
    return value.IsInt64() ? value.GetInt64() : static_cast<int64_t>(value.GetUint64());
}

int32_t getJsonInt(const JsonValue& value) {
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(getJsonInt64(value))));
}

double getJsonReal(const JsonValue& value) {
    if (jsonTypeOf(value) == JsonType::Int) {
        return value.IsInt64() ? static_cast<double>(value.GetInt64()) : static_cast<double>(value.GetUint64());
    }
    checkJsonType(value, JsonType::Real);
    return value.GetDouble();
}

const JsonValue* findJsonMember(const JsonValue& object, std::string_view name) {
    for (const auto& member : checkedObject(object).GetObject()) {
        if (std::string_view(member.name.GetString(), member.name.GetStringLength()) == name) {
            return &member.value;
        }
    }
    return nullptr;
}

void parseJson(std::string_view text, JsonDocument& document) {
    parseFrom<RunCopyingUtf8, RunCopyingUtf8>(text.data(), text.size(), document);
}

void parseJson(std::wstring_view text, JsonDocument& document) {
    parseFrom<rapidjson::UTF32<wchar_t>, JsonEncoding>(text.data(), text.size(), document);
}

std::string writeJson(const JsonValue& value) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    value.Accept(writer);
    return std::string(buffer.GetString(), buffer.GetSize());
}

}  // namespace bvclient
