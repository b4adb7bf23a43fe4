/*
 * Builds and reads settings wrappers, objects that carry their value as the second member, and
 * renders scalars for the trace with string contents withheld.
 */
#include "convert/HelperJson.h"

#include <stdexcept>
#include <string>

#include "convert/NumberText.h"

namespace bvclient {

const JsonValue& wrappedValue(const JsonValue& wrapper) {
    const JsonValue& object = checkedObject(wrapper);
    // Checked first because the indexed access below needs a second member.
    if (object.MemberCount() < 2) {
        throw std::runtime_error("settings value of " + std::to_string(object.MemberCount()) +
                                 " members has no second member " + std::string(kValueName));
    }
    const auto& second = object.MemberBegin()[1];
    // Lookup is by position, so the right name elsewhere in the object is still an error.
    if (memberName(second) != kValueName) {
        throw std::runtime_error("settings value has \"" + std::string(memberName(second)) +
                                 "\" as its second member, not " + std::string(kValueName));
    }
    return second.value;
}

JsonValue& wrappedValue(JsonValue& wrapper) {
    // Casting const away is sound because the wrapper came in as non-const.
    return const_cast<JsonValue&>(wrappedValue(static_cast<const JsonValue&>(wrapper)));
}

std::string scalarTraceText(const JsonValue& value) {
    std::string text;
    switch (jsonTypeOf(value)) {
        case JsonType::String:
            return "string: <hidden>";
        case JsonType::Bool:
            return value.GetBool() ? "bool: 1" : "bool: 0";
        case JsonType::Int:
            text = "double: ";
            // Integers above the signed 64-bit maximum, such as 9223372036854775808, take the
            // unsigned branch.
            if (value.IsInt64()) {
                appendInteger(text, value.GetInt64());
            } else {
                appendInteger(text, value.GetUint64());
            }
            return text;
        case JsonType::Real:
            text = "double: ";
            appendReal(text, value.GetDouble());
            return text;
        default:
            return text;
    }
}

JsonValue makeWrapper(JsonValue& value, JsonAllocator& allocator) {
    JsonValue wrapper(rapidjson::kObjectType);
    // This order is what wrappedValue relies on. AddMember moves `value`, leaving the caller's
    // variable null.
    wrapper.AddMember(staticText(kMandatoryName), JsonValue(false), allocator);
    wrapper.AddMember(staticText(kValueName), value, allocator);
    return wrapper;
}

}  // namespace bvclient
