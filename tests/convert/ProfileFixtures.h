#pragma once
// Builders of property-list documents and readers of the section form for the profile tests.

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "convert/JsonValue.h"

namespace bvclient_test {

inline const std::string kPlistHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n";

// A whole document whose root dictionary holds `dictBody`.
inline std::string plist(const std::string& dictBody) {
    return kPlistHead + "<plist version=\"1.0\">\n<dict>\n" + dictBody + "\n</dict>\n</plist>\n";
}

inline std::string stringMember(const std::string& key, const std::string& text) {
    return "<key>" + key + "</key><string>" + text + "</string>";
}

// A payload dictionary with the five common keys (the display name left out when empty) and `extra`.
inline std::string payload(const std::string& type, const std::string& displayName, const std::string& extra = "") {
    return "<dict>" + stringMember("PayloadType", type) + "<key>PayloadVersion</key><integer>1</integer>" +
           stringMember("PayloadIdentifier", "com.example." + type) + stringMember("PayloadUUID", "UUID-" + type) +
           (displayName.empty() ? "" : stringMember("PayloadDisplayName", displayName)) + extra + "</dict>";
}

// A profile with the payloads and the top-level keys of a configuration profile.
inline std::string profile(const std::string& payloads) {
    return plist(stringMember("PayloadDisplayName", "Corp") + "<key>PayloadContent</key><array>" + payloads +
                 "</array>" + stringMember("PayloadIdentifier", "com.example.profile") +
                 stringMember("PayloadType", "Configuration") + stringMember("PayloadUUID", "PROFILE-UUID") +
                 "<key>PayloadVersion</key><integer>1</integer>");
}

// The text of the standard runtime error that `run` raises, or "no error".
inline std::string errorText(const std::function<void()>& run) {
    try {
        run();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "no error";
}

// The value of a {"TQPRSS_Mnd", "TQPRSS_Val"} wrapper.
inline const bvclient::JsonValue& val(const bvclient::JsonValue& wrapper) {
    const bvclient::JsonValue* value = bvclient::findJsonMember(wrapper, "TQPRSS_Val");
    if (!value) throw std::runtime_error("no TQPRSS_Val in " + bvclient::writeJson(wrapper));
    return *value;
}

inline const bvclient::JsonValue& member(const bvclient::JsonValue& object, const char* name) {
    const bvclient::JsonValue* value = bvclient::findJsonMember(object, name);
    if (!value) throw std::runtime_error(std::string("no ") + name + " in " + bvclient::writeJson(object));
    return *value;
}

// The sections object of a section form.
inline const bvclient::JsonValue& sectionsOf(const bvclient::JsonValue& form) { return val(member(val(form), "iOS")); }

inline std::vector<std::string> namesOf(const bvclient::JsonValue& object) {
    std::vector<std::string> names;
    for (const auto& m : object.GetObject()) names.emplace_back(m.name.GetString(), m.name.GetStringLength());
    return names;
}

// The items of a section.
inline const bvclient::JsonValue& itemsOf(const bvclient::JsonValue& form, const char* section) {
    return val(member(sectionsOf(form), section));
}

// The text of a setting of an item's payload body.
inline std::string settingOf(const bvclient::JsonValue& item, const char* key) {
    return bvclient::getJsonString(val(member(val(item), key)));
}

}  // namespace bvclient_test
