/*
 * Drives the parameter, collection and result-set containers through their COM interfaces and
 * checks what callers rely on: order, object identity, value types, error codes and lifetime. Most
 * tests fill a container, take an enumerator, clone or chunk from it, change the source and then
 * compare both sides, so that shared state would show. The throwing wrappers are used where
 * success is expected, the raw_ forms where the HRESULT itself is under test. A last test reads a
 * byte buffer piece by piece until an empty array ends it.
 */
#include "StandInFixture.h"

#include "orvoaut/server/Containers.h"
#include "platform/com/EnumVariant.h"

namespace {

using Params = StandIn;
using Collection = StandIn;
using ResultSet = StandIn;
using Creation = StandIn;

// What an enumerator gives from where it stands to its end.
std::vector<_variant_t> drain(IEnumVARIANT* e) {
    // Asks for one item at a time, so S_OK means an item came and any other result ends the loop.
    // The variant is made anew in each pass because Next writes to it as an out parameter. A null
    // fetched count is allowed only when a single item is requested.
    std::vector<_variant_t> out;
    for (;;) {
        _variant_t item;
        if (e->Next(1, &item, nullptr) != S_OK) break;
        out.push_back(std::move(item));
    }
    return out;
}

// Each wide string converts to a string variant, which lets the result be compared with that of
// drain by value.
std::vector<_variant_t> texts(std::initializer_list<const wchar_t*> items) {
    return std::vector<_variant_t>(items.begin(), items.end());
}

// Putting a name that is already there changes its value and leaves its place: "a" stays second
// after it is replaced.
TEST_F(Params, KeepInsertionOrderAndReplaceInPlace) {
    IOrvoParamsPtr p = params();
    p->PutItem("b", 1);
    p->PutItem("a", 2);
    p->PutItem("c", 3);
    p->PutItem("a", L"replaced");
    EXPECT_EQ(names(p), (std::vector<std::wstring>{L"b", L"a", L"c"}));
    EXPECT_EQ(_bstr_t(p->GetItem("a")).wstr(), L"replaced");
    // The value keeps the type it was put with; an int literal makes a VT_INT variant, not a VT_I4
    // one.
    EXPECT_EQ(p->GetItem("b").vt, VT_INT);
    EXPECT_EQ(p->GetItem(L"B").vt, VT_EMPTY) << "names compare with case";
}

// Enough items to force the container to grow many times, with a second pass that replaces values
// once all names are in.
TEST_F(Params, ManyItemsKeepOrderAndValuesThroughGrowth) {
    IOrvoParamsPtr p = params();
    constexpr int kCount = 5000;
    for (int i = 0; i < kCount; ++i) p->PutItem(std::to_wstring(i), i);
    // Every third value turns negative: 3 becomes -3 while 4 and 5 stay. A replacement that
    // appended instead would show as a size above 5000.
    for (int i = 0; i < kCount; i += 3) p->PutItem(std::to_wstring(i), -i);
    const auto order = names(p);
    ASSERT_EQ(order.size(), size_t(kCount));
    for (int i = 0; i < kCount; ++i) {
        ASSERT_EQ(order[size_t(i)], std::to_wstring(i));
        ASSERT_EQ(static_cast<int32_t>(p->GetItem(std::to_wstring(i))), i % 3 == 0 ? -i : i);
    }
    // Neither the name one past the last nor the empty name was ever put, so both must miss.
    EXPECT_EQ(p->GetItem(std::to_wstring(kCount)).vt, VT_EMPTY);
    EXPECT_EQ(p->GetItem(L"").vt, VT_EMPTY);
}

// A missing name is no error, so callers must look at the variant's type. A name that is no string
// is refused by both reading and writing, not converted to text.
TEST_F(Params, MissingNameGivesEmptyWithSuccess) {
    IOrvoParamsPtr p = params();
    _variant_t value;
    EXPECT_EQ(p->raw_GetItem(_variant_t("nothing"), &value), S_OK);
    EXPECT_EQ(value.vt, VT_EMPTY);
    EXPECT_EQ(p->raw_GetItem(_variant_t(5), &value), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(p->raw_PutItem(_variant_t(5), _variant_t(1)), DISP_E_TYPEMISMATCH);
}

// The container holds a reference to the nested object, not a copy: the pointers are equal, and a
// change made through one is seen through the other.
TEST_F(Params, NestedContainerComesBackAsTheSameObject) {
    IOrvoParamsPtr outer = params(), inner = params();
    outer->PutItem("inner", inner);
    IOrvoParamsPtr got(outer->GetItem("inner"));
    EXPECT_EQ(got.GetInterfacePtr(), inner.GetInterfacePtr());
    got->PutItem("x", 1);
    EXPECT_EQ(static_cast<int32_t>(IOrvoParamsPtr(outer->GetItem("inner"))->GetItem("x")), 1);
}

// The variant points at a local number. Storing it must copy the number, or the later change to 6
// would show in the container and the pointer would outlive its target.
TEST_F(Params, ValuesHeldByReferenceAreStoredByValue) {
    IOrvoParamsPtr p = params();
    LONG number = 5;
    VARIANT ref;
    VariantInit(&ref);
    ref.vt = VT_I4 | VT_BYREF;
    ref.plVal = &number;
    p->PutItem("n", ref);
    number = 6;
    const _variant_t stored = p->GetItem("n");
    EXPECT_EQ(stored.vt, VT_I4);
    EXPECT_EQ(stored.lVal, 5);
}

// Builds a graph in which one object is reached by two paths and the root contains itself. A clone
// that followed references without remembering what it had copied would split the shared object in
// two and never finish the loop.
TEST_F(Params, CloneIsDeepAndKeepsSharingAndLoops) {
    IOrvoParamsPtr root = params(), shared = params();
    IOrvoCollectionPtr list = collection();
    shared->PutItem("v", 1);
    list->SetSize(2);
    list->SetAt(0, shared);
    list->SetAt(1, L"text");
    root->PutItem("list", list);
    root->PutItem("shared", shared);
    root->PutItem("self", root);  // a loop
    root->PutItem("bytes", qcom::makeByteArray(std::vector<uint8_t>{1, 2}));

    IOrvoParamsPtr copy = root->Clone();
    EXPECT_EQ(names(copy), names(root));
    IOrvoParamsPtr copiedShared(copy->GetItem("shared"));
    IOrvoCollectionPtr copiedList(copy->GetItem("list"));
    EXPECT_NE(copiedShared.GetInterfacePtr(), shared.GetInterfacePtr());
    EXPECT_EQ(IOrvoParamsPtr(copiedList->GetItem(0)).GetInterfacePtr(), copiedShared.GetInterfacePtr())
        << "an object reached twice is copied once";
    // The copy's loop leads back to the copy, not to the original root.
    EXPECT_EQ(IOrvoParamsPtr(copy->GetItem("self")).GetInterfacePtr(), copy.GetInterfacePtr());
    EXPECT_EQ(qcom::readByteArray(copy->GetItem("bytes")), (std::vector<uint8_t>{1, 2}));
    copiedShared->PutItem("v", 2);
    EXPECT_EQ(static_cast<int32_t>(shared->GetItem("v")), 1) << "the copy is independent";

    // Loops keep objects alive; break them so that everything is released.
    root->PutItem("self", _variant_t());
    // The copy has a loop of its own, so breaking the one in the original does not release it.
    copy->PutItem("self", _variant_t());
}

TEST_F(Params, EnumeratorIsASnapshot) {
    IOrvoParamsPtr p = params();
    p->PutItem("a", 1);
    IEnumVARIANTPtr e(p->Get_NewEnum());
    p->PutItem("b", 2);
    VARIANT slots[3];
    ULONG fetched = 0;
    // Three items are requested but the enumerator knows only "a", so it returns S_FALSE with a
    // count of 1. Had "b" been seen, the count would be 2.
    EXPECT_EQ(e->Next(3, slots, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 1u);
    // The fetched count says that only the first slot holds an item, so only that one is cleared.
    VariantClear(&slots[0]);
    EXPECT_EQ(e->Reset(), S_OK);
    // After the reset one item remains, so skipping two runs off the end.
    EXPECT_EQ(e->Skip(2), S_FALSE);
}

// Takes enumerators before and after the names change. Replacing "a" adds no name, whereas "b" is
// known only to enumerators made after it was put.
TEST_F(Params, EnumeratorsKeepTheNamesOfTheirTimeAndOutliveTheContainer) {
    IOrvoParamsPtr p = params();
    p->PutItem("a", 1);
    IEnumVARIANTPtr first(p->Get_NewEnum());
    IEnumVARIANTPtr alsoFirst(p->Get_NewEnum());
    p->PutItem("a", 2);
    p->PutItem("b", 3);
    IEnumVARIANTPtr second(p->Get_NewEnum());
    ASSERT_EQ(second->Skip(1), S_OK);
    IEnumVARIANTPtr secondClone;
    // The clone takes over the position as well: it starts after "a" and later gives only "b",
    // while the original can still be reset to the start.
    ASSERT_EQ(second->Clone(&secondClone), S_OK);
    p->PutItem("c", 4);
    EXPECT_EQ(names(p), (std::vector<std::wstring>{L"a", L"b", L"c"}));
    // Drops the test's reference to the container before anything is drained, so the enumerators
    // must keep the names alive themselves.
    p = nullptr;
    EXPECT_EQ(drain(first), texts({L"a"}));
    EXPECT_EQ(drain(alsoFirst), texts({L"a"}));
    EXPECT_EQ(drain(secondClone), texts({L"b"}));
    ASSERT_EQ(second->Reset(), S_OK);
    EXPECT_EQ(drain(second), texts({L"a", L"b"}));
}

// Containers made over one layout (the records of a search) read their values where the layout
// places them and stay apart: changing one or enumerating it changes no other, nor the shared values.
TEST_F(Params, ContainersSharingTheirLayoutStayApart) {
    // Each name is paired with the index of its value: "b" reads value 2, "a" value 0 and "c"
    // value 3. Value 1 has no name and so cannot be reached.
    const auto layout = orvoaut::newParamsLayout({L"b", L"a", L"c"}, {2, 0, 3});
    const auto firstValues =
        std::make_shared<const std::vector<_variant_t>>(texts({L"a1", L"unasked", L"b1", L"three"}));
    IOrvoParamsPtr first = orvoaut::newParams(layout, firstValues);
    // The same layout over other values: "a" is 5, "b" is 4, "c" is 6, and the empty value 1 is
    // again without a name.
    IOrvoParamsPtr second =
        orvoaut::newParams(layout, std::make_shared<const std::vector<_variant_t>>(std::vector<_variant_t>{
                                       _variant_t(5), _variant_t(), _variant_t(4), _variant_t(6)}));
    EXPECT_EQ(names(first), (std::vector<std::wstring>{L"b", L"a", L"c"}));
    EXPECT_EQ(_bstr_t(first->GetItem("c")).wstr(), L"three");
    EXPECT_EQ(_bstr_t(first->GetItem("b")).wstr(), L"b1");
    EXPECT_EQ(first->GetItem("unasked").vt, VT_EMPTY);
    EXPECT_EQ(static_cast<int32_t>(second->GetItem("a")), 5);
    IEnumVARIANTPtr before(second->Get_NewEnum());
    // One new name and one replaced value: the first needs more than the shared layout offers, the
    // second more than the shared values. Both changes must stay in this container.
    first->PutItem("d", 7);
    first->PutItem("a", 8);
    EXPECT_EQ(names(first), (std::vector<std::wstring>{L"b", L"a", L"c", L"d"}));
    EXPECT_EQ(static_cast<int32_t>(first->GetItem("a")), 8);
    EXPECT_EQ(_bstr_t(first->GetItem("b")).wstr(), L"b1");
    EXPECT_EQ(static_cast<int32_t>(first->GetItem("d")), 7);
    second->PutItem("c", L"six");
    EXPECT_EQ(names(second), (std::vector<std::wstring>{L"b", L"a", L"c"}));
    EXPECT_EQ(second->GetItem("d").vt, VT_EMPTY);
    EXPECT_EQ(static_cast<int32_t>(second->GetItem("a")), 5);
    EXPECT_EQ(_bstr_t(second->GetItem("c")).wstr(), L"six");
    EXPECT_EQ(drain(before), texts({L"b", L"a", L"c"}));
    EXPECT_EQ(*firstValues, texts({L"a1", L"unasked", L"b1", L"three"}));
    // A container made after those changes still sees the layout and values as they were first
    // given.
    IOrvoParamsPtr third = orvoaut::newParams(layout, firstValues);
    EXPECT_EQ(names(third), (std::vector<std::wstring>{L"b", L"a", L"c"}));
    EXPECT_EQ(_bstr_t(third->GetItem("a")).wstr(), L"a1");
}

TEST_F(Params, NamesComeBackWholeAndFindTheirItemsInAnyOrder) {
    // The explicit length of 3 keeps the characters after the NUL; a plain literal would end at
    // "a", and the last two names would both collide with the third.
    const std::vector<std::wstring> keys{L"b", L"", L"a", L"ab", std::wstring(L"a\0b", 3), std::wstring(L"a\0c", 3)};
    IOrvoParamsPtr p = params();
    for (size_t i = 0; i < keys.size(); ++i) p->PutItem(keys[i], int32_t(i));
    EXPECT_EQ(names(p), keys) << "embedded NULs and the empty name are kept";

    // Looks the names up forwards, then backwards, then every second one, so a lookup that relies
    // on the previous hit being its neighbour is caught.
    std::vector<size_t> order;
    for (size_t i = 0; i < keys.size(); ++i) order.push_back(i);
    // The index is tested before it is lowered, so the unsigned counter ends after 0 without
    // wrapping.
    for (size_t i = keys.size(); i-- > 0;) order.push_back(i);
    for (size_t i = 0; i < keys.size(); i += 2) order.push_back(i);
    for (const size_t i : order) {
        EXPECT_EQ(static_cast<int32_t>(p->GetItem(keys[i])), int32_t(i)) << i;
        // A miss between two hits; none of the names with an added "x" is itself a name.
        EXPECT_EQ(p->GetItem(keys[i] + L"x").vt, VT_EMPTY) << i;
    }
    VARIANT nullName;
    VariantInit(&nullName);
    nullName.vt = VT_BSTR;
    // The expected 1 is the place of the empty name in the keys.
    EXPECT_EQ(static_cast<int32_t>(p->GetItem(_variant_t(nullName))), 1) << "a null name is the empty name";
}

// Growing keeps the items and fills the new places with empty values; shrinking cuts from the end.
TEST_F(Collection, GrowsKeepingItemsAndRefusesBadIndexes) {
    IOrvoCollectionPtr c = collection();
    EXPECT_EQ(c->GetCount(), 0);
    c->SetSize(2);
    c->SetAt(0, L"first");
    c->SetAt(1, 2);
    c->SetSize(4);
    EXPECT_EQ(c->GetCount(), 4);
    EXPECT_EQ(_bstr_t(c->GetItem(0)).wstr(), L"first");
    EXPECT_EQ(c->GetItem(3).vt, VT_EMPTY);
    c->SetSize(1);
    EXPECT_EQ(c->GetCount(), 1);

    // With a size of 1 only index 0 is good. Index 1 held an item before the shrink and must now
    // be refused like the others.
    for (LONG bad : {-1, 1, 100}) {
        try {
            c->GetItem(bad);
            FAIL() << bad;
        } catch (const _com_error& e) {
            EXPECT_EQ(e.Error(), DISP_E_BADINDEX);
            EXPECT_NE(e.Description().wstr().find(std::to_wstring(bad)), std::wstring::npos)
                << "the description names the index";
        }
        // The raw form returns the code that the wrapper throws as an exception.
        EXPECT_EQ(c->raw_SetAt(bad, _variant_t(1)), DISP_E_BADINDEX);
    }
    EXPECT_EQ(c->raw_SetSize(-1), E_INVALIDARG);
}

// A collection enumerates its values, unlike the parameter container, whose enumerator gives
// names.
TEST_F(Collection, EnumeratesValuesInOrder) {
    IOrvoCollectionPtr c = collection();
    c->SetSize(3);
    for (LONG i = 0; i < 3; ++i) c->SetAt(i, i * 10);
    IEnumVARIANTPtr e(c->Get_NewEnum());
    std::vector<int32_t> seen;
    for (;;) {
        _variant_t v;
        if (e->Next(1, &v, nullptr) != S_OK) break;
        seen.push_back(static_cast<int32_t>(v));
    }
    EXPECT_EQ(seen, (std::vector<int32_t>{0, 10, 20}));
}

// Each enumerator keeps the values and the size of the moment it was made: the first still gives
// "one" after the replacement, the second gives the empty third place though the collection was
// emptied later.
TEST_F(Collection, EnumeratorsKeepTheItemsOfTheirTime) {
    IOrvoCollectionPtr c = collection();
    c->SetSize(2);
    c->SetAt(0, L"one");
    c->SetAt(1, L"two");
    IEnumVARIANTPtr first(c->Get_NewEnum());
    c->SetAt(0, L"ten");
    c->SetSize(3);
    IEnumVARIANTPtr second(c->Get_NewEnum());
    c->SetSize(0);
    EXPECT_EQ(c->GetCount(), 0);
    c = nullptr;
    EXPECT_EQ(drain(first), texts({L"one", L"two"}));
    EXPECT_EQ(drain(second), (std::vector<_variant_t>{L"ten", L"two", _variant_t()}));
}

TEST_F(ResultSet, RecordsChunksAndBadIndexes) {
    std::vector<IOrvoParamsPtr> records;
    for (int i = 0; i < 5; ++i) {
        records.push_back(params());
        records.back()->PutItem("id", i);
    }
    IOrvoResultSetPtr rs = orvoaut::newResultSet(records);
    EXPECT_EQ(rs->GetCount(), 5);
    EXPECT_EQ(IOrvoParamsPtr(rs->GetItem(2)).GetInterfacePtr(), records[2].GetInterfacePtr());

    // Starts at record 3 of 5, so of the ten requested only records 3 and 4 remain.
    IOrvoCollectionPtr chunk = rs->GetItemsChunk(3, 10);
    ASSERT_EQ(chunk->GetCount(), 2) << "a chunk past the end is cut short";
    EXPECT_EQ(static_cast<int32_t>(IOrvoParamsPtr(chunk->GetItem(1))->GetItem("id")), 4);
    // A start equal to the count is allowed and gives an empty chunk; one further, at 6, it is a
    // bad index.
    EXPECT_EQ(rs->GetItemsChunk(5, 1)->GetCount(), 0);

    IOrvoCollection* none = nullptr;
    EXPECT_EQ(rs->raw_GetItemsChunk(-1, 1, &none), E_INVALIDARG);
    EXPECT_EQ(rs->raw_GetItemsChunk(0, -1, &none), E_INVALIDARG);
    EXPECT_EQ(rs->raw_GetItemsChunk(6, 1, &none), DISP_E_BADINDEX);
    // None of the refused calls may leave an object behind in the out parameter.
    EXPECT_EQ(none, nullptr);
    _variant_t record;
    EXPECT_EQ(rs->raw_GetItem(-1, &record), DISP_E_BADINDEX);
    EXPECT_EQ(rs->raw_GetItem(5, &record), DISP_E_BADINDEX);
    EXPECT_THROW(rs->GetItem(5), _com_error);
}

// The class can be named by its id or its registered name. A known class without the requested
// interface and an unknown name give different errors.
TEST_F(Creation, ByClassIdAndUnknownProgId) {
    IOrvoParamsPtr byId;
    EXPECT_EQ(byId.CreateInstance(qcom::guidToString(CLSID_OrvoParams).c_str()), S_OK);
    IOrvoCollectionPtr wrong;
    EXPECT_EQ(wrong.CreateInstance("orvoaut.OrvoParams"), E_NOINTERFACE);
    IOrvoParamsPtr unknown;
    EXPECT_EQ(unknown.CreateInstance("orvoaut.OrvoNothing"), CO_E_CLASSSTRING);
    EXPECT_TRUE(unknown == nullptr);
}

TEST_F(Creation, NestedGraphIsReleasedCompletely) {
    // Counted from a baseline, so objects that already exist do not disturb the result.
    const long before = orvoaut::liveObjects("orvoaut.OrvoParams");
    {
        IOrvoParamsPtr root = params();
        IOrvoCollectionPtr list = collection();
        list->SetSize(100);
        for (LONG i = 0; i < 100; ++i) {
            IOrvoParamsPtr item = params();
            item->PutItem("name", std::to_wstring(i));
            list->SetAt(i, item);
        }
        root->PutItem("list", list);
        IOrvoParamsPtr copy = root->Clone();
        // The root and its 100 items make 101, and the deep copy doubles that to 202. The lists
        // are of another class and do not count.
        EXPECT_EQ(orvoaut::liveObjects("orvoaut.OrvoParams"), before + 202);
    }
    // Leaving the block drops the last references; the graph has no loop, so nothing needs to be
    // broken by hand.
    EXPECT_EQ(orvoaut::liveObjects("orvoaut.OrvoParams"), before);
}

}  // namespace

namespace {

// Ten bytes in pieces of at most four come as 4, 4 and 2, and the read at position 10 gives the
// empty array that ends the loop.
TEST(ByteChunks, PiecesUntilAnEmptyArray) {
    std::vector<uint8_t> data(10);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
    std::vector<uint8_t> collected;
    for (LONGLONG position = 0;;) {
        _variant_t chunk;
        ASSERT_EQ(orvoaut::byteChunk(data, position, 4, &chunk), S_OK);
        ASSERT_EQ(chunk.vt, VT_ARRAY | VT_UI1);
        LONG lower = 0;
        ASSERT_EQ(SafeArrayGetLBound(chunk.parray, 1, &lower), S_OK);
        // The arrays count from 1, so a reader that assumes a lower bound of 0 would be off by
        // one.
        EXPECT_EQ(lower, 1);
        const auto bytes = qcom::readByteArray(chunk);
        if (bytes.empty()) break;
        EXPECT_LE(bytes.size(), 4u);
        collected.insert(collected.end(), bytes.begin(), bytes.end());
        // Moves on by what was received, not by what was requested, so the short last piece ends
        // exactly at the data's length.
        position += LONGLONG(bytes.size());
    }
    EXPECT_EQ(collected, data);
    _variant_t none;
    // A position far past the end is still a success with an empty array; only negative numbers
    // are errors.
    EXPECT_EQ(orvoaut::byteChunk(data, 100, 4, &none), S_OK);
    EXPECT_TRUE(qcom::readByteArray(none).empty());
    _variant_t refused;
    EXPECT_EQ(orvoaut::byteChunk(data, -1, 4, &refused), E_INVALIDARG);
    EXPECT_EQ(orvoaut::byteChunk(data, 0, -4, &refused), E_INVALIDARG);
}

}  // namespace
