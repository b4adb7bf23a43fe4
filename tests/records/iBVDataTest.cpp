/*
 * Exercises iBVData, a record of named, typed text fields, and the functions that build ready-made
 * row records. A test usually fills a record, changes it or a copy, and compares names, types and
 * texts; the json helper shows the same state as written-out text. Reading has two routes that
 * must not be mixed up: getValue and getLowerValue add a missing name as an empty field, while
 * lookups through fields() leave the record as it is.
 */
#include "records/iBVData.h"

#include "platform/com/VariantT.h"
#include "records/AttributeLists.h"
#include "records/BVAdvancedParams.h"
#include "records/FormattedJsonWriter.h"
#include "tests/support/TraceCapture.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using Names = std::vector<std::wstring>;

// The object writes into doc and uses its allocator, so doc has to be declared first and outlive
// it. The expected strings depend on the formatter's layout: four spaces of indent, a space on
// both sides of the colon and no newline at the end.
std::string json(const iBVData& record) {
    bvjson::Document doc(rapidjson::kObjectType);
    bvjson::Object object(doc, doc.GetAllocator());
    record.writeJSON(object, false);
    return bvjson::formattedText(doc);
}

// Order follows the numeric code units, not the alphabet: 'A' (65) and 'T' (84) come before 'a'
// (97). The two long names first differ after TQHST_WKS_, where 'D' is below 'H'.
TEST(iBVData, FieldsStayInCodeUnitOrder) {
    iBVData r;
    r.addStringParam(L"b", L"");
    r.addStringParam(L"A", L"");
    r.addStringParam(L"a", L"");
    r.addStringParam(L"TQHST_WKS_HOSTNAME", L"");
    r.addStringParam(L"TQHST_WKS_DN", L"");
    EXPECT_EQ(r.getParamNames(), (Names{L"A", L"TQHST_WKS_DN", L"TQHST_WKS_HOSTNAME", L"a", L"b"}));
}

TEST(iBVData, AddOperationsSetTypeAndText) {
    quillon_test::TraceCapture trace(cctrace::Level::Debug);
    iBVData r;
    r.addLongParam(L"l", -5);
    r.addLongLongParam(L"ll", 1LL << 40);
    EXPECT_TRUE(trace.contains("addLongLongParam key=ll value=1099511627776"));
    r.addVariantParam(L"v", _variant_t(12, VT_I4));
    // Read as a date, this is nine million days after the end of 1899, far beyond the year 9999.
    // The field is expected to hold "-1" without an exception, unlike the unreadable text in
    // FailedConversionLeavesTheReplacedField.
    r.addDateParam(L"d", _variant_t(9.0e6));
    struct Expect {
        const wchar_t* name;
        int32_t type;
        const wchar_t* text;
    };
    // The type numbers are written out instead of taken from BVParam, so renumbering its constants
    // breaks this test. The VT_I4 variant still becomes a type 0 field with the text "12".
    for (const Expect& e :
         {Expect{L"l", 1, L"-5"}, Expect{L"ll", 7, L"1099511627776"}, Expect{L"v", 0, L"12"}, Expect{L"d", 2, L"-1"}}) {
        EXPECT_EQ(r.fields().at(e.name).type, e.type) << e.name;
        EXPECT_EQ(r.getValue(e.name), e.text) << e.name;
        EXPECT_FALSE(r.fields().at(e.name).policyValue);
    }
}

TEST(iBVData, AddingTwiceReplacesTypeAndFlags) {
    iBVData r;
    r.param(L"x") = BVParam(BVParam::kIPv4, true);
    r.addLongParam(L"x", 3);
    r.addStringParam(L"x", L"second");
    ASSERT_EQ(r.fields().size(), 1u);
    EXPECT_EQ(r.fields().at(L"x").type, BVParam::kString);
    EXPECT_FALSE(r.fields().at(L"x").policyValue);
    EXPECT_EQ(r.getValue(L"x"), L"second");
}

TEST(iBVData, SetParamValueKeepsTheTemplateType) {
    iBVData r = getHostListFields();
    r.setParamValue(L"TQHST_WKS_IP_LONG", _variant_t(0u, VT_UI4), _variant_t(false));
    r.setParamValue(L"TQHST_WKS_STATUS", _variant_t(6u, VT_UI4), _variant_t(true));
    // A zero address reads back as empty text, and 6 (4 + 2) reads back as the binary digits
    // "110".
    EXPECT_EQ(r.getValue(L"TQHST_WKS_IP_LONG"), L"");
    EXPECT_EQ(r.getValue(L"TQHST_WKS_STATUS"), L"110");
    EXPECT_TRUE(r.fields().at(L"TQHST_WKS_STATUS").locked);
    EXPECT_EQ(r.fields().at(L"TQHST_WKS_IP_LONG").type, BVParam::kIPv4);
}

TEST(iBVData, FailedConversionLeavesTheReplacedField) {
    iBVData r;
    r.addStringParam(L"d", L"old");
    // The old string field is already gone when the conversion raises: what stays is a date field
    // with the text "-1". A caller that catches the error can't count on finding "old" again.
    EXPECT_THROW(r.addDateParam(L"d", _variant_t(L"not a date")), _com_error);
    EXPECT_EQ(r.fields().at(L"d").type, BVParam::kDate);
    EXPECT_EQ(r.getValue(L"d"), L"-1");
}

TEST(iBVData, ReadingAMissingFieldAddsItEmpty) {
    iBVData r;
    r.addStringParam(L"b", L"1");
    // Both getters insert the name they are asked for, so two reads turn a record of one field
    // into one of three, and the JSON grows with it.
    EXPECT_EQ(r.getValue(L"a"), L"");
    EXPECT_EQ(r.getLowerValue(L"c"), L"");
    EXPECT_EQ(r.getParamNames(), (Names{L"a", L"b", L"c"}));
    EXPECT_EQ(r.fields().at(L"a").type, BVParam::kString);
    EXPECT_EQ(json(r), "{\n    \"a\" : \"\",\n    \"b\" : \"1\",\n    \"c\" : \"\"\n}");
}

TEST(iBVData, LowerValueLowersAsciiOnly) {
    iBVData r;
    // The hex escapes end at 't' and at the space because neither is a hex digit. A letter from a
    // to f right after one would be taken into the escape.
    r.addStringParam(L"n", L"RPT_DN \xc9t\xe9 Z");
    EXPECT_EQ(r.getLowerValue(L"n"), L"rpt_dn \xc9t\xe9 z");
    EXPECT_EQ(r.getValue(L"n"), L"RPT_DN \xc9t\xe9 Z");
}

TEST(iBVData, ChildRecordsTravelWithCopiesButAreNotWritten) {
    iBVData r;
    r.addStringParam(L"k", L"v");
    r.childRecords().push_back(r);
    const iBVData copy = r;
    ASSERT_EQ(copy.childRecords().size(), 1u);
    EXPECT_EQ(copy.childRecords()[0].fields().at(L"k").text, L"v");
    EXPECT_EQ(json(copy), "{\n    \"k\" : \"v\"\n}");
}

// Copies of one record share its names until they add fields; each copy then has exactly its own
// fields, in name order, whichever copy added first and whatever the others added.
TEST(iBVData, CopiesAddFieldsApart) {
    iBVData original;
    original.addStringParam(L"m", L"M");
    original.addLongParam(L"c", 3);
    std::vector<iBVData> copies(4, original);
    copies[0].addLongParam(L"z", 1);
    copies[1].addLongParam(L"z", 2);  // the same name as copies[0]
    copies[2].addStringParam(L"a", L"A");
    copies[2].addLongParam(L"z", 4);
    // Writes through the returned reference without adding a name, so the name lists stay equal
    // while the text must differ from the original's "M".
    copies[3].param(L"m").text = L"changed";
    // Taken after "z" was added and before "d" is, so it must show the first and not the second.
    const iBVData reread = copies[1];
    copies[1].addStringParam(L"d", L"D");

    EXPECT_EQ(json(original), "{\n    \"c\" : \"3\",\n    \"m\" : \"M\"\n}");
    EXPECT_EQ(json(copies[0]), "{\n    \"c\" : \"3\",\n    \"m\" : \"M\",\n    \"z\" : \"1\"\n}");
    EXPECT_EQ(copies[1].getParamNames(), (Names{L"c", L"d", L"m", L"z"}));
    EXPECT_EQ(copies[1].getValue(L"z"), L"2");
    EXPECT_EQ(reread.getParamNames(), (Names{L"c", L"m", L"z"}));
    EXPECT_EQ(copies[2].getParamNames(), (Names{L"a", L"c", L"m", L"z"}));
    EXPECT_EQ(copies[2].fields().at(L"a").text, L"A");
    EXPECT_EQ(copies[2].fields().at(L"z").type, BVParam::kLong);
    EXPECT_EQ(copies[3].getParamNames(), (Names{L"c", L"m"}));
    EXPECT_EQ(copies[3].getValue(L"m"), L"changed");
    EXPECT_EQ(original.getValue(L"m"), L"M");
    EXPECT_EQ(copies[0].fields().count(L"a"), 0u);
    EXPECT_THROW(copies[0].fields().at(L"a"), std::out_of_range);
}

TEST(iBVData, CopiesRemoveFieldsApart) {
    iBVData original;
    original.addStringParam(L"m", L"M");
    original.addLongParam(L"c", 3);
    iBVData copy = original;
    copy.removeParam(L"c");
    copy.removeParam(L"absent");
    EXPECT_EQ(copy.getParamNames(), (Names{L"m"}));
    EXPECT_EQ(copy.getValue(L"m"), L"M");
    EXPECT_EQ(original.getParamNames(), (Names{L"c", L"m"}));
    original.removeParam(L"m");  // the only holder now: changed in place
    EXPECT_EQ(original.getParamNames(), (Names{L"c"}));
    EXPECT_EQ(original.getValue(L"c"), L"3");
    EXPECT_EQ(copy.getParamNames(), (Names{L"m"}));
}

TEST(iBVData, AdvancedParamsShareTheRecordOperations) {
    BVAdvancedParams p;
    p.addStringParam(L"z", L"1");
    p.addLongParam(L"a", 2);
    EXPECT_EQ(json(p), "{\n    \"a\" : \"2\",\n    \"z\" : \"1\"\n}");
}

// Row templates: exact attribute names, count and initial texts.
struct TemplateCase {
    const char* what;
    std::function<iBVData()> make;
    size_t count;
    // A sample of names with their expected type numbers; count covers the template as a whole, so
    // an extra or dropped field is noticed as well.
    std::vector<std::pair<const wchar_t*, int32_t>> someFields;
};

TEST(AttributeLists, TemplatesHaveTheServerNamesAndTypes) {
    // A type belongs to the template, not to the name: TQHST_WKS_VIRUS_COUNT is type 0 in the host
    // list and type 1 in the host info.
    const TemplateCase cases[] = {
        {"group", getGroupFields, 5, {{L"id", 1}, {L"name", 0}, {L"childGroupsNum", 1}}},
        {"license", getLicenseFields, 8, {{L"TQLIC_CREATION_DATE", 2}, {L"TQLIC_LIC_COUNT", 1}}},
        {"report", getReportFields, 6, {{L"RPT_DN", 0}, {L"RPT_MODIFIED", 2}}},
        {"vserver", getVServerFields, 4, {{L"TQVSRV_UNASSIGNED", 1}}},
        {"host list",
         getHostListFields,
         13,
         {{L"TQHST_WKS_VIRUS_COUNT", 0}, {L"TQHST_WKS_STATUS_MASK", 4}, {L"TQHST_WKS_FROM_UNASSIGNED", 5}}},
        {"host info",
         getHostInfoFields,
         31,
         {{L"TQHST_WKS_VIRUS_COUNT", 1},
          {L"TQHST_WKS_LAST_INFOUDATE", 2},
          {L"TQHST_WKS_CONNECT_IP_LONG", 3},
          {L"TQHST_WKS_CTYPE", 4},
          {L"TQHST_WKS_LAST_ZUDRIN_CONNECTED", 2}}},
        {"host app", getHostAppFields, 4, {{L"TQHST_APP_STATE_TIME", 2}}},
        {"package", getPackageFields, 8, {{L"TQPKG_ModificationDate", 2}, {L"TQPKG_EXECID", 1}}},
    };
    for (const auto& c : cases) {
        const iBVData t = c.make();
        EXPECT_EQ(t.fields().size(), c.count) << c.what;
        for (const auto& [name, type] : c.someFields) {
            ASSERT_EQ(t.fields().count(name), 1u) << c.what;
            EXPECT_EQ(t.fields().at(name).type, type) << c.what;
        }
        for (const auto& [name, field] : t.fields()) {
            EXPECT_FALSE(field.policyValue);
            // The starting text follows from the type alone, so it is compared with a newly built
            // parameter of that type.
            EXPECT_EQ(field.text, BVParam(field.type, false).text);
        }
    }
}

TEST(AttributeLists, NameOrderIsTheAttributeList) {
    EXPECT_EQ(getGroupFields().getParamNames(), (Names{L"childGroupsNum", L"hostsNum", L"id", L"name", L"parentId"}));
    const Names hostList = getHostListFields().getParamNames();
    EXPECT_EQ(hostList.front(), L"TQHST_INACT_BASES_PRESENT");
    EXPECT_EQ(hostList.back(), L"TQHST_WKS_WINDOMAIN");
}

TEST(AttributeLists, FreshTemplateTexts) {
    iBVData hosts = getHostListFields();
    EXPECT_EQ(hosts.getValue(L"TQHST_WKS_FROM_UNASSIGNED"), L"1");
    EXPECT_EQ(hosts.getValue(L"TQHST_WKS_STATUS_ID"), L"-1");
    EXPECT_EQ(hosts.getValue(L"TQHST_WKS_IP_LONG"), L"");
    iBVData groups = getGroupFields();
    EXPECT_EQ(groups.getValue(L"hostsNum"), L"-1");
    EXPECT_EQ(groups.getValue(L"name"), L"");
    // Each call is a fresh record.
    groups.addStringParam(L"name", L"changed");
    EXPECT_EQ(getGroupFields().getValue(L"name"), L"");
}

}  // namespace
