/*
 * Checks the SAFEARRAY functions and the byte array helpers built on them: bounds, element access,
 * memory layout, locking and refused requests. Arrays are reached either through a variant that
 * owns them or through a raw pointer that the test must destroy itself. Access to the data takes a
 * lock, which has to be given back before the array can be destroyed.
 */
#include <gtest/gtest.h>

#include "platform/com/Com.h"

namespace {

TEST(SafeArray, ByteVectorWithLowerBoundOne) {
    const _variant_t v = qcom::makeByteArray(std::vector<uint8_t>{10, 255, 7});
    ASSERT_EQ(v.vt, VT_ARRAY | VT_UI1);
    SAFEARRAY* a = v.parray;
    EXPECT_EQ(SafeArrayGetDim(a), 1u);
    LONG lo = 0, hi = 0;
    ASSERT_EQ(SafeArrayGetLBound(a, 1, &lo), S_OK);
    ASSERT_EQ(SafeArrayGetUBound(a, 1, &hi), S_OK);
    EXPECT_EQ(lo, 1);
    EXPECT_EQ(hi, 3);
    EXPECT_EQ(a->rgsabound[0].cElements, 3u);
    BYTE b = 0;
    // Indexes count from the lower bound, so 2 means the second byte, 255. The later 0 and 4 lie
    // just outside 1..3.
    LONG index = 2;
    ASSERT_EQ(SafeArrayGetElement(a, &index, &b), S_OK);
    EXPECT_EQ(b, 255);
    index = 0;
    EXPECT_EQ(SafeArrayGetElement(a, &index, &b), DISP_E_BADINDEX);
    index = 4;
    EXPECT_EQ(SafeArrayGetElement(a, &index, &b), DISP_E_BADINDEX);
    EXPECT_EQ(SafeArrayGetLBound(a, 2, &lo), DISP_E_BADINDEX);
    EXPECT_EQ(qcom::readByteArray(v), (std::vector<uint8_t>{10, 255, 7}));
}

TEST(SafeArray, EmptyByteArrayHasNoData) {
    const _variant_t v = qcom::makeByteArray(nullptr, 0);
    // Starts as a non-null value so that the check proves the call wrote null.
    void* data = reinterpret_cast<void*>(1);
    ASSERT_EQ(SafeArrayAccessData(v.parray, &data), S_OK);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(SafeArrayUnaccessData(v.parray), S_OK);
    LONG hi = 0;
    ASSERT_EQ(SafeArrayGetUBound(v.parray, 1, &hi), S_OK);
    EXPECT_EQ(hi, 0) << "upper bound of an empty dimension is one below the lower bound";
    EXPECT_TRUE(qcom::readByteArray(v).empty());
    EXPECT_THROW(qcom::readByteArray(_variant_t(5)), _com_error);
}

TEST(SafeArray, SeveralDimensionsWithTheFirstVaryingFastest) {
    const SAFEARRAYBOUND bounds[] = {{3, 1}, {2, 0}};  // dimension 1: 1..3, dimension 2: 0..1
    SAFEARRAY* a = SafeArrayCreate(VT_I4, 2, bounds);
    ASSERT_NE(a, nullptr);
    for (LONG j = 0; j <= 1; ++j)
        for (LONG i = 1; i <= 3; ++i) {
            const LONG at[] = {i, j};
            // The value spells out its own indexes, so 10, 20, 30 followed by 11, 21, 31 in memory
            // shows that i moves fastest.
            const LONG value = i * 10 + j;
            ASSERT_EQ(SafeArrayPutElement(a, at, &value), S_OK);
        }
    const LONG* data = static_cast<const LONG*>(a->pvData);
    EXPECT_EQ(std::vector<LONG>(data, data + 6), (std::vector<LONG>{10, 20, 30, 11, 21, 31}));
    LONG hi = 0;
    ASSERT_EQ(SafeArrayGetUBound(a, 2, &hi), S_OK);
    EXPECT_EQ(hi, 1);
    // The first index is valid; 2 is above the second dimension's upper bound of 1.
    const LONG outside[] = {1, 2};
    LONG got = 0;
    EXPECT_EQ(SafeArrayGetElement(a, outside, &got), DISP_E_BADINDEX);
    EXPECT_EQ(SafeArrayDestroy(a), S_OK);
}

TEST(SafeArray, LockedArrayIsNotDestroyed) {
    SAFEARRAY* a = SafeArrayCreateVector(VT_BSTR, 1, 1);
    LONG i = 1;
    BSTR s = SysAllocString(L"x");
    ASSERT_EQ(SafeArrayPutElement(a, &i, s), S_OK);
    // SafeArrayPutElement stored a copy of the string, so this one is still ours to free.
    SysFreeString(s);
    void* data = nullptr;
    ASSERT_EQ(SafeArrayAccessData(a, &data), S_OK);
    EXPECT_EQ(SafeArrayDestroy(a), DISP_E_ARRAYISLOCKED);
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_ARRAY | VT_BSTR;
    v.parray = a;
    // Clearing a variant destroys its array, so the lock makes this fail as well and a stays
    // usable below.
    EXPECT_EQ(VariantClear(&v), DISP_E_ARRAYISLOCKED);
    EXPECT_EQ(SafeArrayUnaccessData(a), S_OK);
    // The one lock is already released, so a second release has nothing to match.
    EXPECT_EQ(SafeArrayUnaccessData(a), E_UNEXPECTED);
    // This frees the array and its string; a must not be destroyed again.
    EXPECT_EQ(VariantClear(&v), S_OK);
}

TEST(SafeArray, RefusesUnsupportedElementTypes) {
    EXPECT_EQ(SafeArrayCreateVector(VT_RECORD, 0, 1), nullptr);
    const SAFEARRAYBOUND bound{1, 0};
    EXPECT_EQ(SafeArrayCreate(VT_UI1, 0, &bound), nullptr);
}

}  // namespace
