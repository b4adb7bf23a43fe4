// The payload tables and the regrouping of an imported profile into sections.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ComFixtures.h"
#include "ProfileFixtures.h"
#include "convert/BVPListXMLToHelperJSON.h"
#include "platform/com/ByteArray.h"
#include "tests/support/TraceCapture.h"

namespace bvclient {
namespace {

using namespace bvclient_test;

// Runs property lists built in memory through plistToSectionForm and checks how the payloads are
// regrouped: the section each lands in, the order of the sections, the rewritten identifiers and
// the item names. The payload tables come first, since the later tests see their names and
// restriction groups at work. The last test goes through readPlistAsHelperJSON instead and walks
// the resulting COM containers, where dates and binary data are typed variants. Errors are
// compared by their text, and a call that returns normally gives "no error".
std::string sectionsErrorOf(const std::string& document) {
    return errorText([&] { plistToSectionForm(document); });
}

// A document whose PayloadContent holds `items`.
std::string listOf(const std::string& items) { return plist("<key>PayloadContent</key><array>" + items + "</array>"); }

// One map serves both directions, so a two-way pair takes two entries. Certificate is uneven:
// pkcs1 and pkcs12 both lead to it, but it leads back to pkcs12 only, which leaves one entry
// without a partner.
TEST(PayloadTables, HoldBothDirectionsAndTheRestrictionGroups) {
    const PayloadTables tables = profilePayloadTables();
    EXPECT_EQ(tables.nameTypeMap.size(), 49u);
    EXPECT_EQ(tables.restrictionGroups.size(), 23u);
    EXPECT_EQ(tables.arraysSeen, 0);
    EXPECT_EQ(tables.nameTypeMap.at("WiFi"), "com.apple.wifi.managed");
    EXPECT_EQ(tables.nameTypeMap.at("com.apple.wifi.managed"), "WiFi");
    EXPECT_EQ(tables.nameTypeMap.at("Certificate"), "com.apple.security.pkcs12");
    EXPECT_EQ(tables.nameTypeMap.at("com.apple.security.pkcs1"), "Certificate");
    EXPECT_EQ(tables.nameTypeMap.at("com.apple.security.pkcs12"), "Certificate");
    EXPECT_EQ(tables.nameTypeMap.at("Single Sign-On"), "com.apple.sso");
    // The restrictions type has no section name of its own; its payload is divided key by key, as
    // RestrictionsSplitIntoThreeSections shows.
    EXPECT_EQ(tables.nameTypeMap.count("com.apple.applicationaccess"), 0u);
    EXPECT_EQ(tables.restrictionGroups.at("allowMultiplayerGaming"), "RestrictionsApplications");
    EXPECT_EQ(tables.restrictionGroups.at("ratingTVShows"), "RestrictionsMediaContent");
    EXPECT_EQ(tables.restrictionGroups.at("PayloadUUID"), "bvwc_helper_PayloadCommon");
    // A key without a group is not lost: the split test finds allowCamera in
    // RestrictionsFunctionality.
    EXPECT_EQ(tables.restrictionGroups.count("allowCamera"), 0u);
}

// The identifier that payload() writes, com.example. plus the type, is replaced by a prefix, the
// type and the encoded display name. For the empty name payload() leaves the key out, and both
// results then end at the dot.
TEST(PayloadSections, IdentityAndItemNameComeFromTypeAndDisplayName) {
    const struct {
        std::string displayName;
        // Ends in the base64 of the display name's UTF-8 bytes: Office is 6 bytes and gives the 8
        // characters T2ZmaWNl.
        std::string identifier;
        // Ends in the base64 of the same name as UTF-16 little-endian: Office is 12 bytes and
        // gives 16 characters. The emoji needs a surrogate pair, so the second name has 7 units,
        // or 14 bytes.
        std::string itemName;
    } cases[] = {
        {"Office", "tq.umdmp.com.apple.wifi.managed.T2ZmaWNl", "com.apple.wifi.managed.TwBmAGYAaQBjAGUA"},
        {"B\u00fcro \U0001F600",
         "tq.umdmp.com.apple.wifi.managed.QsO8cm8g8J+YgA==", "com.apple.wifi.managed.QgD8AHIAbwAgAD3YAN4="},
        {"", "tq.umdmp.com.apple.wifi.managed.", "com.apple.wifi.managed."},
    };
    for (const auto& c : cases) {
        const JsonDocument form = plistToSectionForm(profile(payload("com.apple.wifi.managed", c.displayName)));
        const JsonValue& items = itemsOf(form, "WiFi");
        // Ends the test here if the section is empty, before items[0] is read.
        ASSERT_EQ(items.Size(), 1u);
        EXPECT_EQ(settingOf(items[0], "PayloadIdentifier"), c.identifier) << c.displayName;
        EXPECT_EQ(getJsonString(member(items[0], "TQPRSS_ValConcatItemName")), c.itemName) << c.displayName;
        EXPECT_EQ(namesOf(items[0]),
                  (std::vector<std::string>{"TQPRSS_Mnd", "TQPRSS_Val", "TQPRSS_ValConcatItemName"}));
    }
}

// Sections sort by unsigned bytes: APN precedes AirPlay because P (0x50) is below i (0x69), and
// zeta precedes the accented name because z (0x7A) is below 0xC3, the first UTF-8 byte of its
// first letter. A type that the tables do not name becomes its own section name. General stands
// outside the sorting.
TEST(PayloadSections, PayloadsLandInSortedSectionsWithGeneralLast) {
    const JsonDocument form = plistToSectionForm(
        profile(payload("com.apple.airplay", "Screens") + payload("com.apple.wifi.managed", "Guest") +
                payload("com.example.\u00e9t\u00e9", "Own") + payload("com.example.zeta", "Own") +
                payload("com.apple.apn.managed", "Carrier") +
                payload("com.apple.wifi.managed", "Corp WiFi", "<key>ProxyServer</key><string>proxy</string>")));
    EXPECT_EQ(namesOf(sectionsOf(form)), (std::vector<std::string>{"APN", "AirPlay", "WiFi", "com.example.zeta",
                                                                   "com.example.\u00e9t\u00e9", "General"}));
    // Payloads of one type share a section and keep their document order, although others stood
    // between these two. The reference points into form, which has to outlive it.
    const JsonValue& wifi = itemsOf(form, "WiFi");
    ASSERT_EQ(wifi.Size(), 2u);
    EXPECT_EQ(settingOf(wifi[0], "PayloadDisplayName"), "Guest");
    EXPECT_EQ(settingOf(wifi[1], "ProxyServer"), "proxy");
    EXPECT_TRUE(getJsonBool(member(member(sectionsOf(form), "WiFi"), "TQPRSS_ValConcatArray")));

    const JsonValue& general = itemsOf(form, "General");
    ASSERT_EQ(general.Size(), 1u);
    // Unlike a WiFi item, the General item carries no TQPRSS_ValConcatItemName.
    EXPECT_EQ(namesOf(general[0]), (std::vector<std::string>{"TQPRSS_Mnd", "TQPRSS_Val"}));
    // The profile's own keys keep their document order. PayloadContent stood second and is gone,
    // since its payloads now live in the other sections.
    EXPECT_EQ(namesOf(val(general[0])), (std::vector<std::string>{"PayloadDisplayName", "PayloadIdentifier",
                                                                  "PayloadType", "PayloadUUID", "PayloadVersion"}));
    // Only payload identifiers are rewritten; the profile keeps the one it came with.
    EXPECT_EQ(settingOf(general[0], "PayloadIdentifier"), "com.example.profile");
}

TEST(PayloadSections, TheRegroupedListIsPayloadContentNotTheFirstArray) {
    // An array before PayloadContent is a setting of the profile, copied into General.
    const std::string document = plist("<key>Aliases</key><array><dict>" + stringMember("PayloadType", "junk") +
                                       "</dict></array><key>PayloadContent</key><array>" +
                                       payload("com.apple.wifi.managed", "Office") + "</array>");
    const JsonDocument form = plistToSectionForm(document);
    EXPECT_EQ(namesOf(sectionsOf(form)), (std::vector<std::string>{"WiFi", "General"}));
    // The dictionary inside Aliases has a PayloadType and still makes no section called junk. Its
    // values stay wrapped at every level, hence the nested val() calls.
    const JsonValue& aliases = val(member(val(itemsOf(form, "General")[0]), "Aliases"));
    EXPECT_EQ(getJsonString(val(member(val(aliases[0]), "PayloadType"))), "junk");

    // Of two PayloadContent members the last one counts; neither stays in General.
    const JsonDocument twice = plistToSectionForm(
        plist("<key>PayloadContent</key><array>" + payload("com.apple.airplay", "A") +
              "</array><key>PayloadContent</key><array>" + payload("com.apple.font", "F") + "</array>"));
    EXPECT_EQ(namesOf(sectionsOf(twice)), (std::vector<std::string>{"Fonts", "General"}));
    // The two PayloadContent members were all the root dictionary held, so General keeps its one
    // item with an empty body.
    EXPECT_TRUE(val(itemsOf(twice, "General")[0]).ObjectEmpty());
}

TEST(PayloadSections, RestrictionsSplitIntoThreeSections) {
    const JsonDocument form = plistToSectionForm(profile(
        payload("com.apple.applicationaccess", "Restrictions",
                "<key>allowSafari</key><false/><key>ratingApps</key><integer>200</integer><key>allowCamera</key><true/>"
                "<key>allowMultiplayerGaming</key><true/>")));
    EXPECT_EQ(namesOf(sectionsOf(form)),
              (std::vector<std::string>{"RestrictionsApplications", "RestrictionsFunctionality",
                                        "RestrictionsMediaContent", "General"}));
    // These five keys are repeated in each part, while every other key of the payload goes to one
    // part only.
    const std::vector<std::string> common = {"PayloadType", "PayloadVersion", "PayloadIdentifier", "PayloadUUID",
                                             "PayloadDisplayName"};
    const struct {
        const char* section;
        std::vector<std::string> own;
        // Encodes the section name, which also replaces the display name "Restrictions". The three
        // parts share one type, so this name is what keeps their identifiers apart.
        const char* identifier;
        const char* itemName;
    } parts[] = {
        {"RestrictionsApplications",
         {"allowSafari", "allowMultiplayerGaming"},
         "tq.umdmp.com.apple.applicationaccess.UmVzdHJpY3Rpb25zQXBwbGljYXRpb25z",
         "com.apple.applicationaccess.UgBlAHMAdAByAGkAYwB0AGkAbwBuAHMAQQBwAHAAbABpAGMAYQB0AGkAbwBuAHMA"},
        {"RestrictionsMediaContent",
         {"ratingApps"},
         "tq.umdmp.com.apple.applicationaccess.UmVzdHJpY3Rpb25zTWVkaWFDb250ZW50",
         "com.apple.applicationaccess.UgBlAHMAdAByAGkAYwB0AGkAbwBuAHMATQBlAGQAaQBhAEMAbwBuAHQAZQBuAHQA"},
        {"RestrictionsFunctionality",
         {"allowCamera"},
         "tq.umdmp.com.apple.applicationaccess.UmVzdHJpY3Rpb25zRnVuY3Rpb25hbGl0eQ==",
         "com.apple.applicationaccess.UgBlAHMAdAByAGkAYwB0AGkAbwBuAHMARgB1AG4AYwB0AGkAbwBuAGEAbABpAHQAeQA="},
    };
    for (const auto& part : parts) {
        const JsonValue& items = itemsOf(form, part.section);
        ASSERT_EQ(items.Size(), 1u) << part.section;
        std::vector<std::string> expected = common;
        expected.insert(expected.end(), part.own.begin(), part.own.end());
        std::vector<std::string> names = namesOf(val(items[0]));
        // Sorting both lists leaves member order out of the check, while a missing, extra or
        // doubled key still fails it.
        std::sort(names.begin(), names.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(names, expected) << part.section;
        EXPECT_EQ(settingOf(items[0], "PayloadDisplayName"), part.section);
        EXPECT_EQ(settingOf(items[0], "PayloadIdentifier"), part.identifier);
        EXPECT_EQ(getJsonString(member(items[0], "TQPRSS_ValConcatItemName")), part.itemName);
    }
}

// The numbers in the messages are JSON type codes, the type found and then the type needed. By
// these cases 0 is an object, 1 an array, 2 a string and 4 an integer, so a PayloadVersion given
// as a string reads "2 not 4".
TEST(PayloadSections, WrongShapesRaise) {
    const struct {
        std::string document;
        const char* error;
    } cases[] = {
        {listOf("<dict>" + stringMember("PayloadType", "com.apple.wifi.managed") + stringMember("PayloadVersion", "1") +
                "</dict>"),
         "value type is 2 not 4"},
        {listOf("<dict>" + stringMember("PayloadType", "x") + "<key>PayloadDisplayName</key><dict/></dict>"),
         "value type is 0 not 2"},
        {plist(stringMember("PayloadType", "Configuration")), "the profile has no PayloadContent"},
        {plist(""), "the profile has no PayloadContent"},
        {plist("<key>PayloadContent</key><dict/>"), "value type is 0 not 1"},
        {plist("<key>PayloadContent</key><array><string>x</string></array>"), "value type is 2 not 0"},
    };
    for (const auto& c : cases) EXPECT_EQ(sectionsErrorOf(c.document), c.error) << c.document;
}

class PlistImportTest : public ComTest {};

TEST_F(PlistImportTest, GivesTheSectionFormAsContainersWithDatesAndBytesRestored) {
    // Has to exist before the import starts, or the messages of the import would not be recorded.
    quillon_test::TraceCapture trace;
    const _variant_t result = readPlistAsHelperJSON(
        profile(payload("com.apple.security.pkcs12", "Root CA",
                        "<key>PayloadContent</key><data>c2VjcmV0LWNlcnQ=</data><key>Password</key><string>p4ss</string>"
                        "<key>RemovalDate</key><date>2030-01-15T00:00:00Z</date>")));
    ASSERT_EQ(result.vt, VT_DISPATCH);
    IOrvoParamsPtr root(result);
    ASSERT_TRUE(root);
    EXPECT_TRUE(root->GetItem(L"TQPRSS_Mnd") == _variant_t(false));
    // Each step down passes through a TQPRSS_Val: the root, iOS, the section and then the item.
    IOrvoParamsPtr ios(IOrvoParamsPtr(root->GetItem(L"TQPRSS_Val"))->GetItem(L"iOS"));
    IOrvoParamsPtr sections(ios->GetItem(L"TQPRSS_Val"));
    IOrvoCollectionPtr items(IOrvoParamsPtr(sections->GetItem(L"Certificate"))->GetItem(L"TQPRSS_Val"));
    ASSERT_EQ(items->GetCount(), 1);
    IOrvoParamsPtr body(IOrvoParamsPtr(items->GetItem(0))->GetItem(L"TQPRSS_Val"));
    // This PayloadContent is a setting of the certificate payload and holds its bytes; it is not
    // the profile's array of payloads.
    const _variant_t bytes = IOrvoParamsPtr(body->GetItem(L"PayloadContent"))->GetItem(L"TQPRSS_Val");
    ASSERT_EQ(bytes.vt, VT_ARRAY | VT_UI1);
    const std::vector<uint8_t> cert = qcom::readByteArray(bytes);
    EXPECT_EQ(std::string(cert.begin(), cert.end()), "secret-cert");
    const _variant_t date = IOrvoParamsPtr(body->GetItem(L"RemovalDate"))->GetItem(L"TQPRSS_Val");
    ASSERT_EQ(date.vt, VT_DATE);
    // A VT_DATE counts days from 30 December 1899. 1 January 2030 is day 47484, 14 more days give
    // 47498, and midnight adds no fraction.
    EXPECT_EQ(date.date, 47498.0);  // 2030-01-15
    EXPECT_FALSE(trace.contains("p4ss")) << trace.joined();
    EXPECT_FALSE(trace.contains("c2VjcmV0"));
    EXPECT_FALSE(trace.contains("secret-cert"));
    // Shows that the trace did record the import; the three absence checks above would also pass
    // on an empty trace.
    EXPECT_TRUE(trace.contains("Pushed 1 payloads bodies with type Certificate"));
}

}  // namespace
}  // namespace bvclient
