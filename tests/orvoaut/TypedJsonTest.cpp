/*
 * Checks the conversion between variants and typed JSON text in both directions. Values go into a
 * params object, saveTypedJson turns it into text and loadTypedJson builds new objects from that
 * text. Other cases feed hand-written text to the loader, both plain JSON and broken typed values,
 * or save an object that contains itself.
 */
#include "StandInFixture.h"

#include <stdexcept>

#include "orvoaut/server/TypedJson.h"
#include "platform/com/ByteArray.h"

namespace {

using TypedJson = StandIn;

TEST_F(TypedJson, EveryTypeSurvivesARoundTrip) {
    IOrvoParamsPtr p = params();
    _variant_t null;
    null.vt = VT_NULL;
    // Several values sit where a narrower or signed type would lose them: 60000 does not fit
    // int16_t, 4000000000 exceeds 2147483647, and the ui8 value exceeds the signed 64-bit range.
    // 0.1 has no exact binary form, so its text needs enough digits to give the same double back.
    const std::pair<const char*, _variant_t> items[] = {
        {"empty", _variant_t()},
        {"null", null},
        {"i1", static_cast<char>(-3)},
        {"ui1", static_cast<unsigned char>(200)},
        {"i2", static_cast<int16_t>(-300)},
        {"ui2", static_cast<uint16_t>(60000)},
        {"i4", _variant_t(-5, VT_I4)},
        {"ui4", _variant_t(4000000000u, VT_UI4)},
        {"int", 7},
        {"uint", 8u},
        {"i8", -9000000000LL},
        {"ui8", 18000000000000000000ULL},
        {"r4", 1.5f},
        {"r8", 0.1},
        {"date", _variant_t(41289.4375, VT_DATE)},
        {"bool", true},
        {"text", L"caf\u00E9 \"quoted\""},
        {"error", _variant_t(5, VT_ERROR)},
        {"bytes", qcom::makeByteArray(std::vector<uint8_t>{0, 1, 254, 255})},
    };
    for (const auto& [name, value] : items) p->PutItem(name, value);
    IOrvoCollectionPtr list = collection();
    list->SetSize(2);
    list->SetAt(0, params());
    list->SetAt(1, L"x");
    p->PutItem("list", list);

    const std::string text = orvoaut::saveTypedJson(_variant_t(p));
    IOrvoParamsPtr back(orvoaut::loadTypedJson(text));
    ASSERT_TRUE(back != nullptr);
    EXPECT_EQ(names(back), names(p));
    for (const auto& [name, value] : items) {
        const _variant_t got = back->GetItem(name);
        // The type is asserted first, since equal numbers of different types would not be a
        // faithful round trip. Byte arrays are then compared by content.
        ASSERT_EQ(got.vt, value.vt) << name;
        if (value.vt == (VT_ARRAY | VT_UI1))
            EXPECT_EQ(qcom::readByteArray(got), qcom::readByteArray(value));
        else
            EXPECT_TRUE(got == value) << name;
    }
    // The nested list is not in items, so this second save is what compares its contents.
    EXPECT_EQ(orvoaut::saveTypedJson(_variant_t(back)), text);
}

TEST_F(TypedJson, PlainJsonGivesNaturalTypes) {
    IOrvoParamsPtr p(
        orvoaut::loadTypedJson(R"({"n": 1, "big": 5000000000, "x": 1.5, "s": "t", "b": false, "a": [1]})"));
    EXPECT_EQ(p->GetItem("n").vt, VT_I4);
    // 5000000000 is above 2147483647, the largest VT_I4, so the loader has to choose the wider
    // type.
    EXPECT_EQ(p->GetItem("big").vt, VT_I8);
    EXPECT_EQ(p->GetItem("x").vt, VT_R8);
    EXPECT_EQ(p->GetItem("s").vt, VT_BSTR);
    EXPECT_EQ(p->GetItem("b").vt, VT_BOOL);
    EXPECT_EQ(IOrvoCollectionPtr(p->GetItem("a"))->GetCount(), 1);
}

TEST_F(TypedJson, MalformedTextIsRefused) {
    // In turn: an unclosed object, an unknown type name, 300 for a type that ends at 255, a type
    // without its value, and a string that is not accepted as a byte array.
    for (const char* bad : {"{", R"({"a": {"$vt": "VT_NOPE", "$v": 1}})", R"({"a": {"$vt": "VT_UI1", "$v": 300}})",
                            R"({"a": {"$vt": "VT_I4"}})", R"({"a": {"$vt": "VT_ARRAY|VT_UI1", "$v": "abc"}})"}) {
        EXPECT_THROW(orvoaut::loadTypedJson(bad), std::runtime_error) << bad;
    }
}

TEST_F(TypedJson, ALoopIsCutWhereItCloses) {
    IOrvoParamsPtr p = params();
    p->PutItem("self", p);
    EXPECT_EQ(orvoaut::saveTypedJson(_variant_t(p)), R"({"self":null})");
    // Overwrites the object's entry for itself. Left in place, that reference cycle would keep the
    // object alive after p is gone.
    p->PutItem("self", _variant_t());
}

}  // namespace
