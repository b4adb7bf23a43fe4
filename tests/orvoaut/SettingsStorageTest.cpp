/*
 * Exercises the settings storage, which keeps containers of named items in sections addressed by
 * product, version and section name. A section has to be created before it can be read, replaced,
 * updated or cleared; until then those calls fail with a code of their own. The tests use the raw_
 * methods where the HRESULT matters and the wrappers, which throw `_com_error`, elsewhere. Several
 * of them change a container after handing it in or getting it back, then read the section again
 * to show that the stored content is separate.
 */
#include "StandInFixture.h"

#include "orvoaut/server/Containers.h"

namespace {

class Storage : public StandIn {
protected:
    // The base has to run first: it registers the classes and counts the live objects before this
    // storage exists.
    void SetUp() override {
        StandIn::SetUp();
        storage = orvoaut::newSettingsStorage();
    }
    void TearDown() override {
        // Releases the storage before the base counts live objects; a storage still held here
        // would be reported as left alive.
        storage = nullptr;
        StandIn::TearDown();
    }

    IOrvoSettingsStoragePtr storage;

    IOrvoParamsPtr section(std::initializer_list<std::pair<const char*, _variant_t>> items) {
        IOrvoParamsPtr p = params();
        for (const auto& [name, value] : items) p->PutItem(name, value);
        return p;
    }
    // Calls the raw method, so a failure comes back as a code to compare and not as an exception.
    // The container read is released on return.
    HRESULT readResult(const wchar_t* product, const wchar_t* version, const wchar_t* name) {
        IOrvoParamsPtr out;
        return storage->raw_Read(product, version, name, &out);
    }
};

TEST_F(Storage, MissingSectionHasItsOwnCode) {
    EXPECT_EQ(readResult(L"P", L"1.0", L".MainSection"), ORVO_E_SECTION_NOT_FOUND);
    IOrvoParamsPtr content = section({{"a", 1}});
    EXPECT_EQ(storage->raw_Replace(L"P", L"1.0", L".MainSection", content), ORVO_E_SECTION_NOT_FOUND);
    EXPECT_EQ(storage->raw_Update(L"P", L"1.0", L".MainSection", content), ORVO_E_SECTION_NOT_FOUND);
    EXPECT_EQ(storage->raw_Clear(L"P", L"1.0", L".MainSection", content), ORVO_E_SECTION_NOT_FOUND);
    try {
        storage->Read("P", "1.0", ".MainSection");
        // Reached only if Read didn't throw; FAIL ends the test here.
        FAIL();
    } catch (const _com_error& e) {
        EXPECT_EQ(e.Error(), ORVO_E_SECTION_NOT_FOUND);
        EXPECT_NE(e.Description().wstr().find(L".MainSection"), std::wstring::npos);
    }
}

TEST_F(Storage, SectionsAreAddressedByProductVersionAndName) {
    // CreateSection gives the section its place and Replace fills it. The lookups below change one
    // part of the address at a time, and each misses.
    storage->CreateSection("P", "1.0", "S");
    storage->Replace("P", "1.0", "S", section({{"a", 1}}));
    EXPECT_EQ(readResult(L"P", L"2.0", L"S"), ORVO_E_SECTION_NOT_FOUND);
    EXPECT_EQ(readResult(L"Q", L"1.0", L"S"), ORVO_E_SECTION_NOT_FOUND);
    EXPECT_EQ(static_cast<int32_t>(storage->Read("P", "1.0", "S")->GetItem("a")), 1);

    // Three empty texts are a valid address too. Creating it again with null pointers succeeds,
    // and so does reading it with them.
    storage->CreateSection("", "", "");
    EXPECT_EQ(storage->raw_CreateSection(nullptr, nullptr, nullptr), S_OK) << "null texts count as empty";
    EXPECT_EQ(readResult(nullptr, nullptr, nullptr), S_OK);
}

TEST_F(Storage, ReadGivesACopy) {
    storage->CreateSection("P", "1.0", "S");
    storage->Replace("P", "1.0", "S", section({{"a", 1}}));
    IOrvoParamsPtr copy = storage->Read("P", "1.0", "S");
    copy->PutItem("a", 2);
    EXPECT_EQ(static_cast<int32_t>(storage->Read("P", "1.0", "S")->GetItem("a")), 1);
}

TEST_F(Storage, ReplaceAndClearSwapTheContentWhileUpdateMerges) {
    storage->CreateSection("P", "1.0", "S");
    storage->Replace("P", "1.0", "S", section({{"a", 1}, {"b", 2}}));
    // Update overwrites "a" where it stands and appends "c", giving a, b, c, although the call
    // lists "c" first. The value may change its type, here from a number to a text.
    storage->Update("P", "1.0", "S", section({{"c", 3}, {"a", L"one"}}));
    IOrvoParamsPtr merged = storage->Read("P", "1.0", "S");
    EXPECT_EQ(names(merged), (std::vector<std::wstring>{L"a", L"b", L"c"})) << "updated items keep their places";
    EXPECT_EQ(_bstr_t(merged->GetItem("a")).wstr(), L"one");

    storage->Update("P", "1.0", "S", nullptr);
    EXPECT_EQ(names(storage->Read("P", "1.0", "S")).size(), 3u) << "an update without items changes nothing";

    // Clear takes the new content as well: the three old items go and only "z" is left. Replace
    // with null then leaves the section in place but empty.
    storage->Clear("P", "1.0", "S", section({{"z", 0}}));
    EXPECT_EQ(names(storage->Read("P", "1.0", "S")), (std::vector<std::wstring>{L"z"}));
    storage->Replace("P", "1.0", "S", nullptr);
    EXPECT_TRUE(names(storage->Read("P", "1.0", "S")).empty());
}

TEST_F(Storage, StoredContentIsIndependentOfTheCallersContainer) {
    IOrvoParamsPtr inner = section({{"x", 1}});
    IOrvoParamsPtr content = section({{"inner", _variant_t(inner)}});
    storage->CreateSection("P", "1.0", "S");
    storage->Replace("P", "1.0", "S", content);
    // Changes a container nested in the content after it was stored. The section still reads 1, so
    // the copy made on storing goes deeper than the top level.
    inner->PutItem("x", 2);
    EXPECT_EQ(static_cast<int32_t>(IOrvoParamsPtr(storage->Read("P", "1.0", "S")->GetItem("inner"))->GetItem("x")), 1);
}

TEST_F(Storage, CreatingAnExistingSectionKeepsItAndNamesListEverySection) {
    storage->CreateSection("P", "1.0", ".MainSection");
    storage->Replace("P", "1.0", ".MainSection", section({{"a", 1}}));
    // Creating the section a second time must not empty it; the one item stored before is still
    // there.
    storage->CreateSection("P", "1.0", ".MainSection");
    EXPECT_EQ(names(storage->Read("P", "1.0", ".MainSection")).size(), 1u);
    storage->CreateSection("Q", "9.1.0.0", "Events");

    IOrvoCollectionPtr list = storage->GetSectionNames();
    ASSERT_EQ(list->GetCount(), 2);
    // Index 1 is the section created last, so the list follows the order of creation here.
    IOrvoParamsPtr second(list->GetItem(1));
    EXPECT_EQ(_bstr_t(second->GetItem("PRODUCT")).wstr(), L"Q");
    EXPECT_EQ(_bstr_t(second->GetItem("VERSION")).wstr(), L"9.1.0.0");
    EXPECT_EQ(_bstr_t(second->GetItem("SECTION")).wstr(), L"Events");
    // A new storage starts without sections: they belong to the storage object and aren't shared
    // between instances.
    EXPECT_EQ(orvoaut::newSettingsStorage()->GetSectionNames()->GetCount(), 0);
}

}  // namespace
