/*
 * Exercises the conversion of JSON text into COM values, in which objects become params
 * containers, arrays become collections and scalars become plain VARIANTs. A test hands a literal
 * to one of the conversion functions and inspects the result through paramsOf, namesOf or item.
 * String values may start with an upper-case type prefix that picks the VARIANT type, and many
 * cases pin down what happens when the prefix does not fit its content. The failure tests arm a
 * fault in orvoaut before converting and then count live objects, while the trace tests need a
 * TraceCapture in scope during the conversion.
 */
#include "convert/BVComFromStrings.h"

#include <gtest/gtest.h>

#include <boost/exception/get_error_info.hpp>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "ComFixtures.h"
#include "frame/Error.h"
#include "platform/com/ByteArray.h"
#include "platform/com/EnumVariant.h"
#include "tests/support/TraceCapture.h"

namespace bvclient {
namespace {

using namespace bvclient_test;

// The checks are EXPECT and not ASSERT because a gtest ASSERT returns void and this helper returns
// a value. After a mismatch the caller may therefore receive a null pointer.
IOrvoParamsPtr paramsOf(const _variant_t& value) {
    EXPECT_EQ(value.vt, VT_DISPATCH);
    IOrvoParamsPtr params(value);
    EXPECT_TRUE(params != nullptr);
    return params;
}

// Names come out in the order of the container's enumerator, so comparing the vector checks the
// order as well as the set of names.
std::vector<std::wstring> namesOf(IOrvoParams* params) {
    std::vector<std::wstring> names;
    IEnumVARIANTPtr enumerator(params->Get_NewEnum());
    _variant_t name;
    ULONG fetched = 0;
    // Next returns S_OK only when it delivered the one element asked for, so the end of the
    // enumeration stops the loop.
    while (enumerator->Next(1, &name, &fetched) == S_OK) {
        names.push_back(name.bstrVal);
        // Next overwrites its output without releasing what was there, so the BSTR of the last
        // name must be freed before the next round.
        name.Clear();
    }
    return names;
}

// The temporary pointer from paramsOf keeps the container alive until GetItem has returned its
// value.
_variant_t item(const std::string& json, const wchar_t* name) { return paramsOf(comFromString(json))->GetItem(name); }

_variant_t text(const wchar_t* value) { return _variant_t(value); }

// The json text is pasted in unquoted, so a string case has to bring its own quotation marks.
struct ScalarCase {
    const char* json;  // the value of member "v"
    _variant_t expected;
};

class ReaderTest : public ComTest {};

// Integers take the first type that holds them: 5 is an int, 4294967301 a signed and
// 18000000000000000000 an unsigned 64-bit value, while 1e3 stays a double. One prefix is consumed
// at most, so (STRING_TYPE)(DATE_TYPE)x leaves (DATE_TYPE)x. An unsigned or character prefix whose
// content does not fit, such as 4294967296 or xy, leaves the whole text as it was, and a
// lower-case prefix counts as text. A calendar date is expected as its whole day, while a numeric
// date keeps its fraction.
TEST_F(ReaderTest, ScalarsAndTypeNames) {
    _variant_t noBytes = qcom::makeByteArray(nullptr, 0);
    const ScalarCase cases[] = {
        {"true", _variant_t(true)},
        {"false", _variant_t(false)},
        {"5", _variant_t(int32_t(5))},
        {"-2147483648", _variant_t(int32_t(-2147483647 - 1))},
        {"4294967301", _variant_t(4294967301LL)},
        {"-9000000000", _variant_t(-9000000000LL)},
        {"18000000000000000000", _variant_t(18000000000000000000ULL)},
        {"1.5", _variant_t(1.5)},
        {"0.1", _variant_t(0.1)},
        {"1e3", _variant_t(1000.0)},
        {"null", text(L"NULL_TYPE")},
        {"\"plain\"", text(L"plain")},
        {"\"a&quot;b&quot;\"", text(L"a\"b\"")},
        {"\"\\u00e9\\ud83d\\ude00\"", text(L"\u00e9\U0001F600")},
        {"\"(STRING_TYPE)(DATE_TYPE)x\"", text(L"(DATE_TYPE)x")},
        {"\"(STRING_TYPE)&quot;\"", text(L"\"")},
        {"\"(DATE_TYPE)2013-01-15 10:30:00\"", _variant_t(41289.0, VT_DATE)},
        {"\"(DATE_TYPE)2013-10-11T12:00:00Z\"", _variant_t(41558.0, VT_DATE)},
        {"\"(DATE_TYPE)1960-01-01 12:00:00\"", _variant_t(21916.0, VT_DATE)},
        {"\"(DATE_TYPE)1899-12-29 06:00:00\"", _variant_t(-1.0, VT_DATE)},
        {"\"(DATE_TYPE)41289\"", _variant_t(41289.0, VT_DATE)},
        {"\"(DATE_TYPE)41289.4375\"", _variant_t(41289.4375, VT_DATE)},
        {"\"(DATE_TYPE)1358245800\"", _variant_t(1358245800.0, VT_DATE)},
        {"\"(BINARY_TYPE)AQID\"", qcom::makeByteArray(std::vector<uint8_t>{1, 2, 3})},
        {"\"(BINARY_TYPE)\"", noBytes},
        {"\"(UINT_TYPE)4000000000\"", _variant_t(uint32_t(4000000000u), VT_UI4)},
        {"\"(UINT_TYPE)4294967296\"", text(L"(UINT_TYPE)4294967296")},
        {"\"(UINT_TYPE)-1\"", text(L"(UINT_TYPE)-1")},
        {"\"(CHAR_TYPE)x\"", _variant_t('x')},
        {"\"(CHAR_TYPE)&quot;\"", _variant_t('"')},
        {"\"(UCHAR_TYPE)\\u00e9\"", _variant_t(static_cast<unsigned char>(0xE9))},
        {"\"(CHAR_TYPE)xy\"", text(L"(CHAR_TYPE)xy")},
        {"\"(CHAR_TYPE)\\u0100\"", text(L"(CHAR_TYPE)\u0100")},
        {"\"(date_type)1\"", text(L"(date_type)1")},
    };
    for (const auto& c : cases) {
        const std::string json = std::string("{\"v\":") + c.json + "}";
        const _variant_t value = item(json, L"v");
        // The type is asserted first because the comparisons below read the VARIANT member that
        // the type selects.
        ASSERT_EQ(value.vt, c.expected.vt) << json;
        if (value.vt == (VT_ARRAY | VT_UI1)) {
            EXPECT_EQ(qcom::readByteArray(value), qcom::readByteArray(c.expected)) << json;
            LONG lower = 0;
            // The byte array is expected to be one-based. Since lower starts at 0, a failed call
            // would fail the check too.
            SafeArrayGetLBound(value.parray, 1, &lower);
            EXPECT_EQ(lower, 1);
        } else {
            EXPECT_TRUE(value == c.expected) << json;
        }
    }
}

// An integer member arrives as VT_INT, which is a different tag from VT_I4. Nested levels follow
// the same rules, down to the zero-based items of the collection in o.
TEST_F(ReaderTest, MembersKeepDocumentOrderAndTypes) {
    IOrvoParamsPtr params = paramsOf(comFromString(R"({"TQPRSS_Mnd":true,"TQPRSS_Val":5,"o":{"a":[1,"x"]}})"));
    EXPECT_EQ(namesOf(params), (std::vector<std::wstring>{L"TQPRSS_Mnd", L"TQPRSS_Val", L"o"}));
    EXPECT_TRUE(params->GetItem(L"TQPRSS_Mnd") == _variant_t(true));
    EXPECT_EQ(params->GetItem(L"TQPRSS_Val").vt, VT_INT);
    IOrvoParamsPtr nested(params->GetItem(L"o"));
    IOrvoCollectionPtr list(nested->GetItem(L"a"));
    ASSERT_EQ(list->GetCount(), 2);
    EXPECT_TRUE(list->GetItem(0) == _variant_t(int32_t(1)));
    EXPECT_TRUE(list->GetItem(1) == text(L"x"));

    // A repeated name is put again: the container replaces the value in its place.
    IOrvoParamsPtr repeated = paramsOf(comFromString(R"({"a":1,"b":2,"a":3})"));
    EXPECT_EQ(namesOf(repeated), (std::vector<std::wstring>{L"a", L"b"}));
    EXPECT_TRUE(repeated->GetItem(L"a") == _variant_t(int32_t(3)));
}

TEST_F(ReaderTest, TypeStringCastsTheObjectsOwnScalarsToText) {
    IOrvoParamsPtr params = paramsOf(comFromString(
        R"({"_type":"string","a":true,"b":12,"c":1.5,"d":0.1,"e":false,"TQPRSS_Mnd":false,"n":{"x":true,"y":3}})"));
    EXPECT_TRUE(params->GetItem(L"a") == text(L"1"));
    EXPECT_TRUE(params->GetItem(L"b") == text(L"12"));
    EXPECT_TRUE(params->GetItem(L"c") == text(L"1.5"));
    EXPECT_TRUE(params->GetItem(L"d") == text(L"0.10000000000000001"));
    EXPECT_TRUE(params->GetItem(L"e") == text(L"0"));
    EXPECT_TRUE(params->GetItem(L"TQPRSS_Mnd") == _variant_t(false));
    EXPECT_TRUE(params->GetItem(L"_type") == text(L"string"));
    IOrvoParamsPtr nested(params->GetItem(L"n"));
    EXPECT_TRUE(nested->GetItem(L"x") == _variant_t(true));
    EXPECT_TRUE(nested->GetItem(L"y") == _variant_t(int32_t(3)));

    // A _type with another text is accepted and casts nothing.
    IOrvoParamsPtr other = paramsOf(comFromString(R"({"_type":"number","a":true})"));
    EXPECT_TRUE(other->GetItem(L"a") == _variant_t(true));
}

TEST_F(ReaderTest, RootsAndCollections) {
    _variant_t array = comFromString("[1,{\"a\":2}]");
    ASSERT_EQ(array.vt, VT_DISPATCH);
    IOrvoCollectionPtr collection(array);
    ASSERT_TRUE(collection != nullptr);
    EXPECT_EQ(collection->GetCount(), 2);
    // Asking an object for an interface it lacks gives null and does not raise, which lets a
    // caller tell an array root from an object root.
    EXPECT_TRUE(IOrvoParamsPtr(array) == nullptr);

    // Type prefixes work on the elements of a list as they do on the members of an object.
    IOrvoCollectionPtr fromList(collectionFromString(R"(["(BINARY_TYPE)AQID", "s"])"));
    ASSERT_EQ(fromList->GetCount(), 2);
    EXPECT_EQ(fromList->GetItem(0).vt, VT_ARRAY | VT_UI1);
    // A scalar root comes back bare, with no container around it.
    EXPECT_TRUE(comFromString("7") == _variant_t(int32_t(7)));
    const _variant_t wide = ComFromStringCreator<0, 0>::getCom(std::wstring(L"{\"k\":\"\u00e9\"}"));
    EXPECT_TRUE(IOrvoParamsPtr(wide)->GetItem(L"k") == text(L"\u00e9"));
}

// An exception not derived from std::exception passes through. The "no error" result makes a
// missing exception show up as a text mismatch.
std::string errorText(const std::function<void()>& run) {
    try {
        run();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no error";
}

TEST_F(ReaderTest, TextThatDoesNotParseRaisesInsteadOfGivingAnEmptyContainer) {
    // The inputs are empty text, an unclosed object, a text that is no JSON, a trailing comma and
    // extra text after a complete root.
    for (const std::string bad : {"", "{", "not json", "{\"a\":1,}", "{\"a\":1} x"}) {
        EXPECT_THROW(comFromString(bad), JsonParseError) << bad;
        EXPECT_THROW(collectionFromString(bad), JsonParseError) << bad;
        EXPECT_THROW(comFromStringTraced(bad), JsonParseError) << bad;
    }
    // Some of these texts fail only after a member has been read, so the count shows that no
    // half-built container survives.
    EXPECT_EQ(orvoaut::liveObjects("orvoaut.OrvoParams"), 0);
}

// The messages give the type found and then the type wanted: an object in place of an array reads
// "0 not 1", and a number as _type reads "4 not 2". Unlike an unfit number or character, a date
// that cannot be read raises and does not fall back to text.
TEST_F(ReaderTest, LibraryAndNumberErrorsLeaveTheReader) {
    EXPECT_EQ(errorText([] { collectionFromString("{}"); }), "value type is 0 not 1");
    EXPECT_EQ(errorText([] { comFromString(R"({"a":{"_type":5}})"); }), "value type is 4 not 2");
    EXPECT_THROW(comFromString(R"({"d":"(DATE_TYPE)soon"})"), std::invalid_argument);
    EXPECT_THROW(comFromString(R"({"d":"(DATE_TYPE)99999999999"})"), std::out_of_range);
    EXPECT_EQ(orvoaut::liveObjects("orvoaut.OrvoParams"), 0);
}

// The outer params object is created before the list inside it, so the injected failure hits a
// half-built result. The error must carry both the failing expression and the component's
// description.
TEST_F(ReaderTest, FailedCreationRaisesInternalServerErrorNamingTheExpression) {
    orvoaut::failCreation(L"orvoaut.OrvoCollection", E_OUTOFMEMORY, L"no room", 1184);
    quillon_test::TraceCapture trace;
    try {
        comFromString(R"({"a":[1]})");
        FAIL() << "no error";
    } catch (const cgictl::Error::InternalServerError& error) {
        const std::string* expression = boost::get_error_info<cgictl::Error::errinfo_ComExpression>(error);
        // get_error_info gives null when the exception carries no such information, hence the
        // assertion before the pointer is used.
        ASSERT_NE(expression, nullptr);
        EXPECT_EQ(*expression, "arrayObject.CreateInstance(\"orvoaut.OrvoCollection\")");
        const std::string* description = boost::get_error_info<cgictl::Error::errinfo_ComDescription>(error);
        ASSERT_NE(description, nullptr);
        EXPECT_EQ(*description, "no room");
    }
    EXPECT_TRUE(trace.contains("COM Interface: subObject.CreateInstance(\"orvoaut.OrvoParams\")"));
    EXPECT_TRUE(trace.contains("Failed hr."));
    // The outer container existed when the list failed, so unwinding has to release it.
    EXPECT_EQ(orvoaut::liveObjects("orvoaut.OrvoParams"), 0);

    // A failing call on an existing object leaves as _com_error, unlike a failing creation.
    orvoaut::failCall("orvoaut.OrvoParams", "PutItem", 1, E_FAIL);
    EXPECT_THROW(comFromString(R"({"a":1})"), _com_error);
}

TEST_F(ReaderTest, TracedInstanceTracesEveryStepAndTheSilentOneNone) {
    // The four secrets share the beginning s3cret and sit directly under a password name, in a
    // list, in an object in that list and in a nested object, so one search covers them.
    const std::string json =
        R"({"_type":"string","n":1,"UserPassword":"(STRING_TYPE)s3cret","l":[true],)"
        R"("WifiPasswords":["s3cret-in-list",{"ssid":"s3cret-in-object"}],"AdminPassword":{"v":"s3cret-nested"}})";
    {
        // The inner block ends this capture before the next one starts, so the silent run is
        // judged on its own lines.
        quillon_test::TraceCapture trace;
        comFromString(json);
        EXPECT_FALSE(trace.contains("Processing"));
    }
    quillon_test::TraceCapture trace;
    IOrvoParamsPtr params = paramsOf(comFromStringTraced(json));
    EXPECT_TRUE(params->GetItem(L"UserPassword") == text(L"s3cret"));
    // The fragments that begin with a bracket also fix the indentation: one blank before the
    // value, three before the object, five before a field and seven before the field's value. The
    // wording is matched exactly as it is spelled in the trace.
    for (const char* line : {"] Processing json value.", "]   Processing json object with 6 fields.",
                             "]     Found _type cpecified for explicit input json parameters casting",
                             "]     It says we need explicit cast to string.", "]     Processing field with name n...",
                             "]       Processed value: int: 1", "]     Processed field with name n.",
                             "Processing json array with 1 elements.", "Array have been created.",
                             "Processing 0th element...", "Processed value: bool: 1", "Processing string <<hidden>>"}) {
        EXPECT_TRUE(trace.contains(line)) << line << "\n" << trace.joined();
    }
    EXPECT_FALSE(trace.contains("s3cret"));
}

// The byte count may be traced, but neither the decoded bytes nor their Base64 text may appear.
TEST_F(ReaderTest, BinaryContentStaysOutOfTheTrace) {
    quillon_test::TraceCapture trace;
    comFromString(R"({"cert":"(BINARY_TYPE)c2VjcmV0"})");
    EXPECT_TRUE(trace.contains("B64 to byte seq size: 6, content: <hidden>"));
    EXPECT_FALSE(trace.contains("secret"));
    EXPECT_FALSE(trace.contains("c2VjcmV0"));
}

}  // namespace
}  // namespace bvclient
