// The profile writer, and a profile imported, exported and imported again.

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "ComFixtures.h"
#include "ProfileFixtures.h"
#include "convert/BVComFromStrings.h"
#include "convert/BVComToJSON.h"
#include "convert/BVComToXML.h"
#include "convert/BVPListXMLToHelperJSON.h"
#include "tests/support/TraceCapture.h"

namespace bvclient {
namespace {

using namespace bvclient_test;

// Checks the way out of the settings: helper JSON is assembled as text, turned into COM containers
// by comFromString and written as a property list by parametersToXML. Most results are read back
// with plistToHelperJson and compared without their wrappers, so the checks rest on content and
// order rather than on the layout of the XML. The last test closes the circle by importing a
// profile, exporting it and importing the export, which must give the same settings. Wrappers keep
// TQPRSS_Mnd first and TQPRSS_Val second, because the writer goes by that position.
std::string w(const std::string& value) { return R"({"TQPRSS_Mnd":false,"TQPRSS_Val":)" + value + "}"; }

// Adds quotes and escapes nothing, so a caller has to pass text already escaped for JSON.
std::string text(const std::string& s) { return "\"" + s + "\""; }

// A section of the given items, each a payload body of members.
std::string section(std::initializer_list<std::string> bodies) {
    std::string items;
    for (const auto& body : bodies) {
        // Puts commas between items only, so an empty list gives a valid empty array.
        if (!items.empty()) items += ",";
        // Every item gets the same name n; it appears in none of the expected profiles.
        items += R"({"TQPRSS_Mnd":false,"TQPRSS_Val":{)" + body + R"(},"TQPRSS_ValConcatItemName":"n"})";
    }
    return R"({"TQPRSS_Mnd":false,"TQPRSS_Val":[)" + items + R"(],"TQPRSS_ValConcatArray":true})";
}

// The iOS settings holding the sections (members "name":section).
IOrvoParamsPtr settings(const std::string& sections) { return IOrvoParamsPtr(comFromString(w("{" + sections + "}"))); }

// The profile written as plain JSON (the plist read back without its wrappers).
std::string plainOf(const std::string& xml) {
    const JsonDocument helper = plistToHelperJson(xml);
    // Lends its allocator to the unwrapped copy, so it has to live until writeJson has finished.
    JsonDocument plain;
    return writeJson(unwrapHelperValue(val(helper), 0, plain.GetAllocator()));
}

// Takes the whole JSON, unlike settings(), which adds a correct outer wrapper; that lets a case
// break the outermost level too. Building the containers happens inside the guarded call, so an
// error raised there would be reported as well.
std::string writerErrorOf(const std::string& sectionsJson) {
    return errorText([&] { parametersToXML(IOrvoParamsPtr(comFromString(sectionsJson))); });
}

class ProfileWriterTest : public ComTest {};

// The members of the General item become the keys of the root dictionary. Each item of the other
// sections becomes one entry of PayloadContent, in section and item order: two WiFi items and one
// Passcode item give three payloads.
TEST_F(ProfileWriterTest, GeneralGivesTheTopKeysAndEveryOtherItemAPayload) {
    const std::string xml = parametersToXML(settings(
        R"("General":)" +
        section({R"("PayloadDisplayName":)" + w(text("Corp")) + R"(,"PayloadType":)" + w(text("Configuration"))}) +
        R"(,"WiFi":)" +
        section({R"("PayloadType":)" + w(text("com.apple.wifi.managed")) + R"(,"SSID_STR":)" + w(text("a")),
                 R"("PayloadType":)" + w(text("com.apple.wifi.managed")) + R"(,"SSID_STR":)" + w(text("b"))}) +
        R"(,"Passcode":)" +
        section(
            {R"("PayloadType":)" + w(text("com.apple.mobiledevice.passwordpolicy")) + R"(,"minLength":)" + w("4")})));
    // 38 characters are the XML declaration without its line break.
    EXPECT_EQ(xml.rfind(kPlistHead.substr(0, 38), 0), 0u) << xml;
    EXPECT_NE(xml.find("<plist version=\"1.0\">"), std::string::npos);
    // </plist> has 8 characters and the line break is the ninth, so nothing follows the root
    // element.
    EXPECT_EQ(xml.substr(xml.size() - 9), "</plist>\n");
    // PayloadContent comes after the keys from General, and minLength stays a number without
    // quotes.
    EXPECT_EQ(plainOf(xml), R"({"PayloadDisplayName":"Corp","PayloadType":"Configuration","PayloadContent":[)"
                            R"({"PayloadType":"com.apple.wifi.managed","SSID_STR":"a"},)"
                            R"({"PayloadType":"com.apple.wifi.managed","SSID_STR":"b"},)"
                            R"({"PayloadType":"com.apple.mobiledevice.passwordpolicy","minLength":4}]})");
}

// WiFi is third in the input and still comes out first, because the three restriction sections are
// gathered into one payload that is written at the end. A key present in several of them keeps its
// first place and takes the last value, so PayloadDisplayName leads the payload with the name of
// RestrictionsMediaContent.
TEST_F(ProfileWriterTest, RestrictionSectionsGiveOnePayloadAfterAllOthers) {
    auto restriction = [](const std::string& name, const std::string& key, const std::string& value) {
        return section({R"("PayloadDisplayName":)" + w(text(name)) + ",\"" + key + "\":" + w(value)});
    };
    const std::string xml = parametersToXML(
        settings(R"("RestrictionsApplications":)" + restriction("RestrictionsApplications", "allowSafari", "false") +
                 R"(,"RestrictionsFunctionality":)" + restriction("RestrictionsFunctionality", "allowCamera", "true") +
                 R"(,"WiFi":)" + section({R"("SSID_STR":)" + w(text("a"))}) + R"(,"RestrictionsMediaContent":)" +
                 restriction("RestrictionsMediaContent", "ratingApps", "200")));
    EXPECT_EQ(plainOf(xml), R"({"PayloadContent":[{"SSID_STR":"a"},)"
                            R"({"PayloadDisplayName":"RestrictionsMediaContent","allowSafari":false,)"
                            R"("allowCamera":true,"ratingApps":200}]})");
}

TEST_F(ProfileWriterTest, ValuesComeOutPlainAndUnchanged) {
    // The path is written with JSON escapes; the setting itself holds one backslash and plain
    // quotes.
    const std::string xml = parametersToXML(settings(
        R"("WiFi":)" +
        section({R"("Path":)" + w(text(R"(C:\\dir \"q\" <&>)")) + R"(,"Proxy":{"TQPRSS_Mnd":false,"TQPRSS_Val":{)" +
                 R"("Server":)" + w(text("p")) + R"(,"Port":)" + w("8080") + R"(}},"Domains":)" +
                 w("[" + w(text("a")) + "," + w(text("b")) + "]")})));
    // XML needs no escape for a backslash, so one stays one, while quotes, angle brackets and the
    // ampersand become entities.
    EXPECT_NE(xml.find(R"(<string>C:\dir &quot;q&quot; &lt;&amp;&gt;</string>)"), std::string::npos) << xml;
    EXPECT_EQ(plainOf(xml), R"({"PayloadContent":[{"Path":"C:\\dir \"q\" <&>","Proxy":{"Server":"p","Port":8080},)"
                            R"("Domains":["a","b"]}]})");
    // No sections at all still give a PayloadContent, as an empty array, and no other key.
    EXPECT_EQ(plainOf(parametersToXML(settings(""))), R"({"PayloadContent":[]})");
}

// The first three cases turn on position: TQPRSS_Val has to be the second member, and another name
// in that place is an error of its own. The rest give a wrong type, found and then needed: a
// section must be an array (1), an item body an object (0), PayloadVersion an integer (4) and
// PayloadType a string (2).
TEST_F(ProfileWriterTest, SettingsNotInTheSectionFormRaise) {
    const struct {
        std::string json;
        const char* error;
    } cases[] = {
        {R"({"TQPRSS_Mnd":false})", "settings value of 1 members has no second member TQPRSS_Val"},
        {R"({"TQPRSS_Mnd":false,"X":{}})", "settings value has \"X\" as its second member, not TQPRSS_Val"},
        {w(R"({"WiFi":{"TQPRSS_Mnd":false}})"), "settings value of 1 members has no second member TQPRSS_Val"},
        {w(R"({"WiFi":)" + w(text("x")) + "}"), "value type is 2 not 1"},
        {w(R"({"WiFi":)" + w("[" + w(text("x")) + "]") + "}"), "value type is 2 not 0"},
        {w(R"({"WiFi":)" + section({R"("PayloadVersion":)" + w(text("1"))}) + "}"), "value type is 2 not 4"},
        {w(R"({"WiFi":)" + section({R"("PayloadType":)" + w("7")}) + "}"), "value type is 4 not 2"},
    };
    for (const auto& c : cases) EXPECT_EQ(writerErrorOf(c.json), c.error) << c.json;
}

// A profile of our own with the kinds of payload an administrator exports.
std::string sampleProfile() {
    // The values chosen each try one conversion: a backslash before a space, a date, a real with a
    // fraction, nested dictionaries with an array, and data broken over lines. The passwords all
    // end in p4ss, so one search of the trace covers them; the VPN text and the certificate data
    // need their own.
    return plist(
        stringMember("PayloadDisplayName", "Corp devices") + stringMember("PayloadIdentifier", "com.example.corp") +
        stringMember("PayloadType", "Configuration") + stringMember("PayloadUUID", "9A1C") +
        "<key>PayloadVersion</key><integer>1</integer><key>RemovalDate</key><date>2030-01-15T00:00:00Z</date>" +
        stringMember("ConsentText", R"(Files under C:\Users\ stay)") + "<key>PayloadContent</key><array>" +
        payload("com.apple.wifi.managed", "Office",
                stringMember("SSID_STR", "corp") + stringMember("Password", "wifi-p4ss") +
                    "<key>ProxyType</key><string>Manual</string><key>Proxy</key><dict>" +
                    stringMember("ProxyServer", "proxy.example.com") +
                    "<key>ProxyServerPort</key><integer>8080</integer></dict>"
                    "<key>EAPClientConfiguration</key><dict><key>AcceptEAPTypes</key><array><integer>25</integer>"
                    "</array>" +
                    stringMember("UserPassword", "eap-p4ss") + "</dict>") +
        payload("com.apple.mail.managed", "Mail",
                stringMember("IncomingMailServerHostName", "imap.example.com") +
                    stringMember("IncomingPassword", "mail-p4ss") + stringMember("OutgoingPassword", "smtp-p4ss") +
                    "<key>OutgoingMailServerPortNumber</key><integer>587</integer>") +
        payload("com.apple.vpn.managed", "VPN", stringMember("SharedSecret", "vpn-sh4red")) +
        payload("com.apple.mobiledevice.passwordpolicy", "Passcode",
                "<key>minLength</key><integer>6</integer><key>requireAlphanumeric</key><true/>"
                "<key>maxInactivity</key><real>2.5</real>") +
        payload("com.apple.applicationaccess", "Restrictions",
                "<key>allowSafari</key><false/><key>ratingApps</key><integer>200</integer>"
                "<key>allowCamera</key><true/>") +
        payload("com.apple.security.pkcs12", "Client cert",
                "<key>PayloadContent</key><data>\n  Y2QueJ3hi7X8RDEtV7QttS==\n</data>" +
                    stringMember("Password", "cert-p4ss")) +
        "</array>");
}

// Writes the containers as JSON text, so that two imports can be compared whole, including the
// order of their members.
std::string sectionFormOf(const _variant_t& imported) {
    std::ostringstream out;
    parametersToJSON(out, IOrvoParamsPtr(imported));
    return out.str();
}

TEST_F(ProfileWriterTest, ImportedProfileExportsAndImportsToTheSameSettings) {
    // Both results are declared outside the block because they are compared after the capture has
    // ended; the trace then covers the two imports and the export, not the JSON written for the
    // comparison.
    _variant_t first;
    _variant_t second;
    std::string exported;
    {
        quillon_test::TraceCapture trace;
        first = readPlistAsHelperJSON(sampleProfile());
        // The writer takes the iOS wrapper, so the root wrapper is stepped through first.
        IOrvoParamsPtr ios(IOrvoParamsPtr(IOrvoParamsPtr(first)->GetItem(L"TQPRSS_Val"))->GetItem(L"iOS"));
        exported = parametersToXML(ios);
        second = readPlistAsHelperJSON(exported);
        // Guards the absence checks below: they would mean nothing if the debug messages had not
        // been recorded.
        ASSERT_TRUE(trace.contains("Pushed 1 payloads bodies with type WiFi")) << "Debug was not on";
        ASSERT_TRUE(trace.contains("Com to format string dump: <<hidden>>"));
        for (const char* secret : {"p4ss", "sh4red", "Y2QueJ3hi7X8RDEtV7QttS", "cert-body-secret"}) {
            EXPECT_FALSE(trace.contains(secret)) << secret;
        }
    }
    // Equality needs the rewriting to repeat itself. An identifier is derived from type and
    // display name, and neither changes, so the second import derives the same one. The merged
    // restrictions are exported under the name of their last section, and the import replaces that
    // with the section names again.
    EXPECT_EQ(sectionFormOf(second), sectionFormOf(first));

    EXPECT_NE(exported.find("<date>2030-01-15T00:00:00Z</date>"), std::string::npos) << exported;
    EXPECT_NE(exported.find(R"(<string>Files under C:\Users\ stay</string>)"), std::string::npos);
    // The line breaks and spaces around the data in the sample are gone after the round trip.
    EXPECT_NE(exported.find("<data>Y2QueJ3hi7X8RDEtV7QttS==</data>"), std::string::npos);
    // The export carries the identifier made at import, not the com.example one from the sample.
    EXPECT_NE(exported.find("<key>PayloadIdentifier</key><string>tq.umdmp.com.apple.wifi.managed.T2ZmaWNl</string>"),
              std::string::npos);
    const std::string plain = plainOf(exported);
    // The nested dictionary keeps its shape and the port is still a number.
    EXPECT_NE(plain.find(R"("Proxy":{"ProxyServer":"proxy.example.com","ProxyServerPort":8080})"), std::string::npos)
        << plain;
    EXPECT_NE(plain.find(R"("maxInactivity":2.5)"), std::string::npos);
    // Only the trace hides passwords; the exported profile has to contain them unchanged.
    EXPECT_NE(plain.find(R"("Password":"wifi-p4ss")"), std::string::npos);
}

}  // namespace
}  // namespace bvclient
