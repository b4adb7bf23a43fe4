#pragma once
// Apple configuration profiles (property-list XML 1.0) to the helper JSON of policy settings
// (HelperJson.h), and the regrouping of a profile's payloads into the named sections in which the iOS
// settings of a mobile-device policy are stored.
//
// Helper JSON of a property list: the root dictionary becomes {"TQPRSS_Mnd": false, "TQPRSS_Val": {members}};
// each dictionary member and each array item is wrapped the same way (a dictionary is its own wrapper).
// Strings and keys keep their text unchanged; integers (32-bit) and reals become numbers (an integral
// real an integer); dates "(DATE_TYPE)" + the date text; data "(BINARY_TYPE)" + the base64 text without
// line breaks or blanks; true/false booleans; a key standing as an array item a string.
//
// Section form (what the import gives and the profile writer reads):
//   {"TQPRSS_Mnd": false, "TQPRSS_Val": {"iOS": {"TQPRSS_Mnd": false, "TQPRSS_Val": {sections}}}}
//   section: {"TQPRSS_Mnd": false, "TQPRSS_Val": [items], "TQPRSS_ValConcatArray": true}, named by payload
//            type (profilePayloadTables), in code-point order of the names, "General" last
//   item:    {"TQPRSS_Mnd": false, "TQPRSS_Val": payload body, "TQPRSS_ValConcatItemName": payloadItemName}
//   "General" holds one item without an item name: the profile's own top-level members but PayloadContent.
//
// Nothing here keeps state between calls; every function may run on any number of threads at once.
// Debug lines never carry the text of a setting (profiles hold passwords and certificates): texts show as
// "<hidden>", whole documents as their size; names, counts and the payloads' common keys stay.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/property_tree/ptree_fwd.hpp>

#include "convert/JsonValue.h"
#include "platform/com/VariantT.h"

namespace bvclient {

// Names the import and the profile writer read in payloads and sections.
inline constexpr std::string_view kPayloadType = "PayloadType";
inline constexpr std::string_view kPayloadIdentifier = "PayloadIdentifier";
inline constexpr std::string_view kPayloadDisplayName = "PayloadDisplayName";
inline constexpr std::string_view kPayloadUUID = "PayloadUUID";
inline constexpr std::string_view kPayloadVersion = "PayloadVersion";
inline constexpr std::string_view kPayloadContent = "PayloadContent";
inline constexpr std::string_view kGeneralSection = "General";
inline constexpr std::string_view kApplicationsSection = "RestrictionsApplications";
inline constexpr std::string_view kMediaContentSection = "RestrictionsMediaContent";
inline constexpr std::string_view kFunctionalitySection = "RestrictionsFunctionality";

// Property lists nested deeper than this many elements are refused before they are parsed: the XML
// parser recurses once per level.
inline constexpr int kMaxPlistDepth = 100;

// The helper JSON of a whole property-list document (UTF-8). The document must be one <plist> element
// holding one <dict>; comments may stand anywhere. Raises std::runtime_error
//   - "<unspecified file>(line): reason" for XML that is not well formed or nests deeper than
//     kMaxPlistDepth elements (also logged at Error level as "XML parser error: " + that text);
//   - the property tree's data-conversion error for an <integer> that is no 32-bit number or a <real>
//     that is no number;
//   - for any other shape that gives no helper value (another root, an unknown element as a value, text
//     that is not UTF-8).
// A partial value is never returned. Needs no COM: the entry point for fuzzing.
JsonDocument plistToHelperJson(const std::string& xmlText);

// Appends the helper JSON text of one element (its tag in `name`) to `out`, one line per piece indented
// by `depth`. Raises std::runtime_error for an element that is no property-list value.
void plistNodeToHelperJson(const boost::property_tree::ptree& node, const std::string& name, std::string& out,
                           int depth);

// The text with every character outside A-Z a-z 0-9 + / = removed.
std::string normalizeBase64(std::string_view text);

// The names of the sections of iOS settings and the groups of restriction keys. Built for one conversion.
struct PayloadTables {
    // Section name to PayloadType and PayloadType to section name, both in one map.
    std::map<std::string, std::string> nameTypeMap;
    // Restriction key to restriction group; a key not in the map belongs to "RestrictionsFunctionality".
    // An unknown key met by the regrouping is entered with an empty group.
    std::map<std::string, std::string> restrictionGroups;
    // Arrays the regrouping walk has met in the current run; 0 again after each run.
    int32_t arraysSeen = 0;
    // The array that the walk regroups (the profile's PayloadContent list); null outside a regrouping.
    const JsonValue* payloadList = nullptr;
};

// 49 entries in nameTypeMap, 23 in restrictionGroups.
PayloadTables profilePayloadTables();

// The five common keys of a payload (PayloadType, PayloadIdentifier, PayloadDisplayName, PayloadUUID,
// PayloadVersion) with their texts; PayloadVersion in decimal.
using PayloadCommonFields = std::map<std::string, std::string>;

// Section name to the (item name, payload body) pairs of that section, in the order added.
using PayloadSections = std::map<std::string, std::vector<std::pair<std::string, JsonValue>>>;

// Adds each of the five common keys that is missing, with an empty text.
void ensurePayloadCommonKeys(PayloadCommonFields& fields);

// PayloadType + "." + base64 of the UTF-16LE bytes of PayloadDisplayName (surrogate pairs above U+FFFF).
std::string payloadItemName(const PayloadCommonFields& fields);

// The payload walk, traced (`Traced` 1, Debug lines indented by depth) for the import and silent (0) for
// the profile writer. Values are copied into `allocator`; the walk changes nothing it is given but `tables`.
template <int Traced>
struct PayloadWalker {
    // Copies a value; the array tables.payloadList points at is regrouped by walkArray instead.
    static JsonValue walkValue(PayloadTables& tables, const JsonValue& value, int depth, JsonAllocator& allocator);
    static JsonValue walkObject(PayloadTables& tables, const JsonValue& object, int depth, JsonAllocator& allocator);
    // The payload list becomes an array of one-member objects {section name: section}, sections in name
    // order; a com.apple.applicationaccess payload is split into its three restriction sections. Raises the
    // JSON type error or std::runtime_error (wrappedValue) for a payload that is no dictionary wrapper and
    // for a common key of the wrong type.
    static JsonValue walkArray(PayloadTables& tables, const JsonValue& array, int depth, JsonAllocator& allocator);

    // Fills the five common keys from a payload body (members in helper form); a later member of a name
    // overwrites an earlier one. Raises "value type is <n> not 4" for a PayloadVersion that is no integer,
    // "value type is <n> not 2" for another common key that is no string.
    static void collectPayloadCommonFields(const JsonValue& body, PayloadCommonFields& fields, int depth);

    // Rewrites the body's identity (rewritePayloadIdentity) and appends it to its section: `sectionName`,
    // or when empty the section of the payload's type.
    static void addPayloadToSection(JsonValue& body, PayloadSections& sections, const PayloadTables& tables,
                                    const PayloadCommonFields& fields, int depth, std::string sectionName,
                                    JsonAllocator& allocator);

    // PayloadIdentifier becomes "tq.umdmp." + PayloadType + "." + base64 of the UTF-8 PayloadDisplayName;
    // PayloadDisplayName becomes the text in `fields`. Two payloads of one type and one display name thus
    // get the same identifier, on which the merge of stored and imported settings relies.
    static void rewritePayloadIdentity(JsonValue& body, const PayloadCommonFields& fields, int depth,
                                       JsonAllocator& allocator);

    // The section of a payload type, or the type itself when it has none.
    static std::string sectionNameForType(const PayloadTables& tables, const std::string& type);
};

extern template struct PayloadWalker<0>;
extern template struct PayloadWalker<1>;

// The section form of a profile's helper JSON (traced walk). The payload list is the top-level
// PayloadContent (the last one when repeated); every other array is copied. Raises std::runtime_error
// for a profile without PayloadContent, for a PayloadContent that is no array, and as walkArray.
JsonValue groupPayloadsIntoSections(PayloadTables& tables, const JsonValue& helper, JsonAllocator& allocator);

// plistToHelperJson and groupPayloadsIntoSections: the section form of a profile, without COM.
JsonDocument plistToSectionForm(const std::string& xmlText);

// The import: the section form converted by the traced JSON-to-COM reader (dates and byte data restored),
// as VT_DISPATCH holding the params container (null when the object has no params interface). Raises as
// plistToSectionForm, and _com_error / cgictl::Error::InternalServerError when a container cannot be built.
_variant_t readPlistAsHelperJSON(const std::string& xmlText);

}  // namespace bvclient
