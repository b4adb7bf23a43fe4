/*
 * Checks two functions on records built in memory, with no server connection:
 * `orvoaut::sortRecords`, which sorts a vector of records in place, and
 * `orvoaut::newRecordResultSet`, which shows stored records through containers. Both take the same
 * three-column schema, so a value's position in a record has to match its place in the schema.
 * Sort results are compared by the "id" column, which holds each record's place before the sort
 * and so makes ties visible. The result set test changes the containers it is handed and then
 * reads the stored records and fresh containers again.
 */
#include "StandInFixture.h"

#include "orvoaut/server/Containers.h"
#include "orvoaut/server/ServerObject.h"
#include "platform/com/ByteArray.h"

namespace {

using SearchResult = StandIn;
using orvoaut::model::Record;
using orvoaut::model::RecordPtr;

// The order of the names fixes the column positions: `records` fills id, key and second in this
// order, and `idsOf` reads column 0. A new column has to be added to the records as well.
const orvoaut::model::Schema& schema() {
    static const auto s = orvoaut::model::makeSchema({L"id", L"key", L"second"});
    return s;
}

// VT_NULL is a different type from the VT_EMPTY of a default `_variant_t`; the sort test needs
// both, to show that they rank as equal.
_variant_t nullValue() {
    _variant_t v;
    v.vt = VT_NULL;
    return v;
}

// The sort order of a search: {attribute, ascending} pairs, first key first.
IOrvoCollectionPtr orderOf(std::initializer_list<std::pair<const wchar_t*, bool>> keys) {
    IOrvoCollectionPtr order = orvoaut::newCollection();
    order->SetSize(static_cast<LONG>(keys.size()));
    LONG i = 0;
    for (const auto& [name, ascending] : keys) {
        IOrvoParamsPtr item = orvoaut::newParams();
        item->PutItem(L"Name", name);
        item->PutItem(L"Asc", ascending);
        order->SetAt(i++, _variant_t(static_cast<IDispatch*>(item)));
    }
    return order;
}

// Records numbered by "id" in the order given, with `key` and `second` values.
std::vector<RecordPtr> records(const std::vector<std::pair<_variant_t, _variant_t>>& values) {
    std::vector<RecordPtr> out;
    for (size_t i = 0; i < values.size(); ++i)
        out.push_back(std::make_shared<const Record>(
            Record{_variant_t(static_cast<int32_t>(i)), values[i].first, values[i].second}));
    return out;
}

// Reads column 0, the index each record had when `records` made it, so {2, 0, 1} means that the
// third record came first.
std::vector<int32_t> idsOf(const std::vector<RecordPtr>& sorted) {
    std::vector<int32_t> ids;
    for (const auto& r : sorted) ids.push_back(static_cast<int32_t>((*r)[0]));
    return ids;
}

// Each row sorts its own records and compares the ids. In `mixed`, ids 2 and 5 (empty and null)
// tie, then come the numbers 2 and 10.5, then the texts "3", "A" and "a" as a tie, and "b". The
// text "3" ranks after 10.5 because its type decides before its value. Descending order turns the
// ranks round but not the ties: 3 still precedes 6, and 2 precedes 5, so the result isn't the
// ascending list reversed.
TEST_F(SearchResult, SortOrdersEmptyThenNumbersThenTextsWithoutCaseAndKeepsTiesInPlace) {
    const _variant_t none;
    const _variant_t date(45000.5, VT_DATE);
    const _variant_t yes(true);
    const _variant_t bytesAB = qcom::makeByteArray({0xAB});
    // ids:                  0       1          2          3           4       5            6         7
    const auto mixed =
        records({{L"b", 0}, {2, 0}, {none, 0}, {L"A", 0}, {10.5, 0}, {nullValue(), 0}, {L"a", 0}, {L"3", 0}});
    // In "second key breaks ties", "w" (id 2) leads, and the three equal x texts follow by
    // `second` descending: 3, 2, 1, which are ids 1, 3, 0. In the bytes row the single byte 0xAB
    // ranks as the text "AB", between "aa" and "AC".
    struct Case {
        const char* what;
        std::vector<RecordPtr> records;
        IOrvoCollectionPtr order;
        std::vector<int32_t> ids;
    } cases[] = {
        {"ascending", mixed, orderOf({{L"key", true}}), {2, 5, 1, 4, 7, 3, 6, 0}},
        {"descending keeps ties in place", mixed, orderOf({{L"key", false}}), {0, 3, 6, 7, 4, 1, 2, 5}},
        {"no order keeps the server's", mixed, nullptr, {0, 1, 2, 3, 4, 5, 6, 7}},
        {"a nameless key is no key", mixed, orderOf({{L"", true}}), {0, 1, 2, 3, 4, 5, 6, 7}},
        {"second key breaks ties",
         records({{L"x", 1}, {L"X", 3}, {L"w", 9}, {L"x", 2}}),
         orderOf({{L"key", true}, {L"second", false}}),
         {2, 1, 3, 0}},
        {"numbers of any type",
         records({{date, 0}, {yes, 0}, {45000, 0}, {-2.5, 0}}),
         orderOf({{L"key", true}}),
         {3, 1, 2, 0}},
        {"texts by character, a prefix first",
         records({{L"ab", 0}, {L"a", 0}, {L"B", 0}, {L"", 0}, {L"a-", 0}}),
         orderOf({{L"key", true}}),
         {3, 1, 4, 0, 2}},
        {"bytes as hex text", records({{bytesAB, 0}, {L"AC", 0}, {L"aa", 0}}), orderOf({{L"key", true}}), {2, 0, 1}},
    };
    for (auto& c : cases) {
        // The sort works in place, so it gets a copy and the case's own list stays as written.
        std::vector<RecordPtr> sorted = c.records;
        orvoaut::sortRecords(sorted, schema(), c.order);
        EXPECT_EQ(idsOf(sorted), c.ids) << c.what;
    }
    // An attribute the schema doesn't have raises an error, unlike the empty name above, which is
    // skipped as if no key were given.
    std::vector<RecordPtr> sorted = mixed;
    EXPECT_THROW(orvoaut::sortRecords(sorted, schema(), orderOf({{L"missing", true}})), _com_error);
}

// A result set's containers read the stored records, which the server never changes: a change made
// through a container, or to a container a record holds, reaches neither the record nor other readers.
TEST_F(SearchResult, ContainersOfARecordResultSetStayApartFromTheRecords) {
    IOrvoParamsPtr nested = orvoaut::newParams();
    nested->PutItem(L"inner", 1);
    const auto stored = records({{L"first", _variant_t(static_cast<IDispatch*>(nested))}, {L"second", 7}});
    // The field list names an unknown attribute and repeats "key". The container has neither an
    // item for "missing" nor a second "key", and its items follow the order of the list, not that
    // of the schema.
    IOrvoResultSetPtr found = orvoaut::newRecordResultSet(stored, schema(), {L"second", L"key", L"missing", L"key"});
    ASSERT_EQ(found->GetCount(), 2);
    IOrvoParamsPtr first(found->GetItem(0));
    EXPECT_EQ(names(first), (std::vector<std::wstring>{L"second", L"key"}));
    IOrvoParamsPtr copied(first->GetItem(L"second"));
    ASSERT_TRUE(copied);
    EXPECT_NE(copied.GetInterfacePtr(), nested.GetInterfacePtr());
    // Changes the nested container through the first record container. The checks below look for
    // the change in three places: it shows in the same container, but not in the original object
    // nor in a container fetched anew.
    copied->PutItem(L"inner", 2);
    EXPECT_EQ(static_cast<int32_t>(IOrvoParamsPtr(first->GetItem(L"second"))->GetItem(L"inner")), 2)
        << "the container keeps the copy it handed out";
    EXPECT_EQ(static_cast<int32_t>(nested->GetItem(L"inner")), 1);
    EXPECT_EQ(
        static_cast<int32_t>(IOrvoParamsPtr(IOrvoParamsPtr(found->GetItem(0))->GetItem(L"second"))->GetItem(L"inner")),
        1);

    // The same check for plain values: one item is overwritten and one added, then both the stored
    // record and a second container for the same row are read.
    IOrvoParamsPtr second(found->GetItem(1));
    second->PutItem(L"key", L"changed");
    second->PutItem(L"added", 3);
    EXPECT_EQ(_bstr_t(second->GetItem(L"key")).wstr(), L"changed");
    EXPECT_EQ(names(second), (std::vector<std::wstring>{L"second", L"key", L"added"}));
    EXPECT_EQ(_bstr_t((*stored[1])[1]).wstr(), L"second");
    IOrvoParamsPtr again(found->GetItem(1));
    EXPECT_EQ(_bstr_t(again->GetItem(L"key")).wstr(), L"second");
    EXPECT_EQ(static_cast<int32_t>(again->GetItem(L"second")), 7);
    EXPECT_EQ(names(again), (std::vector<std::wstring>{L"second", L"key"}));
}

}  // namespace
