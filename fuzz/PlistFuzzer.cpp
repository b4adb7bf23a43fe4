// The plist reader (configuration profiles to helper JSON). Beyond no crash: only the reader's documented
// errors; what it gives is the helper form (every member and item wrapped as {"TQPRSS_Mnd": false,
// "TQPRSS_Val": value}, the root a wrapped dictionary), nested no deeper than the element cap allows, and
// its JSON text reads back to the same text. And the depth scan that guards the recursive XML reader counts
// exactly the element nesting that reader builds, for every text it reads.

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include <algorithm>
#include <sstream>
#include <stdexcept>
#include <string>

#include "FuzzCheck.h"
#include "convert/BVPListXMLToHelperJSON.h"
#include "convert/JsonValue.h"
#include "convert/XmlDepth.h"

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

// Element depth of the reader's tree; attribute and comment nodes are no elements.
int treeDepth(const boost::property_tree::ptree& node) {
    int deepest = 0;
    for (const auto& [name, child] : node) {
        if (name != "<xmlattr>" && name != "<xmlcomment>") deepest = std::max(deepest, treeDepth(child) + 1);
    }
    return deepest;
}

// Reads the text as the plist reader does, once the scan lets it through, and checks that the scan saw
// the depth of the tree: a deeper tree means the scan missed levels (and a deep enough one overflows the
// stack right here).
void checkDepthScan(const std::string& text) {
    if (bvclient::firstTooDeep(text, bvclient::kMaxPlistDepth) != std::string::npos) return;
    boost::property_tree::ptree tree;
    try {
        std::istringstream input(text);
        boost::property_tree::read_xml(input, tree, 0);
    } catch (const boost::property_tree::xml_parser_error&) {
        return;
    }
    const int depth = treeDepth(tree);
    mustHold(bvclient::firstTooDeep(text, depth) == std::string::npos, "the scan counts no level the tree lacks");
    mustHold(depth == 0 || bvclient::firstTooDeep(text, depth - 1) != std::string::npos,
             "the scan counts every level of the tree");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text = quillon_fuzz::textOf(data, size);
    checkDepthScan(text);
    bvclient::JsonDocument helper;
    try {
        helper = bvclient::plistToHelperJson(text);
    } catch (const std::runtime_error&) {  // XML, data-conversion and shape errors
        return 0;
    }
    mustHold(bvclient::findJsonMember(helper, "TQPRSS_Val")->IsObject(), "the root is a wrapped dictionary");
    // <plist>, then a <dict> or an <array> per level: at most one wrapper per element.
    mustHold(checkWrapper(helper) <= bvclient::kMaxPlistDepth, "the helper value nests within the element cap");
    const std::string json = bvclient::writeJson(helper);
    bvclient::JsonDocument reread;
    bvclient::parseJson(json, reread);
    mustHold(bvclient::writeJson(reread) == json, "the helper text reads back the same");
    return 0;
}
