/*
 * Checks who owns what when variants and BSTRs are copied, cleared, detached and converted. Text
 * and arrays are duplicated, objects are shared with one more reference, and by-reference variants
 * leave the storage they point to alone. Probe objects make this visible through their reference
 * count and the number alive, which the fixture expects to be 0 after each test. The Bstr tests
 * use no objects and so need no fixture.
 */
#include <gtest/gtest.h>

#include "Probe.h"

namespace {

class VariantValues : public testing::Test {
protected:
    void TearDown() override { EXPECT_EQ(Probe::alive, 0) << "every object released"; }
};

TEST_F(VariantValues, CopyOfATextIsANewString) {
    VARIANT a, b;
    VariantInit(&a);
    VariantInit(&b);
    a.vt = VT_BSTR;
    a.bstrVal = SysAllocString(L"text");
    ASSERT_EQ(VariantCopy(&b, &a), S_OK);
    EXPECT_NE(a.bstrVal, b.bstrVal);
    EXPECT_EQ(qcom::bstrText(b.bstrVal), L"text");
    // The source is cleared first, so b can only still read "text" if it has its own string.
    EXPECT_EQ(VariantClear(&a), S_OK);
    EXPECT_EQ(qcom::bstrText(b.bstrVal), L"text") << "the copy outlives the source";
    EXPECT_EQ(VariantClear(&b), S_OK);
    EXPECT_EQ(b.vt, VT_EMPTY);
}

TEST_F(VariantValues, CopyOfAnObjectSharesItWithOneMoreReference) {
    auto probe = qcom::makeObject<Probe>();
    {
        _variant_t a(static_cast<IDispatch*>(probe));
        EXPECT_EQ(probe->references(), 2u);
        _variant_t b(a);
        EXPECT_EQ(b.pdispVal, a.pdispVal);
        EXPECT_EQ(probe->references(), 3u);
        b = _variant_t(5);
        EXPECT_EQ(probe->references(), 2u) << "overwriting releases";
        // The reference moves into a plain VARIANT, which has no destructor, so VariantClear must
        // release it. The emptied a then releases nothing at the end of the block.
        VARIANT raw = a.Detach();
        EXPECT_EQ(probe->references(), 2u) << "detaching moves the reference";
        EXPECT_EQ(VariantClear(&raw), S_OK);
        EXPECT_EQ(probe->references(), 1u);
    }
    EXPECT_EQ(Probe::alive, 1);
    probe = nullptr;
}

TEST_F(VariantValues, CopyOfAnArrayOfVariantsIsDeep) {
    auto probe = qcom::makeObject<Probe>();
    SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, 2);
    ASSERT_NE(array, nullptr);
    LONG i = 0;
    _variant_t text(L"inner"), object(static_cast<IDispatch*>(probe));
    // Putting an element stores a copy, so text and object keep their own values and must still be
    // released separately.
    ASSERT_EQ(SafeArrayPutElement(array, &i, &text), S_OK);
    i = 1;
    ASSERT_EQ(SafeArrayPutElement(array, &i, &object), S_OK);
    VARIANT a;
    VariantInit(&a);
    a.vt = VT_ARRAY | VT_VARIANT;
    a.parray = array;
    _variant_t copy(a);
    EXPECT_NE(copy.parray, a.parray);
    // Destroys the source array with its elements, so what is read next comes from the copy.
    EXPECT_EQ(VariantClear(&a), S_OK);
    i = 0;
    _variant_t back;
    ASSERT_EQ(SafeArrayGetElement(copy.parray, &i, &back), S_OK);
    EXPECT_EQ(_bstr_t(back).wstr(), L"inner");
    // Drops the remaining holders outside the copied array, leaving its element as the only
    // reference to the probe.
    object.Clear();
    probe = nullptr;
    EXPECT_EQ(Probe::alive, 1) << "the copied array still holds the object";
    copy.Clear();
    EXPECT_EQ(Probe::alive, 0);
}

TEST_F(VariantValues, ClearLeavesReferencedStorageAlone) {
    BSTR owned = SysAllocString(L"kept");
    VARIANT ref;
    VariantInit(&ref);
    ref.vt = VT_BSTR | VT_BYREF;
    ref.pbstrVal = &owned;
    _variant_t copy;
    ASSERT_EQ(VariantCopy(&copy, &ref), S_OK);
    EXPECT_EQ(copy.pbstrVal, &owned) << "a reference is copied as the reference";
    // Unlike VariantCopy, this follows the reference and gives copy a string of its own.
    ASSERT_EQ(VariantCopyInd(&copy, &ref), S_OK);
    EXPECT_EQ(copy.vt, VT_BSTR);
    EXPECT_NE(copy.bstrVal, owned);
    // Resets only the variant; the string stays valid and is freed through owned below.
    EXPECT_EQ(VariantClear(&ref), S_OK);
    EXPECT_EQ(qcom::bstrText(owned), L"kept");
    SysFreeString(owned);
}

TEST_F(VariantValues, UnknownTypesAreRefusedNotFreed) {
    VARIANT odd;
    VariantInit(&odd);
    odd.vt = VT_BLOB;
    _variant_t copy;
    EXPECT_EQ(VariantCopy(&copy, &odd), DISP_E_BADVARTYPE);
    EXPECT_EQ(VariantClear(&odd), DISP_E_BADVARTYPE);
    // The refused copy must leave the destination as it was.
    EXPECT_EQ(copy.vt, VT_EMPTY);
}

TEST(Bstr, NullCountsAsEmptyAndEmbeddedNulsSurvive) {
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    EXPECT_EQ(qcom::bstrText(nullptr), L"");
    const wchar_t withNul[] = {L'a', L'\0', L'b'};
    BSTR s = SysAllocStringLen(withNul, 3);
    EXPECT_EQ(SysStringLen(s), 3u);
    // Index 3 is the terminator that SysAllocStringLen adds after the three counted characters.
    EXPECT_EQ(s[3], L'\0');
    EXPECT_EQ(qcom::bstrText(s), std::wstring(withNul, 3));
    // Replaces the string and updates s, so the earlier pointer value must not be used again.
    EXPECT_TRUE(SysReAllocString(&s, L"longer text"));
    EXPECT_EQ(qcom::bstrText(s), L"longer text");
    SysFreeString(s);
    SysFreeString(nullptr);
}

TEST(Bstr, Utf8RoundTripAndBadInput) {
    const std::string text = "na\xC3\xAFve \xF0\x9F\x98\x80";  // naïve + an emoji beyond the BMP
    EXPECT_EQ(qcom::fromUtf8(text), std::wstring(L"na\u00EFve \U0001F600"));
    EXPECT_EQ(qcom::toUtf8(qcom::fromUtf8(text)), text);
    // The stray FF and the C3 without its second byte each become one U+FFFD, while the valid
    // letters around them survive.
    EXPECT_EQ(qcom::fromUtf8("a\xFFz\xC3"), std::wstring(L"a\uFFFDz\uFFFD"));
    EXPECT_EQ(qcom::fromUtf8("\xC0\xAF"), std::wstring(L"\uFFFD\uFFFD")) << "overlong forms are refused";
}

}  // namespace
