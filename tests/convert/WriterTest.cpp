/*
 * Checks how COM containers are written as compact, indented and typed JSON and as Apple property
 * lists. Most tests build a container, run it through the small string helpers and compare the
 * complete text, so blanks and line breaks count as well. Others put a failure into a component
 * call or use an object that throws, to separate errors that end one container from errors that
 * reach the caller. Time zones and traces are set or captured for a scope, so these guards must
 * exist before the writer runs.
 */
#include "convert/BVComToJSON.h"

#include <gtest/gtest.h>

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <rapidjson/document.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "ComFixtures.h"
#include "convert/ComToFormat.h"
#include "frame/TextConversion.h"
#include "orvoaut/api/IOrvoSettingsStorage.h"
#include "platform/com/ComObject.h"
#include "platform/com/EnumVariant.h"
#include "tests/support/TimeZoneGuard.h"
#include "tests/support/TraceCapture.h"

namespace bvclient {
namespace {

using namespace bvclient_test;
using quillon_test::kBerlinZone;
using quillon_test::kUtcZone;
using quillon_test::TimeZoneGuard;

// Ends right after the plist tag, so each expected document goes on with its own line break.
const std::string kPlistHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">";

std::string compact(IOrvoParams* params) {
    std::ostringstream out;
    parametersToJSON(out, params);
    return out.str();
}

std::string compactCollection(IOrvoCollection* collection) {
    std::ostringstream out;
    collectionToJSON(out, collection);
    return out.str();
}

std::string indented(IOrvoParams* params) {
    std::ostringstream out;
    parametersToIndentedJSON(out, params);
    return out.str();
}

std::string typed(IOrvoParams* params) {
    std::ostringstream out;
    parametersToTypedJSON(out, params);
    return out.str();
}

std::string plist(IOrvoParams* params) {
    std::ostringstream out;
    parametersToPlist(out, params);
    return out.str();
}

// Tells whether the text parses as one complete JSON document. It says nothing about the values in
// it.
bool isJson(const std::string& text) {
    rapidjson::Document document;
    document.Parse(text.c_str(), text.size());
    return !document.HasParseError();
}

// An automation object that is neither a params container nor a collection.
class ForeignObject : public qcom::ComObject<IDispatch> {};

// A container whose item "b" cannot be read: reading it raises a standard exception.
class ThrowingParams : public qcom::ComObject<IOrvoParams> {
public:
    // Raises a C++ exception where a component would return a failing HRESULT; the writer treats
    // the two differently.
    HRESULT raw_GetItem(const VARIANT& name, VARIANT* value) override {
        if (std::wstring(name.bstrVal) == L"b") throw std::runtime_error("boom");
        // The caller's VARIANT may hold anything on entry, so it is initialised before a type is
        // set.
        VariantInit(value);
        value->vt = VT_INT;
        value->intVal = 1;
        return S_OK;
    }
    HRESULT raw_PutItem(const VARIANT&, const VARIANT&) override { return E_NOTIMPL; }
    HRESULT raw_Clone(IOrvoParams**) override { return E_NOTIMPL; }
    // The name c follows the failing b, so a test can see whether anything after the failure is
    // still written. Detach passes the reference on to the caller, who has to release it.
    HRESULT raw_NewEnum(IUnknown** out) override {
        *out = qcom::makeEnumVariant({_variant_t(L"a"), _variant_t(L"b"), _variant_t(L"c")}).Detach();
        return S_OK;
    }
};

class WriterTest : public ComTest {};

TEST_F(WriterTest, EmptyContainersGiveEmptyDocuments) {
    IOrvoParamsPtr empty = makeParams();
    EXPECT_EQ(compact(empty), "{}");
    EXPECT_EQ(compactCollection(makeCollection({})), "[]");
    // The indented stream forms open with a line break and close with an empty line. The typed
    // string form below leaves out the last of these line breaks.
    EXPECT_EQ(indented(empty), "\n{\n}\n\n");
    EXPECT_EQ(typed(empty), "\n{\n}\n\n");
    EXPECT_EQ(parametersToTypedJSONString(empty), "\n{\n}\n");
    EXPECT_EQ(plist(empty), kPlistHead + "\n<dict>\n</dict>\n</plist>\n");

    // Capturing starts only here, so the list of traced texts can be compared as a whole.
    quillon_test::TraceCapture trace;
    // A null params pointer is written as an empty object and traced, whereas a null collection
    // raises E_POINTER.
    EXPECT_EQ(compact(nullptr), "{}");
    EXPECT_EQ(trace.texts(), std::vector<std::string>{"Object == NULL!"});
}

// The nested levels matter here, since the compact form must not add blanks or line breaks inside
// them either.
TEST_F(WriterTest, CompactFormHasNoBlankAndNoLineBreak) {
    IOrvoParamsPtr params = makeParams({
        {L"list", makeCollection({makeParams({{L"x", 1}}), 2})},
        {L"n", 7},
        {L"s", L"text"},
    });
    EXPECT_EQ(compact(params), R"({"list":[{"x":1},2],"n":7,"s":"text"})");
    EXPECT_EQ(compactCollection(makeCollection({makeParams({{L"a", true}}), L"b", makeCollection({})})),
              R"([{"a":true},"b",[]])");
}

// Holds the text expected for one value in three forms. The indented form has no column of its own
// because it writes a single value just as the compact form does.
struct ValueCase {
    const char* what;
    _variant_t value;
    std::string compact;
    std::string typed;
    std::string plist;
};

// Sets nothing but the type tag, which is enough for a type without content such as VT_NULL.
_variant_t withType(VARTYPE vt) {
    _variant_t value;
    value.vt = vt;
    return value;
}

TEST_F(WriterTest, EveryValueTypeInEveryForm) {
    // The compact date depends on the local zone, so UTC is fixed for the date row: day 41289.4375
    // is 15720.4375 days after 1970-01-01, which makes 1358245800 seconds.
    TimeZoneGuard zone(kUtcZone);
    const std::string nullMarker = "\"NULL_TYPE\"";
    const std::string emptyBytes = "UNEXPECTED: VT_ARRAY with VT_UI1 error: SafeArrayAccessData failed.";
    // Unsigned 32-bit values are plain numbers in compact form but carry a prefix in typed form,
    // since a number alone would be read back as signed. JSON has no nan or infinity, so these
    // become strings. A float is written with the digits it needs, 0.1 and not its widened value,
    // and a VT_BOOL of 1 counts as true although COM's own true is -1. A null BSTR is empty text,
    // while a null object is NULL_TYPE.
    const ValueCase cases[] = {
        {"empty", _variant_t(), nullMarker, nullMarker, "<string>NULL_TYPE</string>"},
        {"null", withType(VT_NULL), nullMarker, nullMarker, "<string>NULL_TYPE</string>"},
        {"i2", _variant_t(int16_t(-5)), "-5", "-5", "<integer>-5</integer>"},
        {"i4", _variant_t(int32_t(-7), VT_I4), "-7", "-7", "<integer>-7</integer>"},
        {"int", _variant_t(int32_t(42)), "42", "42", "<integer>42</integer>"},
        {"ui2", _variant_t(uint16_t(65535)), "65535", "65535", "<integer>65535</integer>"},
        {"ui4", _variant_t(uint32_t(4000000000u), VT_UI4), "4000000000", "\"(UINT_TYPE)4000000000\"",
         "<integer>4000000000</integer>"},
        {"uint", _variant_t(uint32_t(7)), "7", "\"(UINT_TYPE)7\"", "<integer>7</integer>"},
        {"i8", _variant_t(-9000000000LL), "-9000000000", "-9000000000", "<integer>-9000000000</integer>"},
        {"ui8", _variant_t(18000000000000000000ULL), "18000000000000000000", "18000000000000000000",
         "<integer>18000000000000000000</integer>"},
        {"r4", _variant_t(0.1f), "0.1", "0.1", "<real>0.1</real>"},
        {"r8", _variant_t(3.14159265), "3.14159265", "3.14159265", "<real>3.14159265</real>"},
        {"r8 large", _variant_t(1e20), "1e+20", "1e+20", "<real>1e+20</real>"},
        {"r8 nan", _variant_t(std::nan("")), "\"nan\"", "\"nan\"", "<real>nan</real>"},
        {"r8 -inf", _variant_t(-std::numeric_limits<double>::infinity()), "\"-inf\"", "\"-inf\"", "<real>-inf</real>"},
        {"false", _variant_t(false), "false", "false", "<false/>"},
        {"true", _variant_t(true), "true", "true", "<true/>"},
        {"bool 1", _variant_t(int16_t(1), VT_BOOL), "true", "true", "<true/>"},
        {"text", _variant_t(L"a\"b\\c\nd&<"), "\"a&quot;b\\\\c\\nd&<\"", "\"(STRING_TYPE)a&quot;b\\\\c\\nd&<\"",
         "<string>a&quot;b\\c\nd&amp;&lt;</string>"},
        {"text to nul", _variant_t(std::wstring(L"ab\0cd", 5)), "\"ab\"", "\"(STRING_TYPE)ab\"", "<string>ab</string>"},
        {"null text", _variant_t(static_cast<const wchar_t*>(nullptr)), "\"\"", "\"(STRING_TYPE)\"",
         "<string></string>"},
        {"non-ascii", _variant_t(L"\u00e9\u4e2d\U0001F600"), "\"\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80\"",
         "\"(STRING_TYPE)\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80\"",
         "<string>\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80</string>"},
        {"i1", _variant_t('x'), "\"x\"", "\"(CHAR_TYPE)x\"", "<string>x</string>"},
        {"i1 quote", _variant_t('"'), "\"&quot;\"", "\"(CHAR_TYPE)&quot;\"", "<string>&quot;</string>"},
        {"ui1", _variant_t(static_cast<unsigned char>(0xE9)), "\"\xc3\xa9\"", "\"(UCHAR_TYPE)\xc3\xa9\"",
         "<string>\xc3\xa9</string>"},
        {"bytes", bytesValue({1, 2, 3}), "\"AQID\"", "\"(BINARY_TYPE)AQID\"", "<data>AQID</data>"},
        {"no bytes", bytesValue({}), "\"" + emptyBytes + "\"", "\"" + emptyBytes + "\"",
         "<string>" + emptyBytes + "</string>"},
        {"date", dateValue(kJan15At1030), "\"1358245800\"", "\"(DATE_TYPE)41289.4375\"",
         "<date>2013-01-15T10:30:00Z</date>"},
        {"null object", _variant_t(static_cast<IDispatch*>(nullptr)), nullMarker, nullMarker,
         "<string>NULL_TYPE</string>"},
    };
    for (const auto& c : cases) {
        // The container has a single member, so the expected documents need no separators and
        // differ only in the value.
        IOrvoParamsPtr params = makeParams({{L"v", c.value}});
        EXPECT_EQ(compact(params), "{\"v\":" + c.compact + "}") << c.what;
        EXPECT_EQ(indented(params), "\n{\n  \"v\":" + c.compact + "\n}\n\n") << c.what;
        EXPECT_EQ(typed(params), "\n{\n  \"v\":" + c.typed + "\n}\n\n") << c.what;
        EXPECT_EQ(plist(params), kPlistHead + "\n<dict>\n  <key>v</key>" + c.plist + "\n</dict>\n</plist>\n") << c.what;
    }
}

// The numbers in the markers are the VARIANT type in decimal. VT_ARRAY | VT_I4 is 8192 + 3 = 8195,
// and the by-reference byte array is 16384 + 8192 + 17 = 24593. Such values become a string, so
// the document stays valid and the type can still be found in it.
TEST_F(WriterTest, UnexpectedTypesBecomeMarkerStrings) {
    const std::pair<VARTYPE, std::string> cases[] = {
        {VT_VARIANT, "UNEXPECTED: VT_VARIANT TYPE"},
        {VT_UNKNOWN, "UNEXPECTED: VT_UNKNOWN TYPE (IUnknown*)"},
        {VT_PTR, "UNEXPECTED: VT_PTR TYPE"},
        {VT_SAFEARRAY, "UNEXPECTED: VT_SAFEARRAY TYPE"},
        {VT_CARRAY, "UNEXPECTED: VT_CARRAY TYPE"},
        {VT_USERDEFINED, "UNEXPECTED: VT_USERDEFINED TYPE"},
        {VT_LPSTR, "UNEXPECTED: VT_LPSTR TYPE"},
        {VT_LPWSTR, "UNEXPECTED: VT_LPWSTR TYPE"},
        {VT_BLOB, "UNEXPECTED: VT_BLOB TYPE"},
        {VT_STREAM, "UNEXPECTED: VT_STREAM/VT_VERSIONED_STREAM TYPE"},
        {VT_VERSIONED_STREAM, "UNEXPECTED: VT_STREAM/VT_VERSIONED_STREAM TYPE"},
        {VT_BLOB_OBJECT, "UNEXPECTED: VT_BLOB_OBJECT TYPE"},
        {VT_VECTOR, "UNEXPECTED: VT_VECTOR TYPE"},
        {VT_ARRAY, "UNEXPECTED: VT_ARRAY TYPE"},
        {VT_BYREF, "UNEXPECTED: VT_BYREF TYPE"},
        {VT_ARRAY | VT_I4, "UNEXPECTED: ARRAY_TYPE with id: <8195>"},
        {VT_ARRAY | VT_I1, "UNEXPECTED: VT_ARRAY with variant type: <8208> pointing to no idea what."},
        {VT_ARRAY | VT_BOOL, "UNEXPECTED: VT_ARRAY with variant type: <8203> pointing to no idea what."},
        {VT_ARRAY | VT_UI1 | VT_BYREF, "UNEXPECTED: VT_ARRAY with variant type: <24593> pointing to no idea what."},
        {VT_BYREF | VT_I4, "UNEXPECTED: VT_BYREF with variant type: <16387> pointing to no idea what."},
        {VT_CY, "UNEXPECTED: UNKNOWN_TYPE with variant type: <6>"},
        {VT_ERROR, "UNEXPECTED: UNKNOWN_TYPE with variant type: <10>"},
        {VT_VECTOR | VT_I4, "UNEXPECTED: UNKNOWN_TYPE with variant type: <4099>"},
    };
    for (const auto& [vt, marker] : cases) {
        VARIANT value;  // never cleared: the writer must not touch what such types would point at
        VariantInit(&value);
        value.vt = vt;
        value.byref = nullptr;
        FormatOutput compactOut;
        // The value writer is called directly, so the odd VARIANT does not have to be copied into
        // a container first.
        ComToFormat<CompactJSONFormat>::comToFormatValue(value, compactOut, 1);
        EXPECT_EQ(compactOut.text(), "\"" + marker + "\"") << vt;
        FormatOutput plistOut;
        ComToFormat<PlistFormat>::comToFormatValue(value, plistOut, 1);
        EXPECT_EQ(plistOut.text(), "<string>" + marker + "</string>") << vt;
    }
}

// The day counts from 1899-12-30, with the time of day as its fraction, so .4375 is 10:30.
struct DateCase {
    const char* zone;
    double day;
    std::string compact;
    std::string typed;
    std::string plist;
};

// The compact form takes the date as local time and writes Unix seconds, while the typed and plist
// forms ignore the zone.
TEST_F(WriterTest, DatesUnderTwoTimeZones) {
    const std::string unknown = "\"UNEXPECTED: VT_DATE UNKNOWN FORMAT\"";
    // In Berlin 10:30 in January is 09:30 UTC, so the second row is 3600 below the first. In July
    // the difference is 7200. Times before 1970 are written as -1, and this includes midnight of
    // 1970-01-01 in Berlin, which is still 1969 in UTC. Day 3000000 lies beyond the year 9999 and
    // gives the marker in each form.
    const DateCase cases[] = {
        {kUtcZone, kJan15At1030, "\"1358245800\"", "\"(DATE_TYPE)41289.4375\"", "<date>2013-01-15T10:30:00Z</date>"},
        {kBerlinZone, kJan15At1030, "\"1358242200\"", "\"(DATE_TYPE)41289.4375\"", "<date>2013-01-15T10:30:00Z</date>"},
        {kBerlinZone, 41470.4375, "\"1373877000\"", "\"(DATE_TYPE)41470.4375\"", "<date>2013-07-15T10:30:00Z</date>"},
        {kUtcZone, 25569.0, "\"0\"", "\"(DATE_TYPE)25569\"", "<date>1970-01-01T00:00:00Z</date>"},
        {kUtcZone, 10000.5, "\"-1\"", "\"(DATE_TYPE)10000.5\"", "<date>1927-05-18T12:00:00Z</date>"},
        {kBerlinZone, 25569.0, "\"-1\"", "\"(DATE_TYPE)25569\"", "<date>1970-01-01T00:00:00Z</date>"},
        {kUtcZone, 3e6, unknown, unknown, "<string>UNEXPECTED: VT_DATE UNKNOWN FORMAT</string>"},
    };
    for (const auto& c : cases) {
        // The guard lives for one round, so each case runs under its own zone.
        TimeZoneGuard zone(c.zone);
        IOrvoParamsPtr params = makeParams({{L"d", dateValue(c.day)}});
        EXPECT_EQ(compact(params), "{\"d\":" + c.compact + "}") << c.zone << " " << c.day;
        EXPECT_EQ(typed(params), "\n{\n  \"d\":" + c.typed + "\n}\n\n") << c.zone << " " << c.day;
        EXPECT_EQ(plist(params), kPlistHead + "\n<dict>\n  <key>d</key>" + c.plist + "\n</dict>\n</plist>\n");
    }
}

// Pins down the exact layout. List elements stand four blanks deeper than their brackets with an
// empty line between them, and an object inside a list starts after a line that holds only blanks.
TEST_F(WriterTest, IndentedAndTypedLayout) {
    IOrvoParamsPtr params = makeParams({
        {L"a", L"x"},
        {L"c", makeCollection({1, 2})},
        {L"o", makeParams({{L"n", 1}})},
        {L"l", makeCollection({makeParams({{L"x", 1}})})},
    });
    // The typed and indented forms share this part because it holds no text values. Only the first
    // member differs, by its (STRING_TYPE) prefix.
    const std::string body =
        "  \"c\":\n  [\n      1,\n\n      2\n  ],\n"
        "  \"o\":\n  {\n    \"n\":1\n  },\n"
        "  \"l\":\n  [\n      \n    {\n      \"x\":1\n    }\n  ]\n"
        "}\n";
    EXPECT_EQ(indented(params), "\n{\n  \"a\":\"x\",\n" + body + "\n");
    EXPECT_EQ(typed(params), "\n{\n  \"a\":\"(STRING_TYPE)x\",\n" + body + "\n");
    EXPECT_EQ(parametersToTypedJSONString(params), "\n{\n  \"a\":\"(STRING_TYPE)x\",\n" + body);
    EXPECT_EQ(typed(makeParams({{L"a", L"x"}, {L"n", 1}})), "\n{\n  \"a\":\"(STRING_TYPE)x\",\n  \"n\":1\n}\n\n");
}

TEST_F(WriterTest, PlistDocument) {
    // Berlin is set on purpose: the plist date must still read 10:30 with a Z, since this form
    // does not convert from local time.
    TimeZoneGuard zone(kBerlinZone);
    IOrvoParamsPtr params = makeParams({
        {L"a", L"x&y"},
        {L"k<&>", 1},
        {L"r", 1.5},
        {L"d", dateValue(kJan15At1030)},
        {L"b", bytesValue({1, 2, 3})},
        {L"l", makeCollection({1, L"s"})},
        {L"o", makeParams({{L"k", false}})},
    });
    EXPECT_EQ(plist(params), kPlistHead +
                                 "\n<dict>\n"
                                 "  <key>a</key><string>x&amp;y</string>\n"
                                 "  <key>k&lt;&amp;&gt;</key><integer>1</integer>\n"
                                 "  <key>r</key><real>1.5</real>\n"
                                 "  <key>d</key><date>2013-01-15T10:30:00Z</date>\n"
                                 "  <key>b</key><data>AQID</data>\n"
                                 "  <key>l</key>\n  <array>\n      <integer>1</integer>\n\n      <string>s</string>\n"
                                 "  </array>\n"
                                 "  <key>o</key>\n  <dict>\n    <key>k</key><false/>\n  </dict>\n"
                                 "</dict>\n</plist>\n");
}

// Lines below the 32nd level keep the 32nd level's indentation in every indented form: a deeply nested
// container costs no more than its size in blanks per line.
TEST_F(WriterTest, IndentationStopsGrowingBelowTheThirtySecondLevel) {
    // Collects the number of leading blanks per line. Unindented lines and lines that are empty or
    // all blanks are skipped, which leaves out the outermost brackets.
    const auto indents = [](const std::string& text) {
        std::vector<size_t> found;
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);) {
            const size_t blanks = line.find_first_not_of(' ');
            if (blanks != 0 && blanks != std::string::npos) found.push_back(blanks);
        }
        return found;
    };
    // Each level adds two blanks up to level 32, so 64 is the largest indentation.
    const auto atLevel = [](int level) { return 2 * static_cast<size_t>(std::min(level, 32)); };
    // At depth 31 the innermost member stands on level 32 and just reaches the limit; at depth 32
    // it would be on level 33 and must stay at 64.
    for (const int depth : {30, 31, 32, 40}) {
        IOrvoParamsPtr params = makeParams({{L"n", 1}});
        // Wraps from the inside out, so the member n ends up in the deepest container.
        for (int k = 0; k < depth; ++k) params = makeParams({{L"x", params}});
        // Each nested container's key line and opening line at its level, the innermost member one deeper,
        // then the closing lines back out.
        std::vector<size_t> expected;
        // Together with the closing lines this makes three entries per level and one for the
        // innermost member, so depth 30 expects 91 entries.
        for (int level = 1; level <= depth; ++level) expected.insert(expected.end(), 2, atLevel(level));
        expected.push_back(atLevel(depth + 1));
        for (int level = depth; level >= 1; --level) expected.push_back(atLevel(level));
        EXPECT_EQ(indents(indented(params)), expected) << depth;
        EXPECT_EQ(indents(typed(params)), expected) << depth;
        EXPECT_EQ(indents(plist(params)), expected) << depth;
    }
}

TEST_F(WriterTest, JsonFormsStayValidWhateverTheTextsAndNames) {
    std::wstring controls;
    // NUL is left out because a written text ends at its first NUL.
    for (wchar_t c = 1; c < 0x20; ++c) controls += c;
    IOrvoParamsPtr params = makeParams({
        {L"q\"uote", L"say \"hi\""},
        {L"back\\slash", L"C:\\dir\\"},
        {L"ctl\n", controls},
        {L"nested", makeCollection({makeParams({{L"\"", L"\\\""}})})},
    });
    for (const std::string& text : {compact(params), indented(params), typed(params)}) {
        ASSERT_TRUE(isJson(text)) << text;
    }
    // Parsing only proves the syntax, so the decoded members are checked too. A name comes back
    // exactly, while a value keeps &quot;, which is no JSON escape and is left for the reader of
    // the text to undo.
    rapidjson::Document document;
    const std::string text = compact(params);
    document.Parse(text.c_str());
    auto it = document.MemberBegin();
    EXPECT_STREQ(it->name.GetString(), "q\"uote");
    EXPECT_STREQ(it->value.GetString(), "say &quot;hi&quot;");
    ++it;
    EXPECT_STREQ(it->name.GetString(), "back\\slash");
    EXPECT_STREQ(it->value.GetString(), "C:\\dir\\");
}

// The key and string texts of a plist document's root dict, in order, as an XML reader decodes them;
// empty when the document is not well-formed XML.
std::vector<std::string> plistTexts(const std::string& document) {
    std::vector<std::string> texts;
    // The parser is not told to recover, so malformed input gives a null document. XML_PARSE_NONET
    // forbids network access, which matters because the document names an external DTD.
    std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> doc(
        xmlReadMemory(document.data(), static_cast<int>(document.size()), "plist.xml", "UTF-8",
                      XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING),
        xmlFreeDoc);
    if (!doc) return texts;
    // The root element is plist, and its first child element is the dict whose children are read
    // below.
    xmlNode* dict = xmlFirstElementChild(xmlDocGetRootElement(doc.get()));
    for (xmlNode* node = dict ? xmlFirstElementChild(dict) : nullptr; node; node = xmlNextElementSibling(node)) {
        // xmlNodeGetContent returns a copy with references already decoded, and the caller has to
        // release it with xmlFree.
        std::unique_ptr<xmlChar, decltype(xmlFree)> content(xmlNodeGetContent(node), xmlFree);
        texts.emplace_back(reinterpret_cast<const char*>(content.get()));
    }
    return texts;
}

TEST_F(WriterTest, PlistIsWellFormedXmlWhateverTheTextsAndNames) {
    // Every ASCII character but the carriage return (which XML readers turn into a line feed), and the
    // two non-characters that XML cannot carry either.
    std::wstring hostile;
    for (wchar_t c = 1; c < 0x80; ++c) {
        if (c != L'\r') hostile += c;
    }
    hostile += L"\uFFFE\uFFFF\u00e9";
    std::wstring readable;
    // Builds what the XML reader should see: tab, line feed and everything from 0x20 up to 0xFFFD
    // stay, and the rest turns into U+FFFD.
    for (wchar_t c : hostile) {
        const bool allowed = c >= 0x20 ? c < 0xFFFE : c == L'\t' || c == L'\n';
        readable += allowed ? c : L'\uFFFD';
    }
    // The hostile text serves as a name and as a value, and the single character 0x01 shows that
    // the VT_I1 path makes the same replacement.
    IOrvoParamsPtr params = makeParams({{L"k" + hostile, hostile}, {L"c", _variant_t('\x01')}});
    const std::vector<std::string> expected = {toUtf8(L"k" + readable), toUtf8(readable), "c", "\xef\xbf\xbd"};
    EXPECT_EQ(plistTexts(plist(params)), expected);
}

// Both objects are reported in the trace, but the document tells them apart: an object with
// neither interface gets a marker, and a null pointer gets NULL_TYPE. The trace lines follow the
// order of the members.
TEST_F(WriterTest, DispatchOfNoKnownInterfaceWritesAMarkerAndLogs) {
    quillon_test::TraceCapture trace(cctrace::Level::Error);
    // The smart pointer holds a reference of its own, so the object outlives the container built
    // from it.
    auto foreign = qcom::makeObject<ForeignObject>();
    IOrvoParamsPtr params = makeParams({
        {L"foreign", _variant_t(static_cast<IDispatch*>(foreign.GetInterfacePtr()))},
        {L"none", _variant_t(static_cast<IDispatch*>(nullptr))},
    });
    const std::string text = compact(params);
    EXPECT_EQ(text,
              R"x({"foreign":"UNEXPECTED: VT_DISPATCH TYPE (neither params nor collection)","none":"NULL_TYPE"})x");
    EXPECT_EQ(trace.texts(),
              (std::vector<std::string>{"Fatal error: Unknown GUID found: it's neither params nor collection.",
                                        "IDispatch* disp == NULL!"}));
}

// The container ends at the failing b, so c is missing, but its bracket is closed and no comma is
// left hanging. The outer container then carries on with z as if nothing had happened.
TEST_F(WriterTest, StandardExceptionEndsOnlyItsOwnBodyAndKeepsItWellFormed) {
    quillon_test::TraceCapture trace(cctrace::Level::Error);
    auto throwing = qcom::makeObject<ThrowingParams>();
    IOrvoParamsPtr inner(static_cast<IOrvoParams*>(throwing.GetInterfacePtr()));
    EXPECT_EQ(compact(inner), R"({"a":1})");
    IOrvoParamsPtr outer = makeParams({{L"inner", _variant_t(inner)}, {L"z", 2}});
    EXPECT_EQ(compact(outer), R"({"inner":{"a":1},"z":2})");
    EXPECT_EQ(indented(outer), "\n{\n  \"inner\":\n  {\n    \"a\":1\n  },\n  \"z\":2\n}\n\n");
    EXPECT_TRUE(trace.contains("Unknown exception: std::runtime_error: boom"));
}

TEST_F(WriterTest, ComponentFailureTravelsAndKeepsWhatWasWritten) {
    // The second GetItem call is the one that fails, so a is written and b is not.
    orvoaut::failCall("orvoaut.OrvoParams", "GetItem", 2, E_FAIL, L"broken");
    IOrvoParamsPtr params = makeParams({{L"a", 1}, {L"b", 2}});
    std::ostringstream out;
    try {
        parametersToJSON(out, params);
        FAIL() << "no COM error";
    } catch (const _com_error& error) {
        EXPECT_EQ(error.Error(), E_FAIL);
    }
    // The comma was written before b was read. Unlike a standard exception, a COM error leaves the
    // text unfinished but still delivers what was written so far.
    EXPECT_EQ(out.str(), "{\"a\":1,");

    orvoaut::failCall("orvoaut.OrvoCollection", "GetCount", 1, E_FAIL);
    // Only the errors matter for this stream, so both failing calls may share it.
    std::ostringstream list;
    EXPECT_THROW(collectionToJSON(list, makeCollection({1})), _com_error);
    try {
        collectionToJSON(list, nullptr);
        FAIL() << "no COM error";
    } catch (const _com_error& error) {
        EXPECT_EQ(error.Error(), E_POINTER);
    }
}

TEST_F(WriterTest, LargeDocumentsReachTheStreamWholeAndInOrder) {
    // Large enough that completed members are handed to the stream before the document ends.
    IOrvoParamsPtr params = makeParams();
    std::string expected = "{";
    for (int i = 0; i < 3000; ++i) {
        const std::wstring name = L"item" + std::to_wstring(i);
        // The quotation marks make each text grow while it is escaped, and the number in each name
        // reveals any lost or swapped piece.
        params->PutItem(name, makeParams({{L"text", L"a \"quoted\" value for " + name}, {L"n", i}}));
        if (i > 0) expected += ",";
        expected += "\"item" + std::to_string(i) + "\":{\"text\":\"a &quot;quoted&quot; value for item" +
                    std::to_string(i) + "\",\"n\":" + std::to_string(i) + "}";
    }
    expected += "}";
    EXPECT_EQ(compact(params), expected);

    // A failure near the end leaves everything before it in the stream.
    orvoaut::failCall("orvoaut.OrvoParams", "GetItem", 2 * 2900 + 1, E_FAIL);
    std::ostringstream out;
    EXPECT_THROW(parametersToJSON(out, params), _com_error);
    // More than 64 KiB must have arrived in spite of the error.
    EXPECT_GT(out.str().size(), 64u * 1024);
    // Compares with the expected text cut to the same length, so the test fixes the content and
    // order but not the exact place where writing stopped.
    EXPECT_EQ(out.str(), expected.substr(0, out.str().size()));
}

// The result is an array with one object per section, whose single member maps the section name to
// its content. The name follows the escaping of JSON names, so the quote in Sec"tion becomes a
// backslash escape and not &quot;.
TEST_F(WriterTest, SectionDescriptorsListEachSectionWithItsContent) {
    IOrvoSettingsStoragePtr storage = orvoaut::newSettingsStorage();
    std::ostringstream none;
    sectionDescriptorsToJSON(none, storage);
    EXPECT_EQ(none.str(), "[]");

    storage->CreateSection(L"TQUMDM_PRODUCT", L"1.0", L".MainSection");
    storage->Replace(L"TQUMDM_PRODUCT", L"1.0", L".MainSection", makeParams({{L"TQPRSS_Mnd", false}}));
    storage->CreateSection(L"TQMOBILE", L"9.1.0.0", L"Sec\"tion");
    storage->Replace(L"TQMOBILE", L"9.1.0.0", L"Sec\"tion", makeParams({{L"x", 1}, {L"s", L"v"}}));
    quillon_test::TraceCapture trace;
    std::ostringstream out;
    // Text already in the stream must remain in front of the result.
    out << "before:";
    sectionDescriptorsToJSON(out, storage);
    EXPECT_EQ(out.str(), R"(before:[{".MainSection":{"TQPRSS_Mnd":false}},{"Sec\"tion":{"x":1,"s":"v"}}])");
    EXPECT_TRUE(trace.contains("Collection of SectionDescrs: <[{\"PRODUCT\":"));

    // The first section is read before the second one fails, yet the stream stays empty. This
    // function writes all or nothing, in contrast to parametersToJSON, which keeps its partial
    // output.
    orvoaut::failCall("orvoaut.OrvoSettingsStorage", "Read", 2, E_FAIL);
    std::ostringstream failed;
    EXPECT_THROW(sectionDescriptorsToJSON(failed, storage), _com_error);
    EXPECT_EQ(failed.str(), "");
    EXPECT_THROW(sectionDescriptorsToJSON(failed, nullptr), _com_error);
}

// A name containing "password" in any of these spellings hides the texts below it, through lists
// and nested objects. The member after shows that the hiding ends with that container.
TEST_F(WriterTest, TextsAreTracedExceptPasswords) {
    quillon_test::TraceCapture trace;
    IOrvoParamsPtr params = makeParams({
        {L"name", L"a\"b"},
        {L"UserPassword", L"s3cret"},
        {L"WifiPasswords", makeCollection({L"s3cret-in-list", makeParams({{L"ssid", L"s3cret-in-object"}})})},
        {L"ADMIN_PASSWORD", makeParams({{L"value", L"s3cret-nested"}})},
        {L"after", L"shown"},
    });
    // All three forms run under the one capture, so the search for the secret at the end covers
    // the lines of each of them.
    for (const std::string& text : {compact(params), typed(params), plist(params)}) EXPECT_NE(text, "");
    // The trace shows the text in its escaped form.
    EXPECT_TRUE(trace.contains("Com to format string dump: <a&quot;b>"));
    EXPECT_TRUE(trace.contains("Com to format string dump: <<hidden>>"));
    EXPECT_TRUE(trace.contains("Com to format string dump: <shown>"));
    EXPECT_FALSE(trace.contains("s3cret")) << trace.joined();
}

}  // namespace
}  // namespace bvclient
