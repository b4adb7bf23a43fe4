/*
 * Pins down how BVParam turns a VARIANT into its text and how it renders itself as a JSON member.
 * The first tests go through SetValue with a value and a locked flag, and check the resulting
 * text, the time zone effects and the HRESULT of failed conversions. The JSON tests mostly fill
 * the fields directly with make, then render with json in policy mode or outside it and compare
 * the exact text, for which member supplies the outer object. Small helpers build VARIANTs of a
 * fixed type, because the conversion depends on it.
 */
#include "records/BVParam.h"

#include "platform/com/SafeArray.h"
#include "platform/com/VariantT.h"
#include "records/FormattedJsonWriter.h"
#include "tests/support/TimeZoneGuard.h"
#include "tests/support/TraceCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>

namespace {

using quillon_test::kBerlinZone;
using quillon_test::kUtcZone;
using quillon_test::TimeZoneGuard;

_variant_t i4(int32_t v) { return _variant_t(v, VT_I4); }
_variant_t ui4(uint32_t v) { return _variant_t(v, VT_UI4); }
_variant_t date(double v) { return _variant_t(v, VT_DATE); }
// The cast picks the constructor for wide text, so the value is a string without characters rather
// than an empty VARIANT.
_variant_t nullBstr() { return _variant_t(static_cast<const wchar_t*>(nullptr)); }

// A one-dimensional byte array owned by the returned VARIANT.
_variant_t bytes(LONG lowerBound, std::initializer_list<BYTE> values) {
    // SafeArrayPutElement takes the array's own index, which starts at the lower bound. That is
    // why i starts there and not at 0: bytes(1, {10, 255}) stores 10 at index 1 and 255 at index
    // 2.
    SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, lowerBound, static_cast<ULONG>(values.size()));
    LONG i = lowerBound;
    for (BYTE b : values) {
        SafeArrayPutElement(array, &i, &b);
        ++i;
    }
    _variant_t v;
    // The type has to match parray, since clearing the VARIANT goes by vt to find out that there
    // is an array to destroy.
    v.vt = VT_ARRAY | VT_UI1;
    v.parray = array;
    return v;
}

// The zone is switched for the length of the call, because dates are read as local time. The text
// starts as "previous", so a case that expects this word proves that SetValue left the text alone.
std::wstring textAfterSet(int32_t type, const VARIANT& value, const char* zone = kUtcZone) {
    TimeZoneGuard tz(zone);
    BVParam p(type, false);
    p.text = L"previous";
    p.SetValue(value, _variant_t(false));
    return p.text;
}

TEST(BVParam, FreshTextsByType) {
    for (int32_t type = 0; type <= 14; ++type) {
        const BVParam p(type, true);
        // Types 1, 2 and 7 start at "-1", type 5 starts at "1", and the other codes up to 14 start
        // with no text.
        const std::wstring expected = (type == 1 || type == 2 || type == 7) ? L"-1" : type == 5 ? L"1" : L"";
        EXPECT_EQ(p.text, expected) << type;
        EXPECT_FALSE(p.locked);
        EXPECT_TRUE(p.policyValue);
    }
    const BVParam d;
    EXPECT_EQ(d.type, BVParam::kString);
    EXPECT_EQ(d.text, L"");
    EXPECT_FALSE(d.policyValue);
}

// The value is a function, so each VARIANT is built when its case runs. It is built before
// textAfterSet switches the zone, so it must not depend on the zone itself.
struct ConversionCase {
    const char* what;
    int32_t type;
    std::function<_variant_t()> value;
    std::wstring text;
    const char* zone = kUtcZone;
};

TEST(BVParam, ConversionTable) {
    // Day 25569 is 1970-01-01, and a day has 86400 seconds. For 44013.5 that is 18444.5 days or
    // 1593604800 seconds in UTC; Berlin summer time takes off 7200 and gives 1593597600, while
    // winter time takes off 3600. Fractions round to the nearest second. A moment before the epoch
    // gives "-1" whatever its distance: local midnight of that day in Berlin is 3600 seconds early
    // and still gives "-1". Day 51136 gives 2208985200, which is beyond a signed 32-bit number but
    // is printed unsigned.
    const ConversionCase cases[] = {
        {"string from text", 0, [] { return _variant_t(L"h\xe9llo"); }, L"h\xe9llo"},
        {"string from number", 0, [] { return i4(-42); }, L"-42"},
        {"string from empty", 0, [] { return _variant_t(); }, L""},
        {"string from null BSTR", 0, nullBstr, L""},
        {"int", 1, [] { return i4(123456); }, L"123456"},
        {"int all bits", 1, [] { return ui4(4294967295u); }, L"-1"},
        {"int from text", 1, [] { return _variant_t(L"17"); }, L"17"},
        {"date epoch UTC", 2, [] { return date(25569.0); }, L"0"},
        {"date rounds down", 2, [] { return date(25569.0 + 0.4 / 86400); }, L"0"},
        {"date rounds up", 2, [] { return date(25569.0 + 0.6 / 86400); }, L"1"},
        {"date as a plain number", 2, [] { return _variant_t(44013.5); }, L"1593604800"},
        {"date summer time", 2, [] { return date(44013.5); }, L"1593597600", kBerlinZone},
        {"date winter time", 2, [] { return date(43845.5); }, L"1579086000", kBerlinZone},
        {"date after 2038 keeps its bits", 2, [] { return date(51136.0); }, L"2208985200", kBerlinZone},
        {"date before the epoch UTC", 2, [] { return date(25568.958333333332); }, L"-1"},
        {"local epoch east of UTC", 2, [] { return date(25569.0); }, L"-1", kBerlinZone},
        {"date far outside", 2, [] { return _variant_t(9.0e6); }, L"-1"},
        {"ipv4 zero", 3, [] { return ui4(0); }, L""},
        {"ipv4 loopback", 3, [] { return ui4(0x7F000001u); }, L"127.0.0.1"},
        {"ipv4 private", 3, [] { return i4(static_cast<int32_t>(0x0A000102)); }, L"10.0.1.2"},
        {"ipv4 high byte", 3, [] { return ui4(0xC0A80001u); }, L"192.168.0.1"},
        {"mask zero", 4, [] { return ui4(0); }, L"0"},
        {"mask five", 4, [] { return i4(5); }, L"101"},
        {"mask all", 4, [] { return ui4(0xFFFFFFFFu); }, std::wstring(32, L'1')},
        {"bool true", 5, [] { return _variant_t(true); }, L"1"},
        {"bool two", 5, [] { return i4(2); }, L"1"},
        {"bool zero", 5, [] { return i4(0); }, L"0"},
        {"bool text", 5, [] { return _variant_t(L"False"); }, L"0"},
        {"no value", 6, [] { return i4(9); }, L"previous"},
        {"int64", 7, [] { return _variant_t(-5000000000LL); }, L"-5000000000"},
        {"int64 from int", 7, [] { return i4(7); }, L"7"},
        {"double tenth", 8, [] { return _variant_t(0.1); }, L"0.1"},
        {"double six digits", 8, [] { return _variant_t(3.14159265); }, L"3.14159"},
        {"double 1e5", 8, [] { return _variant_t(100000.0); }, L"100000"},
        {"double 1e6", 8, [] { return _variant_t(1000000.0); }, L"1e+06"},
        {"double from int", 8, [] { return i4(-3); }, L"-3"},
        {"double small", 8, [] { return _variant_t(1e-7); }, L"1e-07"},
        {"double large", 8, [] { return _variant_t(123456789.0); }, L"1.23457e+08"},
        {"double negative zero", 8, [] { return _variant_t(-0.0); }, L"-0"},
        {"double infinite", 8, [] { return _variant_t(-HUGE_VAL); }, L"-inf"},
        {"double not a number", 8, [] { return _variant_t(std::nan("")); }, L"nan"},
        {"int64 smallest", 7, [] { return _variant_t(static_cast<long long>(INT64_MIN)); }, L"-9223372036854775808"},
        {"ipv4 all ones", 3, [] { return ui4(0xFFFFFFFFu); }, L"255.255.255.255"},
        {"mask top bit", 4, [] { return ui4(0x80000000u); }, L"1" + std::wstring(31, L'0')},
        {"string long", 0, [] { return _variant_t(std::wstring(300, L'h')); }, std::wstring(300, L'h')},
        {"bytes", 9,
         [] {
             // The lower bound of 1 makes sure that reading follows the array's bounds. Each byte
             // gives two uppercase hex digits, so 10 and 255 become "0AFF".
             return bytes(1, {10, 255});
         },
         L"0AFF"},
        {"bytes empty", 9, [] { return bytes(0, {}); }, L""},
        {"bytes from text", 9, [] { return _variant_t(L"AB"); }, L"previous"},
        {"bytes of two dimensions", 9,
         [] {
             // Each bound is an element count followed by a lower bound, so this is a two by two
             // array. Its element type fits, but its shape does not, and the text stays as it was
             // without an error.
             const SAFEARRAYBOUND bounds[2] = {{2, 0}, {2, 0}};
             _variant_t v;
             v.vt = VT_ARRAY | VT_UI1;
             v.parray = SafeArrayCreate(VT_UI1, 2, bounds);
             return v;
         },
         L"previous"},
        {"list", 10, [] { return i4(1); }, L"previous"},
        {"object list", 11, [] { return i4(1); }, L"previous"},
        {"object", 13, [] { return i4(1); }, L"previous"},
        {"unknown code", 20, [] { return i4(1); }, L"previous"},
    };
    for (const auto& c : cases) EXPECT_EQ(textAfterSet(c.type, c.value(), c.zone), c.text) << c.what;
}

TEST(BVParam, ListsLoseTheirItemsAndKeepText) {
    // Setting a value on a list type drops its items, whatever the value is; the text is not
    // touched.
    for (int32_t type : {10, 12}) {
        BVParam p(type, false);
        p.text = L"t";
        p.setItems({L"a", L"b"});
        p.SetValue(_variant_t(L"x"), _variant_t(false));
        EXPECT_TRUE(p.items().empty());
        EXPECT_EQ(p.text, L"t");
    }
}

// kNoValue ignores the value, so the flag is tested by itself. The flag is converted to a boolean
// first: 2 and the text "True" lock the parameter, an empty VARIANT does not.
TEST(BVParam, LockedFlagIsSetFirst) {
    struct Case {
        std::function<_variant_t()> flag;
        bool locked;
    };
    const Case cases[] = {{[] { return _variant_t(true); }, true},
                          {[] { return i4(2); }, true},
                          {[] { return _variant_t(L"True"); }, true},
                          {[] { return _variant_t(); }, false},
                          {[] { return _variant_t(false); }, false}};
    for (const auto& c : cases) {
        BVParam p(BVParam::kNoValue, false);
        p.SetValue(i4(1), c.flag());
        EXPECT_EQ(p.locked, c.locked);
    }
}

TEST(BVParam, ConversionFailuresRaiseAndKeepText) {
    struct Case {
        int32_t type;
        std::function<_variant_t()> value;
        HRESULT hr;
    };
    // A signed -1 or -2 cannot become an unsigned number, hence the overflow, although the same
    // bits passed as VT_UI4 are accepted. Text without a number, the empty string included, is a
    // type mismatch. The last case is a null value, which has no text, while an empty VARIANT
    // converts to "".
    const Case cases[] = {{1, [] { return i4(-1); }, DISP_E_OVERFLOW},
                          {3, [] { return i4(-1); }, DISP_E_OVERFLOW},
                          {4, [] { return i4(-2); }, DISP_E_OVERFLOW},
                          {1, [] { return _variant_t(L"abc"); }, DISP_E_TYPEMISMATCH},
                          {7, [] { return _variant_t(L""); }, DISP_E_TYPEMISMATCH},
                          {0,
                           [] {
                               _variant_t v;
                               v.vt = VT_NULL;
                               return v;
                           },
                           DISP_E_TYPEMISMATCH}};
    for (const auto& c : cases) {
        BVParam p(c.type, false);
        p.text = L"kept";
        try {
            p.SetValue(c.value(), _variant_t(true));
            ADD_FAILURE() << "no error for type " << c.type;
        } catch (const _com_error& e) {
            EXPECT_EQ(e.Error(), c.hr) << c.type;
        }
        // The text is replaced after the conversion has succeeded, so a failure keeps the old one.
        // The flag is stored before the conversion, so it stays set although SetValue threw.
        // Callers that catch the error must expect this half-done state.
        EXPECT_EQ(p.text, L"kept");
        EXPECT_TRUE(p.locked);
    }
}

// These overloads go by the argument's C++ type and not by the parameter's own type: a kLongLong
// parameter takes the text of a double or any string as given, and its type stays the same.
TEST(BVParam, DirectSetters) {
    BVParam p(BVParam::kLongLong, false);
    // Written as a subtraction because the literal 9223372036854775808 does not fit a long long
    // before the minus sign is applied.
    p.SetValue(LONGLONG{-9223372036854775807LL - 1});
    EXPECT_EQ(p.text, L"-9223372036854775808");
    p.SetValue(DOUBLE{-2.5e-7});
    EXPECT_EQ(p.text, L"-2.5e-07");
    p.SetValue(std::wstring(L"as is"));
    EXPECT_EQ(p.text, L"as is");
    EXPECT_EQ(p.type, BVParam::kLongLong);
}

// If copies shared their children, the change made through the copy would show up in the original.
TEST(BVParam, CopiesAreDeep) {
    BVParam object(BVParam::kObject, false);
    object.children()[L"a"] = BVParam(BVParam::kString, false);
    BVParam copy = object;
    copy.children()[L"a"].text = L"changed";
    EXPECT_EQ(object.children()[L"a"].text, L"");
}

// JSON rendering: one member per call, scalars always as strings.
std::string json(const BVParam& p, bool policyMode) {
    // The member is added to doc with memory from doc's own allocator, so the text has to be
    // rendered while doc is alive.
    bvjson::Document doc(rapidjson::kObjectType);
    bvjson::Object object(doc, doc.GetAllocator());
    p.GetJSONData(L"N", object, policyMode);
    return bvjson::formattedText(doc);
}

// Wraps the expected value as the member N of the outer object. The value already sits one level
// deep, so inner lines of a nested value have to be passed with their full indentation, eight
// blanks for the first level.
std::string member(const std::string& value) { return "{\n    \"N\" : " + value + "\n}"; }

// Sets the fields directly instead of through SetValue, so a test can combine a type with any text
// without a conversion.
BVParam make(int32_t type, bool policyValue, const wchar_t* text, bool locked = false) {
    BVParam p(type, policyValue);
    p.text = text;
    p.locked = locked;
    return p;
}

TEST(BVParamJson, ScalarsAreStringsInBothModes) {
    for (bool mode : {false, true}) {
        EXPECT_EQ(json(make(BVParam::kString, false, L"host"), mode), member("\"host\""));
        EXPECT_EQ(json(make(BVParam::kLong, false, L"-1"), mode), member("\"-1\""));
        EXPECT_EQ(json(make(BVParam::kBool, false, L"1"), mode), member("\"1\""));
    }
}

// Wrapping takes both a policy value and policy mode. TQPRSS_Mnd then carries the locked flag as
// "1" or "0", and TQPRSS_Val the value. Outside policy mode the plain text is written and the flag
// does not appear in the output.
TEST(BVParamJson, PolicyValuesAreWrappedInPolicyModeOnly) {
    EXPECT_EQ(json(make(BVParam::kLong, true, L"5", true), true),
              member("{\n        \"TQPRSS_Mnd\" : \"1\",\n        \"TQPRSS_Val\" : \"5\"\n    }"));
    EXPECT_EQ(json(make(BVParam::kString, true, L"x"), true),
              member("{\n        \"TQPRSS_Mnd\" : \"0\",\n        \"TQPRSS_Val\" : \"x\"\n    }"));
    EXPECT_EQ(json(make(BVParam::kString, true, L"x", true), false), member("\"x\""));
}

// In policy mode an empty container gives empty braces or brackets. Outside it an object or a
// plain list is written as its text, which is empty here, while a list of objects stays an array
// in both modes.
TEST(BVParamJson, EmptyContainers) {
    EXPECT_EQ(json(make(BVParam::kObject, false, L""), true), member("{\n    }"));
    EXPECT_EQ(json(make(BVParam::kObject, false, L""), false), member("\"\""));
    EXPECT_EQ(json(make(BVParam::kList, false, L""), true), member("[\n    ]"));
    EXPECT_EQ(json(make(BVParam::kList2, false, L""), false), member("\"\""));
    EXPECT_EQ(json(make(BVParam::kObjectList, false, L""), true), member("[\n    ]"));
    EXPECT_EQ(json(make(BVParam::kObjectList, false, L""), false), member("[\n    ]"));
}

TEST(BVParamJson, ContainersWithContent) {
    // The text is set to show when it is used: in policy mode the items are written and the text
    // is left out, outside it the text is written and the items are left out.
    BVParam list = make(BVParam::kList, true, L"ignored", true);
    list.setItems({L"a", L"b"});
    EXPECT_EQ(json(list, true), member("{\n"
                                       "        \"TQPRSS_Mnd\" : \"1\",\n"
                                       "        \"TQPRSS_Val\" : [\n"
                                       "            \"a\",\n"
                                       "            \"b\"\n"
                                       "        ]\n"
                                       "    }"));
    EXPECT_EQ(json(list, false), member("\"ignored\""));

    BVParam object = make(BVParam::kObject, false, L"");
    // Children come out ordered by name and not by insertion, so "A" precedes "z". Each child's
    // own policy flag decides whether it is wrapped, whatever its parent has.
    object.children()[L"z"] = make(BVParam::kString, false, L"1");
    object.children()[L"A"] = make(BVParam::kString, true, L"2");
    EXPECT_EQ(json(object, true), member("{\n"
                                         "        \"A\" : {\n"
                                         "            \"TQPRSS_Mnd\" : \"0\",\n"
                                         "            \"TQPRSS_Val\" : \"2\"\n"
                                         "        },\n"
                                         "        \"z\" : \"1\"\n"
                                         "    }"));

    // Elements of a list of objects are written in policy mode in either mode.
    BVParam objects = make(BVParam::kObjectList, false, L"");
    // The second element stays without fields, to show that it is still written as an empty
    // object.
    objects.objects().resize(2);
    objects.objects()[0][L"p"] = make(BVParam::kString, true, L"v", true);
    const std::string expected = member(
        "[\n"
        "        {\n"
        "            \"p\" : {\n"
        "                \"TQPRSS_Mnd\" : \"1\",\n"
        "                \"TQPRSS_Val\" : \"v\"\n"
        "            }\n"
        "        },\n"
        "        {\n"
        "        }\n"
        "    ]");
    EXPECT_EQ(json(objects, false), expected);
    EXPECT_EQ(json(objects, true), expected);
}

TEST(BVParamJson, DebugLinesNameWhatIsWritten) {
    // The capture has to exist before the first SetValue, or the lines of the setters would be
    // missed.
    quillon_test::TraceCapture trace(cctrace::Level::Debug);
    BVParam number(BVParam::kLongLong, false);
    number.SetValue(LONGLONG{5});
    // This one call accounts for two of the expected lines, value1 and value2.
    number.SetValue(DOUBLE{0.25});
    // The returned text is dropped; the call is made for the lines it traces.
    json(number, false);
    BVParam object = make(BVParam::kObject, false, L"");
    object.children()[L"c"] = make(BVParam::kString, false, L"");
    json(object, true);
    for (const char* line :
         {"SetValue LONGLONG value=5", "SetValue DOUBLE value1=0.25", "SetValue DOUBLE value2=0.25",
          "!!!GetJSONData name = N paramType = 7", "OBJECT ... name = N count=1", "OBJECT name=c", "...OBJECT"}) {
        EXPECT_TRUE(trace.contains(line)) << line << "\n" << trace.joined();
    }
    // The check stops at the colon, so it does not depend on what follows the file name in the
    // tag.
    EXPECT_TRUE(trace.contains("[BVParam.cpp:"));
}

}  // namespace
