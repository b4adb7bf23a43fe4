#pragma once
// The helper JSON of policy settings: every setting is an object {"TQPRSS_Mnd": locked, "TQPRSS_Val": value},
// the mandatory (locked) flag first and the value second. Readers of the settings form find the value by
// that position.

#include <string>
#include <string_view>

#include "convert/JsonValue.h"

namespace bvclient {

inline constexpr std::string_view kMandatoryName = "TQPRSS_Mnd";
inline constexpr std::string_view kValueName = "TQPRSS_Val";

// The name of an object member.
inline std::string_view memberName(const JsonValue::Member& member) {
    return std::string_view(member.name.GetString(), member.name.GetStringLength());
}

// The value of a wrapper: its second member, which must be named "TQPRSS_Val". Raises the type error of
// checkJsonType when `wrapper` is no object, and std::runtime_error when the second member is missing or
// named otherwise, so that a value of another shape is never read as a setting.
const JsonValue& wrappedValue(const JsonValue& wrapper);
JsonValue& wrappedValue(JsonValue& wrapper);

// A string value holding its own copy of the text.
inline JsonValue jsonText(std::string_view text, JsonAllocator& allocator) {
    return JsonValue(text.data(), static_cast<rapidjson::SizeType>(text.size()), allocator);
}

// What the walks' "Processed value: " trace lines show of a scalar: "string: <hidden>" (settings texts hold
// passwords and certificates), "bool: 1" / "bool: 0", "double: " + the number (integers too); empty for
// anything else.
std::string scalarTraceText(const JsonValue& value);

// A string value that refers to a text living as long as the program (the name constants), not copied.
inline JsonValue staticText(std::string_view text) {
    return JsonValue(rapidjson::StringRef(text.data(), static_cast<rapidjson::SizeType>(text.size())));
}

// {"TQPRSS_Mnd": false, "TQPRSS_Val": value}; `value` is moved in.
JsonValue makeWrapper(JsonValue& value, JsonAllocator& allocator);

}  // namespace bvclient
