/*
 * Checks that TextRows, which keeps the field texts of many rows for one template of fields,
 * writes the same bytes as the records the rows came from. Each record is appended and also kept,
 * then both are written through the same formatted writer and compared. The other tests cover the
 * states without rows or fields, and the refusal of rows whose fields do not match the template.
 */
#include "records/TextRows.h"

#include "records/AttributeLists.h"
#include "tests/support/RowArray.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

// A history row whose texts are the case's, in the template's order.
iBVData historyRow(const std::vector<std::wstring>& texts) {
    iBVData row = getTaskHistoryFieldsList();
    size_t k = 0;
    // The texts are used in turn and start over when there are more fields than texts, so a case
    // with one text fills every field with it.
    row.forEachParam([&](const std::wstring&, BVParam& field) { field.text = texts[k++ % texts.size()]; });
    return row;
}

TEST(TextRows, WriteTheBytesOfTheRecordsTheyWereMadeOf) {
    // The text with a zero character is built with its length of 12; without the length it would
    // end at the zero.
    const std::vector<std::vector<std::wstring>> cases = {
        {L""},
        {L"1797140290", L"bench-host", L"WKS-001", L"1", L"Task state changed", L"Scan completed."},
        {L"quote \" backslash \\ slash /", L"\b\f\n\r\t", std::wstring(L"nul \0 inside", 12), L"\x01\x1f\x7f"},
        {L"Ünïcødé hôst", L"東京-host", L"\u2028 line separator", L"\u00ad soft hyphen", L"\ufeff"},
        {L"\U0001F600 face", L"𝔘𝔫𝔦𝔠𝔬𝔡𝔢", L"\U0010FFFF", L"a\U0001F600b\"c"},
        {std::wstring(5000, L'x'), L"", L"y"},
    };
    std::vector<iBVData> records;
    TextRows texts(getTaskHistoryFieldsList());
    for (const auto& c : cases) {
        records.push_back(historyRow(c));
        texts.append(records.back());
        ASSERT_EQ(texts.size(), records.size());
        // One row at a time, and all rows so far.
        const size_t last = records.size() - 1;
        // The index from rowArray is ignored, since the array has a single element and the row
        // wanted is the newest.
        EXPECT_EQ(rowArray(1, [&](size_t, bvjson::FormattedWriter& w) { texts.writeMembers(last, w); }),
                  rowArray(1, [&](size_t, bvjson::FormattedWriter& w) { records[last].writeMembers(w); }))
            << "case " << last;
    }
    // Reserving room must not alter the rows, which is why all of them are compared again after
    // it.
    texts.reserveLikeLast(3);
    EXPECT_EQ(rowArray(texts.size(), [&](size_t i, bvjson::FormattedWriter& w) { texts.writeMembers(i, w); }),
              rowArray(records.size(), [&](size_t i, bvjson::FormattedWriter& w) { records[i].writeMembers(w); }));
}

TEST(TextRows, EmptyWithoutRowsAndWithoutFields) {
    const TextRows none;
    EXPECT_TRUE(none.empty());
    EXPECT_TRUE(none.names().empty());
    TextRows texts(getTaskHistoryFieldsList());
    EXPECT_TRUE(texts.empty());
    EXPECT_EQ(texts.names(), getTaskHistoryFieldsList().getParamNames());
    texts.reserveLikeLast(10);  // nothing to measure by yet
    EXPECT_EQ(texts.size(), 0u);
}

TEST(TextRows, RefuseRowsOfOtherFieldsAndKeepTheirOwn) {
    TextRows texts(getTaskHistoryFieldsList());
    texts.append(historyRow({L"kept"}));
    // Taken before the refused rows, to compare with the first row at the end.
    const std::string before = rowArray(1, [&](size_t, bvjson::FormattedWriter& w) { texts.writeMembers(0, w); });

    EXPECT_THROW(texts.append(getTaskFieldsList()), std::invalid_argument);  // other names
    iBVData wider = historyRow({L"x"});
    wider.addStringParam(L"zzz", L"extra");
    EXPECT_THROW(texts.append(wider), std::invalid_argument);  // one field more
    iBVData objectList = historyRow({L"x"});
    // The names still match here; it is the type that gets the row refused, as a list of objects
    // has no single text to keep.
    objectList.forEachParam([](const std::wstring& name, BVParam& field) {
        if (name == L"hostname") field.type = BVParam::kObjectList;
    });
    EXPECT_THROW(texts.append(objectList), std::invalid_argument);

    // A refused row leaves nothing behind: the count is still 1, the next matching row is
    // accepted, and the first one still writes the same bytes.
    EXPECT_EQ(texts.size(), 1u);
    texts.append(historyRow({L"next"}));
    EXPECT_EQ(rowArray(1, [&](size_t, bvjson::FormattedWriter& w) { texts.writeMembers(0, w); }), before);
    iBVData listTemplate;
    listTemplate.addStringParam(L"a", L"");
    listTemplate.forEachParam([](const std::wstring&, BVParam& field) { field.type = BVParam::kObjectList; });
    // The braces are needed: with parentheses the statement would declare a new variable called
    // listTemplate instead of building a TextRows from it.
    EXPECT_THROW(TextRows{listTemplate}, std::invalid_argument);
}

}  // namespace
