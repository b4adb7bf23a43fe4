#pragma once
// The JSON value tree the conversions work on: RapidJSON values holding UTF-8 text (validated while
// parsing). Objects keep their members in document order and keep repeated names, each in its place.
// Numbers are parsed at full precision: integers within 64 bits exactly, every other number to the nearest
// double; a number beyond the largest double does not parse.
//
// RapidJSON asserts on a type misuse; read values through the checked accessors below, which raise
// std::runtime_error with the type numbers of the JSON library the system was written for.

#include <rapidjson/document.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace bvclient {

using JsonEncoding = rapidjson::UTF8<char>;
using JsonAllocator = rapidjson::MemoryPoolAllocator<rapidjson::CrtAllocator>;
using JsonValue = rapidjson::GenericValue<JsonEncoding, JsonAllocator>;
using JsonDocument = rapidjson::GenericDocument<JsonEncoding, JsonAllocator>;

// Type numbers as error texts name them.
enum class JsonType : int {
    Object = 0,
    Array = 1,
    String = 2,
    Bool = 3,
    Int = 4,
    Real = 5,
    Null = 6,
};

// The value's type; an integer is Int whatever its width, a number with a fraction or exponent Real.
JsonType jsonTypeOf(const JsonValue& value);

// Raises std::runtime_error "value type is <actual> not <expected>" unless `value` has `expected`.
void checkJsonType(const JsonValue& value, JsonType expected);

// Checked access; each raises the error of checkJsonType on another type.
// getJsonReal also accepts an integer. getJsonInt keeps the low 32 bits of a wider integer.
const JsonValue& checkedObject(const JsonValue& value);
const JsonValue& checkedArray(const JsonValue& value);
std::string getJsonString(const JsonValue& value);        // UTF-8
std::string_view jsonStringView(const JsonValue& value);  // UTF-8, valid while the value lives
bool getJsonBool(const JsonValue& value);
int32_t getJsonInt(const JsonValue& value);
int64_t getJsonInt64(const JsonValue& value);
double getJsonReal(const JsonValue& value);

// The first member named `name` of an object, or null when there is none. Requires an object.
const JsonValue* findJsonMember(const JsonValue& object, std::string_view name);

// A JSON text that does not parse. Standard exception, so that callers guarding standard errors
// stop before they store anything made from the text.
class JsonParseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Parses UTF-8 or wide JSON text into `document` (replacing what it held). Raises JsonParseError
// naming the fault and its offset when the text is not one complete JSON value (an empty text
// included), holds invalid UTF-8, or nests deeper than kMaxJsonDepth.
inline constexpr int kMaxJsonDepth = 256;
void parseJson(std::string_view text, JsonDocument& document);
void parseJson(std::wstring_view text, JsonDocument& document);

// The value as compact JSON text (standard escapes), for trace lines and tests.
std::string writeJson(const JsonValue& value);

}  // namespace bvclient
