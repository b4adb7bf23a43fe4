/*
 * Merges imported settings with stored locks, and turns settings into a configuration profile in
 * plist XML. The merge recurses through mergeHelperJSONs and mergeLevel, which hands objects and
 * arrays to their own functions, so each level has the same error handling. The profile writer
 * goes from the container to typed JSON, parses it, lays the sections out as a top-level
 * dictionary with PayloadContent, strips the wrappers, loads a plain container and writes that as
 * plist. New JSON values live in the allocator passed along, so the document owning it must
 * outlive them.
 */
#include "convert/BVComToXML.h"

#include <boost/core/demangle.hpp>

#include <exception>
#include <sstream>
#include <string>
#include <typeinfo>
#include <unordered_map>
#include <vector>

#include "convert/BVComFromStrings.h"
#include "convert/BVComToJSON.h"
#include "convert/BVPListXMLToHelperJSON.h"
#include "convert/HelperJson.h"
#include "convert/TraceSteps.h"
#include "trace/Log.h"

// A step line of the unwrapping walk, which is always traced.
#define UNWRAP_STEP(level, ...)         \
    do {                                \
        constexpr int Traced = 1;       \
        TRACE_STEP(level, __VA_ARGS__); \
    } while (0)

namespace bvclient {
namespace {

// These are the sections into which the plist reader splits a com.apple.applicationaccess payload;
// the profile writer joins them again into one dictionary.
bool isRestrictionsSection(std::string_view name) {
    return name == kApplicationsSection || name == kFunctionalitySection || name == kMediaContentSection;
}

// --- Merge ------------------------------------------------------------------------------------------------

[[noreturn]] void failMerge(const std::string& firstLine) {
    QLOG_ERROR << firstLine;
    QLOG_ERROR << "Attempting to return new version of json with every TQPRSS_Mnd set to false at least...";
    throw HelperJsonMergeError(firstLine);
}

JsonValue mergeObjects(const JsonValue& oldObject, const JsonValue& newObject, int depth, JsonAllocator& allocator) {
    // Each old member merges into the first new member of its name, in old's order; the members, their
    // order and every value without an old partner are new's.
    JsonValue merged(rapidjson::kObjectType);
    for (const auto& newMember : newObject.GetObject()) {
        const std::string_view name = memberName(newMember);
        // Compares addresses, not names: of several new members with one name, just the first is
        // merged with old, and the later ones are copied as they are.
        const bool firstOfName = &newObject.MemberBegin()[findMemberIndex(name, newObject)] == &newMember;
        JsonValue value;
        bool paired = false;
        if (firstOfName) {
            for (const auto& oldMember : oldObject.GetObject()) {
                if (memberName(oldMember) != name) continue;
                // The flag reaches the member's direct value only. Members further down get it
                // anew from their own names, and array items are passed false.
                const bool mandatory = name == kMandatoryName;
                // When old repeats a name, the result so far takes the place of the new value.
                // With old TQPRSS_Mnd true and then false, and new false, the first merge gives
                // true and the second false, so the last old boolean counts.
                value = paired ? mergeHelperJSONs(oldMember.value, value, depth + 4, mandatory, allocator)
                               : mergeHelperJSONs(oldMember.value, newMember.value, depth + 4, mandatory, allocator);
                paired = true;
            }
        }
        if (!paired) value.CopyFrom(newMember.value, allocator);
        merged.AddMember(JsonValue(newMember.name, allocator), value, allocator);
    }
    return merged;
}

JsonValue mergeArrays(const JsonValue& oldArray, const JsonValue& newArray, int depth, JsonAllocator& allocator) {
    // The identifiers of the old items, each kept for its first item.
    std::unordered_map<std::string, rapidjson::SizeType> oldItems;
    for (rapidjson::SizeType i = 0; i < oldArray.Size(); ++i) {
        // The search goes through the TQPRSS_Val wrapper, so the item's body need not be opened
        // first. Items without an identifier stay out of the map and can never be a partner;
        // emplace leaves an earlier entry in place.
        std::string id = findFieldText(oldArray[i], kPayloadIdentifier);
        if (!id.empty()) oldItems.emplace(std::move(id), i);
    }
    JsonValue merged(rapidjson::kArrayType);
    for (const auto& item : newArray.GetArray()) {
        const std::string id = findFieldText(item, kPayloadIdentifier);
        const auto partner = id.empty() ? oldItems.end() : oldItems.find(id);
        // Order and number of items are new's: old identifiers A, B and new B, C give B merged and
        // C copied, while A is gone. Two new items with one identifier both merge with the same
        // old item.
        if (partner == oldItems.end()) {
            merged.PushBack(JsonValue(item, allocator), allocator);
        } else {
            merged.PushBack(mergeHelperJSONs(oldArray[partner->second], item, depth + 4, false, allocator), allocator);
        }
    }
    return merged;
}

JsonValue mergeLevel(const JsonValue& oldValue, const JsonValue& newValue, int depth, bool mandatoryFlag,
                     JsonAllocator& allocator) {
    // `depth` grows by 4 a level, so depth / 4 is the nesting level. The check stands before any
    // further descent and so bounds the recursion; mergeHelperJSONs turns the error into a
    // HelperJsonMergeError.
    if (depth / 4 > kMaxJsonDepth) {
        throw std::runtime_error("helper JSON nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
    }
    const JsonType type = jsonTypeOf(newValue);
    // A null on either side or a change of type takes the new value whole, and nothing of old is
    // applied inside it.
    if (oldValue.IsNull() || newValue.IsNull() || jsonTypeOf(oldValue) != type) return JsonValue(newValue, allocator);
    switch (type) {
        case JsonType::Object:
            return mergeObjects(oldValue, newValue, depth, allocator);
        case JsonType::Array:
            return mergeArrays(oldValue, newValue, depth, allocator);
        case JsonType::Bool:
            // The only place where a value of old enters the result; the other branches build on
            // new.
            return JsonValue(mandatoryFlag ? oldValue.GetBool() : newValue.GetBool());
        default:
            return JsonValue(newValue, allocator);
    }
}

// --- Profile writer ------------------------------------------------------------------------------------------

bool isWrapper(const JsonValue& value) {
    // The name of the first member is not looked at. Section and item wrappers with a third
    // member, such as TQPRSS_ValConcatArray, do not match, but profileObject has opened those
    // through wrappedValue before the unwrapping walk runs.
    return value.IsObject() && value.MemberCount() == 2 && memberName(value.MemberBegin()[1]) == kValueName;
}

// AddMember does not look for an equal name. Common keys carried by several Restrictions parts are
// therefore appended once per part, and the plain container settles the repeats when it is filled.
void appendCopy(JsonValue& object, const JsonValue::Member& member, JsonAllocator& allocator) {
    object.AddMember(JsonValue(member.name, allocator), JsonValue(member.value, allocator), allocator);
}

// The profile's top-level dictionary, with PayloadContent, from the sections of the settings.
JsonValue profileObject(const JsonValue& sections, JsonAllocator& allocator) {
    JsonValue top(rapidjson::kObjectType);
    JsonValue payloads(rapidjson::kArrayType);
    JsonValue restrictions(rapidjson::kObjectType);
    for (const auto& section : sections.GetObject()) {
        const std::string sectionName(memberName(section));
        QLOG_DEBUG << "Processing payload with name " << sectionName;
        const JsonValue& items = checkedArray(wrappedValue(section.value));
        QLOG_DEBUG << "\tPayload contains array with " << items.Size();
        for (rapidjson::SizeType k = 0; k < items.Size(); ++k) {
            const JsonValue& body = checkedObject(wrappedValue(items[k]));
            QLOG_DEBUG << "        " << k << "-th element of payload contains " << body.MemberCount() << " fields.";
            PayloadCommonFields fields;
            // The collected fields serve the log lines below, but the call also enforces types: a
            // PayloadVersion that is no integer raises here, before any XML is written. The
            // default display name goes into `fields` alone, not into the body.
            PayloadWalker<0>::collectPayloadCommonFields(body, fields, 0);
            std::string& displayName = fields[std::string(kPayloadDisplayName)];
            if (displayName.empty()) displayName = sectionName;
            for (const auto& [key, value] : fields) QLOG_DEBUG << "            " << key << ": " << value;

            // A new object for each item, since PushBack moves it into the array and leaves a null
            // behind. For General and the Restrictions sections it stays empty and is not pushed.
            JsonValue own(rapidjson::kObjectType);
            JsonValue& target = sectionName == kGeneralSection       ? top
                                : isRestrictionsSection(sectionName) ? restrictions
                                                                     : own;
            for (const auto& member : body.GetObject()) {
                QLOG_DEBUG << "            Field name: " << memberName(member);
                appendCopy(target, member, allocator);
            }
            if (&target == &own) payloads.PushBack(own, allocator);
        }
    }
    // Taken before the push, which moves the object away; a null left behind has no member count
    // to log.
    const auto restrictionCount = restrictions.MemberCount();
    if (!restrictions.ObjectEmpty()) payloads.PushBack(restrictions, allocator);
    // Added after General's own members, so PayloadContent comes last in the top-level dictionary;
    // without payloads it is an empty array.
    top.AddMember(staticText(kPayloadContent), payloads, allocator);
    QLOG_DEBUG << "Size of object before fix: " << top.MemberCount();
    QLOG_DEBUG << "Size of array before fix: " << restrictionCount;
    return top;
}

}  // namespace

JsonValue mergeHelperJSONs(const JsonValue& oldValue, const JsonValue& newValue, int depth, bool mandatoryFlag,
                           JsonAllocator& allocator) {
    try {
        // mergeObjects and mergeArrays come back through this overload, so an error is logged and
        // converted at the level where it arises, and the outer levels just pass it up.
        return mergeLevel(oldValue, newValue, depth, mandatoryFlag, allocator);
    } catch (const HelperJsonMergeError&) {
        throw;  // logged where it arose
    } catch (const std::exception& e) {
        failMerge("Error during merging of two jsons: " + boost::core::demangle(typeid(e).name()) + ": " + e.what());
    } catch (...) {
        QLOG_ERROR << "Unknown exception during merging of jsons. Attempting to return new version of json with every "
                      "TQPRSS_Mnd set to false at least...";
        throw HelperJsonMergeError("Unknown exception during merging of jsons");
    }
}

JsonDocument mergeHelperJSONs(const JsonValue& oldValue, const JsonValue& newValue) {
    JsonDocument merged;
    JsonValue value = mergeHelperJSONs(oldValue, newValue, 0, false, merged.GetAllocator());
    // Replaces the document's root value alone and keeps its allocator, which holds the memory of
    // the merged members.
    static_cast<JsonValue&>(merged) = value;
    return merged;
}

int findMemberIndex(std::string_view name, const JsonValue& object) {
    int index = 0;
    for (const auto& member : checkedObject(object).GetObject()) {
        if (memberName(member) == name) return index;
        ++index;
    }
    return -1;
}

std::string findFieldText(const JsonValue& value, std::string_view fieldName, bool found) {
    switch (jsonTypeOf(value)) {
        case JsonType::Object:
            for (const auto& member : value.GetObject()) {
                // From here on the first string counts, whatever its member is called: in
                // {"PayloadIdentifier": {"TQPRSS_Mnd": false, "TQPRSS_Val": "x"}} the boolean
                // gives nothing and "x" is returned. Later siblings of the named member are not
                // searched.
                if (memberName(member) == fieldName) return findFieldText(member.value, fieldName, true);
                std::string text = findFieldText(member.value, fieldName, found);
                if (!text.empty()) return text;
            }
            return {};
        case JsonType::Array:
            for (const auto& item : value.GetArray()) {
                std::string text = findFieldText(item, fieldName, found);
                if (!text.empty()) return text;
            }
            return {};
        case JsonType::String:
            return found ? getJsonString(value) : std::string();
        default:
            return {};
    }
}

// Recurses together with processObject and unwrapHelperArray, which recognise wrappers among their
// members and items. The value passed in is not tested itself, so a caller holding a wrapper must
// pass its inner value.
JsonValue unwrapHelperValue(const JsonValue& value, int depth, JsonAllocator& allocator) {
    switch (jsonTypeOf(value)) {
        case JsonType::Object:
            return processObject(value, depth + 1, allocator);
        case JsonType::Array:
            return unwrapHelperArray(value, depth + 1, allocator);
        case JsonType::Null:
            return JsonValue();
        default:
            UNWRAP_STEP(depth, "Processed value: ", scalarTraceText(value));
            return JsonValue(value, allocator);
    }
}

JsonValue processObject(const JsonValue& object, int depth, JsonAllocator& allocator) {
    UNWRAP_STEP(depth, "processObject started.");
    JsonValue result(rapidjson::kObjectType);
    for (const auto& member : checkedObject(object).GetObject()) {
        const std::string_view name = memberName(member);
        UNWRAP_STEP(depth, "    name: <", name);
        if (member.value.IsObject()) {
            UNWRAP_STEP(depth, "    it's subvalue is object with size: ", std::to_string(member.value.MemberCount()));
        }
        JsonValue value;
        // {"a": {"TQPRSS_Mnd": false, "TQPRSS_Val": 5}} becomes {"a": 5}; the lock flag is
        // dropped, as a profile has no place for it.
        if (isWrapper(member.value)) {
            UNWRAP_STEP(depth, "ADDED_TO_PARAMS1: ", name);
            value = unwrapHelperValue(member.value.MemberBegin()[1].value, depth + 2, allocator);
        } else {
            UNWRAP_STEP(depth, "ADDED_TO_PARAMS2: ", name);
            value = unwrapHelperValue(member.value, depth + 4, allocator);
        }
        result.AddMember(JsonValue(member.name, allocator), value, allocator);
    }
    UNWRAP_STEP(depth, "processObject finished.");
    return result;
}

JsonValue unwrapHelperArray(const JsonValue& array, int depth, JsonAllocator& allocator) {
    JsonValue result(rapidjson::kArrayType);
    for (rapidjson::SizeType i = 0; i < checkedArray(array).Size(); ++i) {
        const JsonValue& item = array[i];
        if (item.IsObject()) {
            UNWRAP_STEP(depth, "    it's subvalue is object with size: ", std::to_string(item.MemberCount()));
        }
        result.PushBack(isWrapper(item) ? unwrapHelperValue(item.MemberBegin()[1].value, depth + 4, allocator)
                                        : unwrapHelperValue(item, depth + 2, allocator),
                        allocator);
        UNWRAP_STEP(depth, "Processed ", std::to_string(i), "th element.");
    }
    return result;
}

std::string parametersToXML(IOrvoParams* params) {
    std::ostringstream typedText;
    // The typed form marks dates, byte data and unsigned numbers with type names inside the texts.
    // They pass through the JSON steps as plain strings and get their variant types back in
    // processObject below.
    parametersToTypedJSON(typedText, params, true);
    const std::string typed = typedText.str();
    QLOG_DEBUG << "SECOND_STEP_OBJECT: <\n<hidden, " << typed.size() << " bytes>\n> SECOND_STEP_OBJECT";

    JsonDocument root;
    parseJson(typed, root);
    QLOG_DEBUG << "THIRD_STEP_OBJECT: <\n<hidden, " << writeJson(root).size() << " bytes>\n> THIRD_STEP_OBJECT";
    JsonAllocator& allocator = root.GetAllocator();

    const JsonValue& sections = checkedObject(wrappedValue(root));
    QLOG_DEBUG << "Size of iOSContentObject: " << sections.MemberCount();
    // The copies are allocated from `root`, which therefore has to live until `fixed` has been
    // converted.
    const JsonValue profile = profileObject(sections, allocator);
    QLOG_DEBUG << "FIRST_STEP_JSON_OUTPUT:\n<hidden, " << writeJson(profile).size()
               << " bytes>\n\nFIRST_STEP_JSON_OUTPUT";

    // Unwrapping has to follow the layout step, because profileObject finds the section arrays and
    // item bodies through their wrappers.
    const JsonValue fixed = unwrapHelperValue(profile, 0, allocator);
    QLOG_DEBUG << "OUT_value fixed.\n";
    QLOG_DEBUG << "FINAL_JSON_OUTPUT:\n<hidden, " << writeJson(fixed).size() << " bytes>\n\nFINAL_JSON_OUTPUT";

    traceIndented(0, "Processing json value.");
    const IOrvoParamsPtr plain(ComFromStringCreator<0, 1>::processObject(fixed, 1, true, true));
    std::ostringstream xml;
    parametersToPlist(xml, plain, true);
    std::string text = xml.str();
    QLOG_DEBUG << "FINAL_XML_OUTPUT:\n<hidden, " << text.size() << " bytes>\n\nFINAL_XML_OUTPUT";
    QLOG_DEBUG << "\n\nFinished.\n\n";
    return text;
}

}  // namespace bvclient
