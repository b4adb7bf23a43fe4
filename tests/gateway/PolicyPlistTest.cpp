// iOS settings of a policy or a policy profile imported from and exported to configuration profiles.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "GatewayFixture.h"
#include "convert/BVComFromStrings.h"
#include "convert/BVComToJSON.h"
#include "convert/BVComToXML.h"
#include "convert/JsonValue.h"
#include "orvoaut/api/IOrvoPolicies.h"
#include "orvoaut/api/IOrvoPolicyProfiles.h"
#include "tests/support/TempDirectory.h"
#include "tests/support/TraceCapture.h"

namespace {

namespace E = cgictl::Error;
using quillon_test::readFile;

// The macro has to expand to a string literal, because it is joined to "/" at compile time before
// the name is added.
std::string profileFile(const char* name) { return readFile(std::string(QUILLON_TEST_PROFILES "/") + name); }

// ---- Stored sections in the section form, as compact JSON ----

std::string w(const std::string& value, bool locked = false) {
    // The value is pasted in unchanged, so it must already be JSON: w("8", true) gives
    // {"TQPRSS_Mnd":true,"TQPRSS_Val":8}. The tests compare whole wrappers as text, so the order
    // of the two members and the lack of spaces matter.
    return std::string(R"({"TQPRSS_Mnd":)") + (locked ? "true" : "false") + R"(,"TQPRSS_Val":)" + value + "}";
}
// Nothing is escaped, so the text must hold no quote, backslash or control character.
std::string q(const std::string& text) { return "\"" + text + "\""; }

// A payload item of the type whose identifier is the one an import gives the display name
// (`encodedName`: its base64), with the settings (members "name":wrapper).
std::string item(const std::string& type, const std::string& encodedName, const std::string& settings) {
    // The comma before the settings is added only when there are some, so an item with empty
    // settings is still valid JSON. For kWifiType and kOffice the identifier becomes
    // "tq.umdmp.com.apple.wifi.managed.T2ZmaWNl", and an import pairs stored and new payloads by
    // it.
    return w(R"({"PayloadType":)" + w(q(type)) + R"(,"PayloadIdentifier":)" +
             w(q("tq.umdmp." + type + "." + encodedName)) + (settings.empty() ? "" : ",") + settings + "}");
}
// Several items are passed as one text with commas between them; the list has a lock of its own,
// which is false here.
std::string section(const std::string& items) { return w("[" + items + "]"); }

const char* const kWifiType = "com.apple.wifi.managed";
const char* const kOffice = "T2ZmaWNl";  // "Office"
const char* const kLobby = "TG9iYnk=";   // "Lobby"
// Written in the compact form that at() returns, since the import test compares the two character
// by character.
const std::string kActiveSync = R"({"Sync":{"TQPRSS_Mnd":true,"TQPRSS_Val":{"MaxEmailAgeFilter":3}}})";

// A ".MainSection": "iOS" with the sections (members "name":section), then `others` (",..." members of
// TQPRSS_Val), the section's own lock `locked`.
std::string stored(const std::string& sections, const std::string& others = "", bool locked = false) {
    // With no sections, stored("") still has an "iOS" member whose TQPRSS_Val is an empty object,
    // which differs from w("{}"), where "iOS" is missing altogether.
    return w(R"({"iOS":)" + w("{" + sections + "}") + others + "}", locked);
}

// ---- Reading a section back ----

// The value at `path` ("/"-separated member names and array positions) of the JSON text, as compact
// JSON; "absent" when the path leads nowhere; "#n" asked of an array gives "#" and its size.
std::string at(const std::string& json, const std::string& path) {
    bvclient::JsonDocument document;
    bvclient::parseJson(json, document);
    // The pointer walks inside the document, so the document must live until the value is written
    // out at the end. An empty path takes no step and gives the whole text.
    const bvclient::JsonValue* value = &document;
    std::istringstream steps(path);
    for (std::string step; std::getline(steps, step, '/');) {
        // This has to come before the array branch, where std::stoul would throw on "#n". It
        // returns at once, so it only makes sense as the last step.
        if (step == "#n") return value->IsArray() ? "#" + std::to_string(value->Size()) : "absent";
        if (value->IsArray()) {
            // A step into an array must be a number; std::stoul throws on other text, which fails
            // the test instead of reading as "absent".
            const size_t index = std::stoul(step);
            // Checked before the access because rapidjson only asserts on an index past the end.
            if (index >= value->Size()) return "absent";
            value = &(*value)[static_cast<rapidjson::SizeType>(index)];
        } else if (value->IsObject()) {
            value = bvclient::findJsonMember(*value, step);
            if (!value) return "absent";
        } else {
            return "absent";
        }
    }
    // A text keeps its quotes here, so expected values are built with q() or w() and not given as
    // bare words.
    return bvclient::writeJson(*value);
}

// The path of a setting of the n-th payload of an iOS section.
std::string setting(const std::string& sectionName, const std::string& key, int n = 0) {
    // The path stops at the setting's wrapper, so a comparison covers the lock along with the
    // value. setting("WiFi", "Password", 1) gives
    // "TQPRSS_Val/iOS/TQPRSS_Val/WiFi/TQPRSS_Val/1/TQPRSS_Val/Password".
    return "TQPRSS_Val/iOS/TQPRSS_Val/" + sectionName + "/TQPRSS_Val/" + std::to_string(n) + "/TQPRSS_Val/" + key;
}
std::string payloads(const std::string& sectionName) {
    return "TQPRSS_Val/iOS/TQPRSS_Val/" + sectionName + "/TQPRSS_Val/#n";
}

// The helpers go to the settings storage directly instead of through the gateway's own import and
// export, so a test can prepare a section and check the result independently of the methods it
// exercises.
class PolicyPlist : public gateway_test::ConnectedGatewayTest {
protected:
    // The default id 1 is the policy that the tests import into and export from; they use policy 2
    // as the one without a section.
    IOrvoSettingsStoragePtr policyStorage(LONG policyId = 1) {
        return bound<IOrvoPolicies2Ptr>("orvoaut.OrvoPolicies2", gateway.kept().gAdmServer)
            ->GetPolicySettings(policyId);
    }
    IOrvoSettingsStoragePtr profileStorage(const wchar_t* name = L"Executives") {
        return bound<IOrvoPolicyProfilesPtr>("orvoaut.OrvoPolicyProfiles", gateway.kept().gAdmServer)
            ->GetProfileSettings(1, name);
    }
    // The iOS section's compact JSON, or "missing".
    static std::string sectionOf(const IOrvoSettingsStoragePtr& storage) {
        std::ostringstream out;
        try {
            bvclient::parametersToJSON(out, storage->Read(L"TQUMDM_PRODUCT", L"1.0", L".MainSection"));
        } catch (const _com_error& e) {
            // Only the missing section becomes a value to compare; every other COM error goes on
            // and fails the test.
            if (e.Error() == ORVO_E_SECTION_NOT_FOUND) return "missing";
            throw;
        }
        return out.str();
    }
    static void putSection(const IOrvoSettingsStoragePtr& storage, const std::string& json) {
        // Also runs when the section is already there, as it is from the second round of a loop
        // on.
        storage->CreateSection(L"TQUMDM_PRODUCT", L"1.0", L".MainSection");
        // Replace must drop the former contents: the cases of a loop share one policy, and a
        // leftover such as ActiveSync would break the later cases that expect it absent.
        storage->Replace(L"TQUMDM_PRODUCT", L"1.0", L".MainSection", IOrvoParamsPtr(bvclient::comFromString(json)));
    }
    // The profile that the stored iOS settings make.
    static std::string profileOf(const IOrvoSettingsStoragePtr& storage) {
        IOrvoParamsPtr values(storage->Read(L"TQUMDM_PRODUCT", L"1.0", L".MainSection")->GetItem(L"TQPRSS_Val"));
        // The whole "iOS" wrapper is converted, not just its TQPRSS_Val, and the export tests
        // expect the file to match this result exactly.
        return bvclient::parametersToXML(IOrvoParamsPtr(values->GetItem(L"iOS")));
    }
};

// ---- Import ----

struct MergeCase {
    const char* name;
    std::string stored;
    // A file name for profileFile(), not the profile's text.
    const char* profile;
    std::vector<std::pair<std::string, std::string>> expected;  // path, value
};

TEST_F(PolicyPlist, ImportMergesTheProfileWithTheStoredLocks) {
    // Both settings are locked, and office.mobileconfig has only the first. After an import
    // SSID_STR is therefore "Office-5G" with the stored lock true, while HIDDEN_NETWORK disappears
    // in spite of its lock.
    const std::string officeWifi =
        item(kWifiType, kOffice, R"("SSID_STR":)" + w(q("Office"), true) + R"(,"HIDDEN_NETWORK":)" + w("false", true));
    // The profile decides which payloads and settings exist and what their values are; the stored
    // section adds only locks, and only where identifier and setting name both match. In the
    // two-wifi case the stored Lobby payload is at position 0 and the new one at position 1, yet
    // the lock of its Password follows it.
    const MergeCase cases[] = {
        {"a setting in both takes the profile's value and the stored lock",
         stored(R"("WiFi":)" + section(officeWifi)),
         "office.mobileconfig",
         {{setting("WiFi", "SSID_STR"), w(q("Office-5G"), true)}, {payloads("WiFi"), "#1"}}},
        {"a setting only in the profile comes with its own value and lock",
         stored(R"("WiFi":)" + section(officeWifi)),
         "office.mobileconfig",
         {{setting("WiFi", "AutoJoin"), w("true")}, {setting("WiFi", "EncryptionType"), w(q("WPA2"))}}},
        {"a setting only stored is gone",
         stored(R"("WiFi":)" + section(officeWifi)),
         "office.mobileconfig",
         {{setting("WiFi", "HIDDEN_NETWORK"), "absent"}}},
        {"a payload without a stored partner comes as the profile has it",
         stored(R"("WiFi":)" + section(item(kWifiType, kLobby, R"("SSID_STR":)" + w(q("Lobby"), true)))),
         "office.mobileconfig",
         {{setting("WiFi", "SSID_STR"), w(q("Office-5G"))}, {payloads("WiFi"), "#1"}}},
        {"stored payloads and sections that the profile lacks are gone",
         stored(R"("WiFi":)" + section(item(kWifiType, kLobby, "") + "," + officeWifi) + R"(,"WebClips":)" +
                section(item("com.apple.webClip.managed", "SW50cmFuZXQ=", ""))),
         "office.mobileconfig",
         {{payloads("WiFi"), "#1"},
          {setting("WiFi", "SSID_STR"), w(q("Office-5G"), true)},
          {"TQPRSS_Val/iOS/TQPRSS_Val/WebClips", "absent"}}},
        {"payloads pair by identifier, not by position",
         stored(R"("WiFi":)" +
                section(item(kWifiType, kLobby, R"("Password":)" + w(q("old"), true)) + "," + officeWifi)),
         "two-wifi.mobileconfig",
         {{payloads("WiFi"), "#2"},
          {setting("WiFi", "SSID_STR", 0), w(q("Office-5G"), true)},
          {setting("WiFi", "Password", 1), w(q("fixture-lobby-p4ss"), true)}}},
        {"the other stored items and the section's own lock stay",
         stored(R"("WiFi":)" + section(officeWifi), R"(,"ActiveSync":)" + kActiveSync + R"(,"Note":"kept")", true),
         "office.mobileconfig",
         {{"TQPRSS_Mnd", "true"},
          {"TQPRSS_Val/ActiveSync", kActiveSync},
          {"TQPRSS_Val/Note", q("kept")},
          {setting("WiFi", "SSID_STR"), w(q("Office-5G"), true)}}},
        {"a default section takes the profile as it is",
         w("{}"),
         "office.mobileconfig",
         {{"TQPRSS_Mnd", "false"},
          {setting("WiFi", "SSID_STR"), w(q("Office-5G"))},
          {setting("Passcode", "minLength"), w("8")},
          {setting("General", "PayloadIdentifier"), w(q("com.corvane.office"))},
          {"TQPRSS_Val/ActiveSync", "absent"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        IOrvoSettingsStoragePtr storage = policyStorage();
        // Each case starts from its own section, so the result of the import before it has no
        // influence.
        putSection(storage, c.stored);
        std::ostringstream out;
        gateway.ImportPolicyFromPlistXML(out, profileFile(c.profile), 1);
        // A successful import writes nothing to the answer.
        EXPECT_EQ(out.str(), "");
        // Read once after the import, so all the expected paths are checked against the same
        // state.
        const std::string after = sectionOf(storage);
        for (const auto& [path, value] : c.expected) EXPECT_EQ(at(after, path), value) << path << "\n" << after;
    }
}

// Works on the settings the fixture provides, without putSection, so the storage writes counted at
// the end are not the test's own.
TEST_F(PolicyPlist, TheSeededPolicyKeepsItsLocksAndActiveSync) {
    IOrvoSettingsStoragePtr storage = policyStorage();
    const std::string before = sectionOf(storage);
    std::ostringstream out;
    gateway.ImportPolicyFromPlistXML(out, profileFile("office.mobileconfig"), 1);
    const std::string after = sectionOf(storage);
    EXPECT_EQ(at(after, "TQPRSS_Val/ActiveSync"), at(before, "TQPRSS_Val/ActiveSync"));
    // The same profile gives minLength unlocked when imported into a default section, so the true
    // lock here can only come from the stored settings.
    EXPECT_EQ(at(after, setting("Passcode", "minLength")), w("8", true));
    EXPECT_EQ(at(after, setting("Passcode", "maxFailedAttempts")), "absent");
    EXPECT_EQ(at(after, setting("RestrictionsFunctionality", "allowCamera")), w("false", true));
    // Expected unlocked: a setting without a stored lock to take over keeps the profile's own.
    EXPECT_EQ(at(after, setting("WiFi", "Password")), w(q("fixture-wifi-p4ss")));
    EXPECT_EQ(at(after, setting("Mail", "IncomingMailServerHostName")), w(q("imap.corvane.test")));
    EXPECT_EQ(at(after, "TQPRSS_Val/iOS/TQPRSS_Val/WebClips"), "absent");
    // The import empties the section exactly once and then writes it without Replace or Update.
    EXPECT_EQ(calls("Clear").size(), 1u);
    EXPECT_TRUE(calls("Replace").empty());
    EXPECT_TRUE(calls("Update").empty());
}

TEST_F(PolicyPlist, PolicyAndProfileGiveTheSameSection) {
    // The locked SSID_STR and the ActiveSync member make both kinds of carried-over data part of
    // the comparison.
    const std::string start =
        stored(R"("WiFi":)" + section(item(kWifiType, kOffice, R"("SSID_STR":)" + w(q("Office"), true))),
               R"(,"ActiveSync":)" + kActiveSync);
    IOrvoSettingsStoragePtr policy = policyStorage();
    IOrvoSettingsStoragePtr profile = profileStorage();
    putSection(policy, start);
    putSection(profile, start);
    std::ostringstream out;
    gateway.ImportPolicyFromPlistXML(out, profileFile("office.mobileconfig"), 1);
    gateway.ImportPolicyFromPlistXMLToPolicyProfile(out, "Executives", profileFile("office.mobileconfig"), 1);
    EXPECT_EQ(out.str(), "");
    // Without this check the next one would also hold if neither import had changed anything.
    EXPECT_NE(sectionOf(policy), start);
    EXPECT_EQ(sectionOf(profile), sectionOf(policy));
    // Both on the main server, each its own storage.
    EXPECT_EQ(calls("GetPolicySettings").at(0).server, "main");
    EXPECT_EQ(calls("GetProfileSettings").at(0).server, "main");
    // The XML is empty as well, yet the error expected is the one for the unknown profile name, so
    // the lookup has to come before the parsing.
    EXPECT_EQ(raised([&] { gateway.ImportPolicyFromPlistXMLToPolicyProfile(out, "Nobody", "", 1); }),
              ORVO_E_PROFILE_NOT_FOUND);
}

TEST_F(PolicyPlist, AFailedImportLeavesTheSectionAsItWas) {
    // Settings nested deeper than their JSON text may be: they cannot be read back for the merge.
    IOrvoParamsPtr deep(bvclient::comFromString("{}"));
    // Each round wraps the object built so far in a new one under "x", so `deep` ends as the
    // outermost of 300 nested levels.
    for (int i = 0; i < 300; ++i) {
        IOrvoParamsPtr outer(bvclient::comFromString("{}"));
        outer->PutItem(L"x", _variant_t(IDispatchPtr(deep)));
        deep = outer;
    }
    const std::string office = profileFile("office.mobileconfig");
    struct {
        const char* name;
        std::string stored;
        // Runs after the section is stored, for states that JSON text cannot express and for
        // faults that must not hit the preparation.
        std::function<void()> arrange;
        std::string profile;
        const char* error;  // "com", "internal" or "conversion"
    } const cases[] = {
        {"malformed XML", stored(""), [] {}, "<plist><dict><key>a</key>", "conversion"},
        {"not a profile", stored(""), [] {}, "<plist><array/></plist>", "conversion"},
        {"an ActiveSync that is a text", stored("", R"(,"ActiveSync":"text")"), [] {}, office, "com"},
        {"an iOS that is a text", w(R"({"iOS":"text","ActiveSync":{}})"), [] {}, office, "com"},
        {"no TQPRSS_Val", R"({"TQPRSS_Mnd":false})", [] {}, office, "com"},
        {"stored settings too deep to merge", stored(""),
         [&] {
             // The deep object is attached as a COM object because it could not pass through JSON
             // text. This relies on GetItem giving the nested object itself, so that PutItem
             // changes `section` in place.
             IOrvoParamsPtr section(bvclient::comFromString(stored("")));
             IOrvoParamsPtr(section->GetItem(L"TQPRSS_Val"))->PutItem(L"iOS", _variant_t(IDispatchPtr(deep)));
             policyStorage()->Replace(L"TQUMDM_PRODUCT", L"1.0", L".MainSection", section);
         },
         office, "internal"},
        {"ActiveSync cannot be copied", stored("", R"(,"ActiveSync":{})"),
         [] { orvoaut::failCall("orvoaut.OrvoParams", "Clone", 1, E_OUTOFMEMORY); }, office, "com"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        IOrvoSettingsStoragePtr storage = policyStorage();
        putSection(storage, c.stored);
        c.arrange();
        // Taken after arrange(), which may itself have replaced the section.
        const std::string before = sectionOf(storage);
        // Drops the calls made while preparing, so that the check on Clear sees only those of the
        // import.
        orvoaut::clearJournal();
        std::string error = "none";
        try {
            std::ostringstream out;
            gateway.ImportPolicyFromPlistXML(out, c.profile, 1);
        } catch (const _com_error&) {
            error = "com";
        } catch (const E::InternalServerError&) {
            error = "internal";
        } catch (const std::exception&) {
            error = "conversion";
        }
        // A fault that was not used up must not reach the read below or the next case.
        orvoaut::clearFaults();
        EXPECT_EQ(error, c.error);
        // Every failure has to come before the section is emptied; once Clear has run, the old
        // settings could no longer be left as they were.
        EXPECT_TRUE(calls("Clear").empty());
        EXPECT_EQ(sectionOf(storage), before);
    }
    // A policy without the section: nothing to import into.
    std::ostringstream out;
    EXPECT_EQ(raised([&] { gateway.ImportPolicyFromPlistXML(out, office, 2); }), ORVO_E_SECTION_NOT_FOUND);
    // The failed import must not create the section either.
    EXPECT_EQ(sectionOf(policyStorage(2)), "missing");
}

TEST_F(PolicyPlist, AFailedCreationIsTheFramesError) {
    std::ostringstream out;
    orvoaut::failCreation(L"orvoaut.OrvoPolicies2", E_FAIL);
    // The failed creation must surface as InternalServerError, not as the raw COM error.
    EXPECT_THROW(gateway.ImportPolicyFromPlistXML(out, profileFile("office.mobileconfig"), 1), E::InternalServerError);
    orvoaut::failCreation(L"orvoaut.OrvoPolicyProfiles", E_FAIL);
    EXPECT_THROW(gateway.ExportPolicyToPlistXMLFromPolicyProfile(out, "Executives", "/tmp", 1), E::InternalServerError);
    EXPECT_EQ(out.str(), "");
}

// ---- Export ----

TEST_F(PolicyPlist, ExportWritesTheFileThenItsPath) {
    quillon_test::TempDirectory folder;
    const std::string path = folder.file("temp.mobileconfig");
    std::ostringstream first;
    gateway.ExportPolicyToPlistXML(first, folder.path().string(), 1);
    // The answer is the path of the file, not its contents.
    EXPECT_EQ(first.str(), path);
    const std::string policyProfile = readFile(path);
    EXPECT_EQ(policyProfile, profileOf(policyStorage()));
    EXPECT_NE(policyProfile.find("<key>SSID_STR</key><string>Office</string>"), std::string::npos) << policyProfile;
    struct stat info {};
    // An assertion that ends the test, because the mode below means nothing if stat failed.
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // The mask removes the file type bits. 0600 lets only the owner read and write, which matters
    // because the exported settings include passwords.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // The profile's settings are shorter: the file holds them alone, and nothing else is left behind.
    std::ostringstream second;
    // The slash at the end must not be doubled: the path expected is the same as for the first
    // export.
    gateway.ExportPolicyToPlistXMLFromPolicyProfile(second, "Executives", folder.path().string() + "/", 1);
    EXPECT_EQ(second.str(), path);
    const std::string executives = readFile(path);
    EXPECT_EQ(executives, profileOf(profileStorage()));
    // Confirms that the second text really is shorter. Only then would overwriting without
    // truncation leave a tail of the first one and show in the comparison above.
    EXPECT_LT(executives.size(), policyProfile.size());
    // Counts the folder's entries up to the default-constructed end iterator; a temporary file
    // left beside the export would make it 2.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);
}

TEST_F(PolicyPlist, AnUnwritableFileIsLoggedAndLeavesTheAnswerEmpty) {
    quillon_test::TempDirectory folder;
    const std::string aFile = folder.file("plain");
    std::ofstream(aFile) << "x";
    const std::string missing = folder.file("missing");
    // Three ways to fail: a folder that does not exist, a plain file used as a folder, and an
    // empty text, which makes the path "/temp.mobileconfig".
    for (const std::string& where : {missing, aFile, std::string()}) {
        SCOPED_TRACE(where);
        // Created anew for each folder, so a message from an earlier round cannot satisfy the
        // check. The level requires the message to be logged as an error.
        quillon_test::TraceCapture trace(cctrace::Level::Error);
        std::ostringstream out;
        // No exception is expected, so the caller can tell the failure only by the empty answer.
        gateway.ExportPolicyToPlistXML(out, where, 1);
        EXPECT_EQ(out.str(), "");
        EXPECT_TRUE(trace.contains("Can't open the file <" + where + "/temp.mobileconfig> so can't serve it."))
            << trace.joined();
        EXPECT_FALSE(std::filesystem::exists(where + "/temp.mobileconfig"));
    }
}

TEST_F(PolicyPlist, ExportReplacesALinkInsteadOfWritingThroughIt) {
    // The link and its target are in different folders, so the new file cannot be confused with
    // the file the link points to.
    quillon_test::TempDirectory folder, elsewhere;
    const std::string target = elsewhere.file("victim");
    std::ofstream(target) << "untouched";
    std::filesystem::create_symlink(target, folder.file("temp.mobileconfig"));
    std::ostringstream out;
    gateway.ExportPolicyToPlistXML(out, folder.path().string(), 1);
    EXPECT_EQ(out.str(), folder.file("temp.mobileconfig"));
    EXPECT_EQ(readFile(target), "untouched");
    // is_symlink looks at the entry itself without following it, so this shows that the link was
    // replaced by a regular file.
    EXPECT_FALSE(std::filesystem::is_symlink(folder.file("temp.mobileconfig")));
    EXPECT_EQ(readFile(folder.file("temp.mobileconfig")), profileOf(policyStorage()));
}

TEST_F(PolicyPlist, ASectionWithoutIosSettingsExportsNothing) {
    const struct {
        const char* name;
        std::string section;
        // A missing item and an item of the wrong kind fail differently: using a null COM pointer
        // raises E_POINTER, while turning a text into an object gives DISP_E_TYPEMISMATCH.
        HRESULT error;
    } cases[] = {
        {"no iOS", w(R"({"ActiveSync":{}})"), E_POINTER},
        {"no TQPRSS_Val", R"({"TQPRSS_Mnd":false})", E_POINTER},
        {"iOS a text", w(R"({"iOS":"text"})"), DISP_E_TYPEMISMATCH},
    };
    quillon_test::TempDirectory folder;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        putSection(policyStorage(), c.section);
        std::ostringstream out;
        EXPECT_EQ(raised([&] { gateway.ExportPolicyToPlistXML(out, folder.path().string(), 1); }), c.error);
        EXPECT_EQ(out.str(), "");
        // The settings must be read before a file is made, so a failed export leaves not even an
        // empty one.
        EXPECT_FALSE(std::filesystem::exists(folder.file("temp.mobileconfig")));
    }
    std::ostringstream out;
    // Policy 2 has no section at all, so the storage's own error comes through unchanged.
    EXPECT_EQ(raised([&] { gateway.ExportPolicyToPlistXML(out, folder.path().string(), 2); }),
              ORVO_E_SECTION_NOT_FOUND);
}

// ---- Trace ----

TEST_F(PolicyPlist, NoSecretOfTheProfilesReachesTheTrace) {
    quillon_test::TempDirectory folder;
    // Debug is the level at which the dumps appear; at a higher one the search for secrets would
    // have nothing to look at.
    quillon_test::TraceCapture trace(cctrace::Level::Debug);
    std::ostringstream out;
    gateway.ImportPolicyFromPlistXML(out, profileFile("office.mobileconfig"), 1);
    gateway.ImportPolicyFromPlistXMLToPolicyProfile(out, "Executives", profileFile("two-wifi.mobileconfig"), 1);
    gateway.ExportPolicyToPlistXML(out, folder.path().string(), 1);
    gateway.ExportPolicyToPlistXMLFromPolicyProfile(out, "Executives", folder.path().string(), 1);
    // Guards the negative checks below, which would pass on an empty trace.
    ASSERT_TRUE(trace.contains("OrvoautDecorator::ImportPolicyFromPlistXML Done.")) << "Debug was not on";
    for (const char* line :
         {"DUMP_OF_MERGING:<<hidden, ", "merged_com_object created from json: <hidden, ", "activeSync Dump: <<hidden, ",
          "INITIAL_OBJECT: <<hidden, ", "XML CONTENT THAT WILL BE SAVED TO FILE: <<hidden, "}) {
        // The dumps must be present with their contents hidden, which shows that the code writing
        // them did run. The texts stop after "hidden, " so that the rest of each line may vary.
        EXPECT_TRUE(trace.contains(line)) << line;
    }
    // Short fragments are enough: "p4ss" finds both fixture-wifi-p4ss and fixture-lobby-p4ss, and
    // also a secret that was only partly cut out.
    for (const char* secret : {"p4ss", "sh4red", "Office-5G", "imap.corvane.test"}) {
        EXPECT_FALSE(trace.contains(secret)) << secret << "\n" << trace.joined();
    }
}

// The readers of the policy editor dump every text they convert; an imported profile's contents show there only
// as hidden, whatever the names of their items (SharedSecret, SSID_STR).
TEST_F(PolicyPlist, NoSecretOfAnImportedProfileReachesTheTraceWhenItIsRead) {
    std::ostringstream out;
    // Both imports run before any capture starts, so the checks below concern only what the
    // readers write.
    gateway.ImportPolicyFromPlistXML(out, profileFile("two-wifi.mobileconfig"), 1);
    gateway.ImportPolicyFromPlistXMLToPolicyProfile(out, "Executives", profileFile("two-wifi.mobileconfig"), 1);
    // The lambdas hide the different parameters of the four readers, so one loop can run the same
    // checks on each.
    const std::vector<std::pair<const char*, std::function<void(std::ostream&)>>> readers = {
        {"GetPolicySettings", [&](std::ostream& o) { gateway.GetPolicySettings(o, "TQUMDM_PRODUCT", "1.0", 1); }},
        {"GetPolicyUMDMSettings", [&](std::ostream& o) { gateway.GetPolicyUMDMSettings(o, 1); }},
        {"GetPolicyProfile", [&](std::ostream& o) { gateway.GetPolicyProfile(o, 1, "Executives", "0"); }},
        {"GetPolicyProfileSettings",
         [&](std::ostream& o) { gateway.GetPolicyProfileSettings(o, 1, "Executives", "0"); }},
    };
    for (const auto& [name, read] : readers) {
        // A capture for each reader, so the hidden dump found below is its own and not that of the
        // one before.
        quillon_test::TraceCapture trace(cctrace::Level::Debug);
        std::ostringstream answer;
        read(answer);
        // The answer itself still carries the secret: the administrator edits it.
        if (std::string(name) != "GetPolicyProfile") {
            EXPECT_NE(answer.str().find("fixture-vpn-sh4red"), std::string::npos) << name << ": " << answer.str();
        }
        // Shows that this reader did convert and dump a text; without it the absence of secrets
        // would prove little.
        EXPECT_TRUE(trace.contains("Com to format string dump: <<hidden>>")) << name << "\n" << trace.joined();
        // Besides passwords, the list has network and account-like names, since these must stay
        // out of the trace too.
        for (const char* secret : {"p4ss", "sh4red", "Office-5G", "Lobby-2", "road-warrior"}) {
            EXPECT_FALSE(trace.contains(secret)) << name << ": " << secret << "\n" << trace.joined();
        }
    }
}

}  // namespace
