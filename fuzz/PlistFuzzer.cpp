// The plist reader (configuration profiles to helper JSON). Beyond no crash: only the reader's documented
// errors; what it gives is the helper form (every member and item wrapped as {"TQPRSS_Mnd": false,
// "TQPRSS_Val": value}, the root a wrapped dictionary), nested no deeper than the element cap allows, and
// its JSON text reads back to the same text.

#include <algorithm>
#include <stdexcept>
#include <string>

#include "FuzzCheck.h"
#include "convert/BVPListXMLToHelperJSON.h"
#include "convert/JsonValue.h"

namespace {

using quillon_fuzz::mustHold;

// Checks that `value` is a wrapper and returns how deeply wrappers nest in it.
int checkWrapper(const bvclient::JsonValue& value) {
    mustHold(value.IsObject() && value.MemberCount() == 2, "a helper value is a wrapper of two members");
    const auto mandatory = value.MemberBegin();
    const auto inner = mandatory + 1;
    mustHold(bvclient::jsonStringView(mandatory->name) == "TQPRSS_Mnd" && mandatory->value.IsFalse(),
             "a wrapper opens with TQPRSS_Mnd false");
    mustHold(bvclient::jsonStringView(inner->name) == "TQPRSS_Val", "a wrapper's value is TQPRSS_Val");
    int deepest = 0;
    if (inner->value.IsObject()) {
        for (const auto& member : inner->value.GetObject()) deepest = std::max(deepest, checkWrapper(member.value));
    } else if (inner->value.IsArray()) {
        for (const auto& item : inner->value.GetArray()) deepest = std::max(deepest, checkWrapper(item));
    }
    return deepest + 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    bvclient::JsonDocument helper;
    try {
        helper = bvclient::plistToHelperJson(quillon_fuzz::textOf(data, size));
    } catch (const std::runtime_error&) {  // XML, data-conversion and shape errors
        return 0;
    }
    mustHold(bvclient::findJsonMember(helper, "TQPRSS_Val")->IsObject(), "the root is a wrapped dictionary");
    // <plist>, then a <dict> or an <array> per level: at most one wrapper per element.
    mustHold(checkWrapper(helper) <= bvclient::kMaxPlistDepth, "the helper value nests within the element cap");
    const std::string text = bvclient::writeJson(helper);
    bvclient::JsonDocument reread;
    bvclient::parseJson(text, reread);
    mustHold(bvclient::writeJson(reread) == text, "the helper text reads back the same");
    return 0;
}
