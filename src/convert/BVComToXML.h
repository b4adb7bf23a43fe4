#pragma once
// The iOS settings of a mobile-device policy and Apple configuration profiles: the merge of stored and
// imported settings in the section form (BVPListXMLToHelperJSON.h) and the profile writer.
//
// Nothing here keeps state; every function may run on any number of threads at once (the COM objects
// belong to the calling thread). Debug lines never carry the text of a setting: texts show as "<hidden>",
// whole documents as their size.

#include <stdexcept>
#include <string>
#include <string_view>

#include "convert/JsonValue.h"
#include "orvoaut/api/IOrvoParams.h"

namespace bvclient {

// A merge that failed at some level. Its text is that of the first Error line logged for it.
class HelperJsonMergeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The imported settings (`newValue`) with the stored locks (`oldValue`) kept: the result has the members,
// items and values of new; where both sides hold a boolean under a member named "TQPRSS_Mnd", old's wins.
// Array items are paired by the first string under their PayloadIdentifier (findFieldText); an old item
// that pairs with no new item is dropped, a new item without a partner is taken as it is.
// `depth` is 0 at the top and grows by 4 a level; `mandatoryFlag` is false at the top.
//
// A level that fails (values nested deeper than kMaxJsonDepth levels, an exhausted allocation) logs two
// Error lines, "Error during merging of two jsons: <class>: <message>" and "Attempting to return new
// version of json with every TQPRSS_Mnd set to false at least...", and the merge raises
// HelperJsonMergeError: a partly merged value, which would lose the stored locks, is never returned.
JsonValue mergeHelperJSONs(const JsonValue& oldValue, const JsonValue& newValue, int depth, bool mandatoryFlag,
                           JsonAllocator& allocator);
// The same from the top, as a document of its own.
JsonDocument mergeHelperJSONs(const JsonValue& oldValue, const JsonValue& newValue);

// The position of the first member of `object` named `name`, or -1. Requires an object.
int findMemberIndex(std::string_view name, const JsonValue& object);

// The first string, depth-first in document order, inside the value of the first member named
// `fieldName` found in `value`; empty when there is none. `found` is false at the first call.
std::string findFieldText(const JsonValue& value, std::string_view fieldName, bool found = false);

// The iOS settings in the section form (the container holding TQPRSS_Mnd and TQPRSS_Val, whose value
// holds the sections) as one whole configuration profile, UTF-8 property-list XML: the items of
// "General" give the top-level keys, every item of another section one dictionary of PayloadContent, in
// section and item order, and the items of the three Restrictions sections together one more dictionary
// after all others. Texts, dates and byte data come out as they are stored.
//
// Raises std::runtime_error when the settings are not in the section form (a missing or misnamed
// TQPRSS_Val, a section, item or body of another type), the JSON type error for a common payload key of
// the wrong type (PayloadVersion no integer, another no string), and _com_error /
// cgictl::Error::InternalServerError when a container cannot be read or built.
std::string parametersToXML(IOrvoParams* params);

// The unwrapping walk: the value with every {"TQPRSS_Mnd", "TQPRSS_Val"} wrapper replaced by its value.
// An object of exactly two members whose second is "TQPRSS_Val" counts as a wrapper. `depth` indents
// the Debug lines only.
JsonValue unwrapHelperValue(const JsonValue& value, int depth, JsonAllocator& allocator);
JsonValue processObject(const JsonValue& object, int depth, JsonAllocator& allocator);
JsonValue unwrapHelperArray(const JsonValue& array, int depth, JsonAllocator& allocator);

}  // namespace bvclient
