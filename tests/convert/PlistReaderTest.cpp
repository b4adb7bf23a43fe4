// Property lists to helper JSON: every element kind, the pairing of keys and values, and the documents
// that give no helper value.

#include <gtest/gtest.h>

#include <boost/property_tree/exceptions.hpp>

#include <functional>
#include <string>

#include "ProfileFixtures.h"
#include "convert/BVPListXMLToHelperJSON.h"
#include "convert/JsonValue.h"
#include "tests/support/TraceCapture.h"

namespace bvclient {
namespace {

using bvclient_test::errorText;
using bvclient_test::kPlistHead;
using bvclient_test::plist;

// {"TQPRSS_Mnd":false,"TQPRSS_Val":value} as compact JSON.
std::string wrapped(const std::string& value) { return R"({"TQPRSS_Mnd":false,"TQPRSS_Val":)" + value + "}"; }

// The helper JSON of a root dictionary holding `dictBody`, without the root's own wrapper.
std::string membersOf(const std::string& dictBody) {
    const JsonDocument helper = plistToHelperJson(plist(dictBody));
    // The pointer leads into helper, so the document is held in a local until the text is written.
    const JsonValue* members = findJsonMember(helper, "TQPRSS_Val");
    // A missing member comes back as text, so the comparison fails with a readable message instead
    // of following a null pointer.
    return members ? writeJson(*members) : "no TQPRSS_Val";
}

// One row of the table: a root dictionary body and the compact JSON expected for its members.
struct PlistCase {
    // Only labels a failure; the generated test name uses the row's index.
    const char* what;
    std::string dictBody;
    // Compared as text, so member order, escaping and number format all count.
    std::string members;
};

class PlistReaderTest : public testing::TestWithParam<PlistCase> {};

TEST_P(PlistReaderTest, GivesTheHelperValue) {
    EXPECT_EQ(membersOf(GetParam().dictBody), GetParam().members) << GetParam().what;
}

// The pairing rules show in the last rows. A key waits for the next value; a second key replaces
// the waiting one, so A, B, x gives only B. A value with no waiting key is dropped, and so is a
// key left at the end. Inside an array nothing is paired, and a key element becomes a plain string
// item. Test names come from the index because the labels hold spaces and commas, which gtest does
// not accept in names.
INSTANTIATE_TEST_SUITE_P(
    ElementsAndPairing, PlistReaderTest,
    testing::Values(
        PlistCase{"string", "<key>A</key><string>x</string>", R"({"A":)" + wrapped(R"("x")") + "}"},
        PlistCase{"one backslash stays one", R"(<key>P</key><string>C:\dir\n</string>)",
                  R"({"P":)" + wrapped(R"("C:\\dir\\n")") + "}"},
        PlistCase{"quotes, entities, CDATA", "<key>Q</key><string>say \"hi\" &quot;&lt;&amp;<![CDATA[<x>&]]></string>",
                  R"({"Q":)" + wrapped(R"("say \"hi\" \"<&<x>&")") + "}"},
        PlistCase{"control characters and non-ASCII", "<key>C</key><string>a&#9;b\nc\u00e9\U0001F600&#1;</string>",
                  R"({"C":)" + wrapped("\"a\\tb\\nc\u00e9\U0001F600\\u0001\"") + "}"},
        PlistCase{"empty strings", "<key>E</key><string></string><key>F</key><string/>",
                  R"({"E":)" + wrapped(R"("")") + R"(,"F":)" + wrapped(R"("")") + "}"},
        PlistCase{"key with quote and backslash", R"(<key>a"b\c</key><true/>)",
                  R"({"a\"b\\c":)" + wrapped("true") + "}"},
        PlistCase{"integers", "<key>I</key><integer>42</integer><key>N</key><integer> -7\n</integer>",
                  R"({"I":)" + wrapped("42") + R"(,"N":)" + wrapped("-7") + "}"},
        PlistCase{"integral real is an integer", "<key>R</key><real>2.0</real>", R"({"R":)" + wrapped("2") + "}"},
        PlistCase{"real", "<key>R</key><real>0.1</real>", R"({"R":)" + wrapped("0.1") + "}"},
        PlistCase{"booleans", "<key>T</key><true/><key>F</key><false/>",
                  R"({"T":)" + wrapped("true") + R"(,"F":)" + wrapped("false") + "}"},
        PlistCase{"date", "<key>D</key><date>2013-10-11T12:00:00Z</date>",
                  R"({"D":)" + wrapped(R"("(DATE_TYPE)2013-10-11T12:00:00Z")") + "}"},
        PlistCase{"data broken over lines", "<key>B</key><data>\n\tAQID\n  BA==\n</data>",
                  R"({"B":)" + wrapped(R"("(BINARY_TYPE)AQIDBA==")") + "}"},
        PlistCase{"nested dictionary is its own wrapper", "<key>P</key><dict><key>h</key><string>x</string></dict>",
                  R"({"P":)" + wrapped(R"({"h":)" + wrapped(R"("x")") + "}") + "}"},
        PlistCase{"empty dictionary and array", "<key>D</key><dict/><key>A</key><array></array>",
                  R"({"D":)" + wrapped("{}") + R"(,"A":)" + wrapped("[]") + "}"},
        PlistCase{"array items", "<key>L</key><array><string>a</string><dict/><key>k</key><integer>1</integer></array>",
                  R"({"L":)" +
                      wrapped("[" + wrapped(R"("a")") + "," + wrapped("{}") + "," + wrapped(R"("k")") + "," +
                              wrapped("1") + "]") +
                      "}"},
        PlistCase{"dangling key dropped", "<key>A</key><string>x</string><key>B</key>",
                  R"({"A":)" + wrapped(R"("x")") + "}"},
        PlistCase{"doubled key drops the first", "<key>A</key><key>B</key><string>x</string>",
                  R"({"B":)" + wrapped(R"("x")") + "}"},
        PlistCase{"value without key dropped", "<string>orphan</string><key>A</key><true/>",
                  R"({"A":)" + wrapped("true") + "}"},
        PlistCase{"comments leave no trace",
                  "<!-- a --><key>A</key><!-- between --><string>x</string><!-- b --><key>L</key>"
                  "<array><!-- c --><true/></array>",
                  R"({"A":)" + wrapped(R"("x")") + R"(,"L":)" + wrapped("[" + wrapped("true") + "]") + "}"}),
    [](const testing::TestParamInfo<PlistCase>& info) { return "case" + std::to_string(info.index); });

TEST(PlistReader, RootIsTheWrappedRootDictionaryAndTheRealKeepsItsType) {
    const JsonDocument helper = plistToHelperJson(plist("<key>R</key><real>0.1</real><key>I</key><real>2.0</real>"));
    // The first 32 characters run exactly to the closing quote of TQPRSS_Val: 1 for the brace, 12
    // for the first name, 7 for the colon, false and the comma, and 12 for the second name.
    EXPECT_EQ(writeJson(helper).substr(0, 32), R"({"TQPRSS_Mnd":false,"TQPRSS_Val")");
    const JsonValue& members = *findJsonMember(helper, "TQPRSS_Val");
    // Exact comparison is right here, because reading the text 0.1 and compiling the literal 0.1
    // should give the same nearest double.
    EXPECT_EQ(getJsonReal(*findJsonMember(*findJsonMember(members, "R"), "TQPRSS_Val")), 0.1);
    // A real without a fraction changes type on the way in: 2.0 is stored as the integer 2, not as
    // a real that prints as 2.
    EXPECT_EQ(jsonTypeOf(*findJsonMember(*findJsonMember(members, "I"), "TQPRSS_Val")), JsonType::Int);
}

// Catches what derives from std::runtime_error and gives its text; an exception of another kind
// passes through and fails the test.
std::string plistErrorOf(const std::string& document) {
    return errorText([&] { plistToHelperJson(document); });
}

std::string nested(int dicts) {
    std::string body;
    for (int i = 0; i < dicts; ++i) body += "<dict><key>k</key>";
    body += "<true/>";
    for (int i = 0; i < dicts; ++i) body += "</dict>";
    return kPlistHead + "<plist>" + body + "</plist>";
}

TEST(PlistReader, MalformedXmlIsLoggedAndNamesItsLine) {
    quillon_test::TraceCapture trace(cctrace::Level::Error);
    const std::string error = plistErrorOf(kPlistHead + "<plist>\n<dict>\n<key>a</key>\n</plist>");
    // Searching backwards from position 0 can match only at the start, so this is a test for a
    // prefix.
    EXPECT_EQ(error.rfind("<unspecified file>(6): ", 0), 0u) << error;
    EXPECT_TRUE(trace.contains("XML parser error: " + error)) << trace.joined();
}

// 2147483648 is one more than a signed 32-bit integer holds, and 1e400 is beyond the largest
// double, about 1.8e308. Trailing letters and empty text fail as well; nothing is cut short or
// replaced by zero.
TEST(PlistReader, NumbersThatDoNotConvertRaiseTheTreeDataError) {
    for (const char* body :
         {"<key>I</key><integer>2147483648</integer>", "<key>I</key><integer>12abc</integer>",
          "<key>I</key><integer></integer>", "<key>R</key><real>zero</real>", "<key>R</key><real>1e400</real>"}) {
        EXPECT_THROW(plistToHelperJson(plist(body)), boost::property_tree::ptree_bad_data) << body;
    }
}

// The root has to be one <plist> with exactly one value, a <dict>. An unknown element raises at
// either level tested, as a dictionary value or an array item, rather than being skipped. The
// bound is on open elements, so 99 dictionaries reach 101 and fail.
TEST(PlistReader, DocumentsThatGiveNoHelperValueRaise) {
    const struct {
        std::string document;
        const char* error;
    } cases[] = {
        {kPlistHead + "<plist version=\"1.0\"><array/></plist>", "property list value is <array>, not <dict>"},
        {kPlistHead + "<plist><string>x</string></plist>", "property list value is <string>, not <dict>"},
        {kPlistHead + "<plist><!-- nothing --></plist>", "property list holds no value in <plist>"},
        {kPlistHead + "<plist><dict/><dict/></plist>", "property list holds more than one value in <plist>"},
        {kPlistHead + "<plist><dict/></plist><plist><dict/></plist>", "property list holds more than one root element"},
        {kPlistHead + "<dict/>", "property list root is <dict>, not <plist>"},
        {plist("<key>A</key><foo>x</foo>"), "property list holds the unknown element <foo>"},
        {plist("<key>A</key><array><string>a</string><bar/></array>"), "property list holds the unknown element <bar>"},
        {plist("<key>A</key><string>\xff\xfe</string>"), "property list gives no helper value: "},
        {nested(10000), "<unspecified file>(3): elements nested deeper than 100"},
        {nested(99), "<unspecified file>(3): elements nested deeper than 100"},
    };
    for (const auto& c : cases) {
        const std::string error = plistErrorOf(c.document);
        // Looks for a part of the message, since the text for bytes that are not UTF-8 goes on
        // after the colon. The document is cut to 300 characters because the one with 10,000
        // dictionaries would flood the output.
        EXPECT_NE(error.find(c.error), std::string::npos) << error << "\n" << c.document.substr(0, 300);
    }
    EXPECT_EQ(plistErrorOf(nested(98)), "no error");  // <plist>, 98 <dict> and the innermost <key>: 100
}

// Several prefixes hold an opening bracket that is never closed, a bracket inside a comment or an
// instruction, or a comment opened within an instruction. A depth count that lost its place there
// could take the dictionaries for skipped markup and let them pass. The last prefix is the UTF-8
// byte order mark.
TEST(PlistReader, NoMarkupBeforeTheDocumentHidesItsDepth) {
    // Whatever the reader skips before <plist>, the bound holds: 98 dictionaries pass, 99 and 4,000 do not.
    const std::string prefixes[] = {
        "<!X [>",     "<!ELEMENT a [ ]>", "<!DOCTYPEx [>", "<!DOCTYPE plist [<!ELEMENT x ANY>]>",
        "<!-- [ -->", "<?pi [ ?>",        "<?> <!-- ?>",   "\xEF\xBB\xBF"};
    for (const std::string& prefix : prefixes) {
        // Swaps the usual head for the prefix; this works because nested() starts its result with
        // kPlistHead.
        const auto after = [&](int dicts) { return prefix + nested(dicts).substr(kPlistHead.size()); };
        EXPECT_EQ(plistErrorOf(after(98)), "no error") << prefix;
        for (const int dicts : {99, 4000}) {
            // Only the end of the message is compared, since the line number depends on the
            // prefix.
            EXPECT_NE(plistErrorOf(after(dicts)).find("elements nested deeper than 100"), std::string::npos)
                << prefix << " " << dicts;
        }
    }
}

// The real depth is 3: <plist>, <dict> and <string>.
TEST(PlistReader, DepthCheckSkipsWhatTheParserSkips) {
    // Markup inside comments, CDATA, attribute values and the DOCTYPE opens no element.
    std::string noise = "<!-- <a><a><a> --><![CDATA[<b><b>]]>";
    // 200 is twice the bound, so counting the tag in each comment as an opened element would raise
    // the depth error.
    for (int i = 0; i < 200; ++i) noise += "<!-- <x> -->";
    const std::string document =
        "<?xml version=\"1.0\"?><!DOCTYPE plist [<!ENTITY e \"<y>\">]>"
        "<plist note=\"<z>\"><dict><key>k</key><string>" +
        noise + "</string></dict></plist>";
    EXPECT_EQ(plistErrorOf(document), "no error");
}

TEST(PlistReader, TraceShowsNoValues) {
    quillon_test::TraceCapture trace;
    plistToHelperJson(plist("<key>Password</key><string>s3cret</string><key>C</key><data>c2VjcmV0</data>"));
    EXPECT_TRUE(trace.contains("Reading xml...")) << trace.joined();
    // The messages are still written, with a placeholder for the text and a length for the data:
    // c2VjcmV0 has 8 characters before and after normalizing.
    EXPECT_TRUE(trace.contains("string dump: <hidden>"));
    EXPECT_TRUE(trace.contains("Found base64 data: <8 characters>, normalized: <8 characters>."));
    EXPECT_FALSE(trace.contains("s3cret"));
    EXPECT_FALSE(trace.contains("c2VjcmV0"));
}

// A filter, not a check of validity. Letters, digits, plus, slash and the equals sign stay, while
// white space, the star and the URL variant's dash and underscore go. The result here has 6
// characters, which is no multiple of 4, and is returned all the same.
TEST(PlistReader, NormalizeBase64KeepsOnlyTheAlphabet) {
    EXPECT_EQ(normalizeBase64(" A+b/\n\t9=\r*-_"), "A+b/9=");
    EXPECT_EQ(normalizeBase64(""), "");
}

}  // namespace
}  // namespace bvclient
