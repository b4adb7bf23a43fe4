/*
 * Exercises the COM wrapper types _bstr_t, _variant_t and _com_error: how strings are shared and
 * handed over, which VARIANT type each constructor picks, how values convert, and what a thrown
 * error carries. Conversion failures come back as a thrown _com_error, so the tests catch it where
 * the HRESULT matters and use EXPECT_THROW where it does not. No fixture links the tests. The one
 * state outside a test's own variables is the published error information, which the last test
 * sets, lets the throw take up, and then shows to be gone.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <type_traits>

#include "platform/com/Com.h"

namespace {

TEST(BstrT, EmptyIsNeverNullAndCopiesShare) {
    const _bstr_t empty;
    EXPECT_STREQ(static_cast<const wchar_t*>(empty), L"");
    EXPECT_STREQ(static_cast<const char*>(empty), "");
    EXPECT_TRUE(!empty);
    EXPECT_EQ(empty, _bstr_t(L""));

    // Narrow text is taken as UTF-8: the bytes C3 A9 become the one character U+00E9, and the way
    // back gives the same two bytes.
    _bstr_t a("caf\xC3\xA9");
    EXPECT_EQ(a.wstr(), L"caf\u00E9");
    EXPECT_STREQ(static_cast<const char*>(a), "caf\xC3\xA9");
    _bstr_t b = a;
    // Compares pointers, not text: the copy refers to the very same BSTR until one of the two is
    // changed.
    EXPECT_EQ(a.GetBSTR(), b.GetBSTR());
    b += L"!";
    EXPECT_EQ(a.wstr(), L"caf\u00E9") << "a change gives the changed copy a string of its own";
    EXPECT_EQ(b.wstr(), L"caf\u00E9!");
    EXPECT_TRUE(a < b);
    EXPECT_TRUE(a == "caf\xC3\xA9");

    // Detach hands the raw string to the caller and leaves b empty. Attach gives it back, so b
    // frees it and the test needs no SysFreeString of its own.
    BSTR detached = b.Detach();
    EXPECT_EQ(b.length(), 0u);
    EXPECT_EQ(qcom::bstrText(detached), L"caf\u00E9!");
    b.Attach(detached);
    EXPECT_EQ(b.wstr(), L"caf\u00E9!");
}

TEST(BstrT, FromVariantConvertsOrThrows) {
    EXPECT_EQ(_bstr_t(_variant_t(42)).wstr(), L"42");
    _variant_t null;
    // VT_NULL differs from VT_EMPTY: it stands for an explicit null, and turning it into text
    // raises a type mismatch.
    null.vt = VT_NULL;
    try {
        _bstr_t text(null);
        FAIL() << "a null value has no text";
    } catch (const _com_error& e) {
        EXPECT_EQ(e.Error(), DISP_E_TYPEMISMATCH);
    }
}

TEST(VariantT, ConstructorsChooseTheOleTypes) {
    // The C++ type alone decides unless a VARTYPE is passed: 5 gives VT_INT, while VT_I4 has to be
    // asked for. A long counts as 64 bits here, so 5L gives VT_I8.
    struct {
        _variant_t value;
        VARTYPE vt;
    } cases[] = {
        {_variant_t(5), VT_INT},
        {_variant_t(5, VT_I4), VT_I4},
        {_variant_t(5L), VT_I8},
        {_variant_t(5u), VT_UINT},
        {_variant_t(5u, VT_UI4), VT_UI4},
        {_variant_t(static_cast<int16_t>(5)), VT_I2},
        {_variant_t(static_cast<unsigned char>(5)), VT_UI1},
        {_variant_t('x'), VT_I1},
        {_variant_t(1.5f), VT_R4},
        {_variant_t(1.5), VT_R8},
        {_variant_t(41289.5, VT_DATE), VT_DATE},
        {_variant_t(true), VT_BOOL},
        {_variant_t("text"), VT_BSTR},
        {_variant_t(std::wstring(L"text")), VT_BSTR},
        {_variant_t(static_cast<IDispatch*>(nullptr)), VT_DISPATCH},
    };
    for (const auto& c : cases) EXPECT_EQ(c.value.vt, c.vt);
    EXPECT_EQ(_variant_t(true).boolVal, VARIANT_TRUE);
    // Asking for VT_BOOL normalizes the number: 5 is stored as VARIANT_TRUE, which is -1, not as
    // 5.
    EXPECT_EQ(_variant_t(5, VT_BOOL).boolVal, VARIANT_TRUE);
    EXPECT_THROW(_variant_t(5, VT_R8), _com_error);
}

TEST(VariantT, ExtractorsConvertAndThrowOnFailure) {
    EXPECT_EQ(static_cast<int32_t>(_variant_t(L"42")), 42);
    // VARIANT_TRUE is a 16-bit -1. Widened to 32 bits and read as unsigned it is 0xFFFFFFFF,
    // whereas a VT_I4 holding -1 is refused with an overflow further down.
    EXPECT_EQ(static_cast<uint32_t>(_variant_t(true)), 0xFFFFFFFFu);
    EXPECT_DOUBLE_EQ(static_cast<double>(_variant_t(41289.5, VT_DATE)), 41289.5);
    EXPECT_TRUE(static_cast<bool>(_variant_t(L"True")));
    EXPECT_EQ(static_cast<_bstr_t>(_variant_t(2.5)).wstr(), L"2.5");
    try {
        static_cast<void>(static_cast<int32_t>(_variant_t(L"abc")));
        FAIL() << "text that is no number";
    } catch (const _com_error& e) {
        EXPECT_EQ(e.Error(), DISP_E_TYPEMISMATCH);
    }
    try {
        static_cast<void>(static_cast<uint32_t>(_variant_t(-1, VT_I4)));
        FAIL() << "a negative number as unsigned";
    } catch (const _com_error& e) {
        EXPECT_EQ(e.Error(), DISP_E_OVERFLOW);
    }
}

TEST(VariantT, MoveLeavesTheSourceEmptyAndChangeTypeKeepsValueOnFailure) {
    _variant_t a(L"7");
    _variant_t b(std::move(a));
    EXPECT_EQ(a.vt, VT_EMPTY);  // NOLINT(bugprone-use-after-move): moved-from state is specified
    b.ChangeType(VT_I4);
    EXPECT_EQ(b.vt, VT_I4);
    EXPECT_EQ(b.lVal, 7);
    // A number has no IDispatch, so the change fails. The checks after it show that b still holds
    // its old type and value, VT_I4 and 7.
    EXPECT_THROW(b.ChangeType(VT_DISPATCH), _com_error);
    EXPECT_EQ(b.vt, VT_I4);
    EXPECT_EQ(b.lVal, 7);
}

TEST(ComError, IsNotAStandardException) {
    // A handler for std::exception lets these errors pass, so callers need a handler of their own
    // for _com_error. The nested try blocks below show the same at run time.
    static_assert(!std::is_base_of_v<std::exception, _com_error>);
    bool caughtStandard = false, caughtCom = false;
    try {
        try {
            _com_issue_error(E_FAIL);
        } catch (const std::exception&) {
            caughtStandard = true;
        }
    } catch (const _com_error& e) {
        caughtCom = e.Error() == E_FAIL;
    }
    EXPECT_FALSE(caughtStandard);
    EXPECT_TRUE(caughtCom);
}

TEST(ComError, MessagesFromTheTextTable) {
    // WCode is the distance from 0x80040200: 0x80040205 gives 5, and 0x80040F01 gives 0xD01, which
    // is 3329. The base value itself gives 0 and the text for unknown codes.
    struct {
        HRESULT hr;
        const wchar_t* message;
        uint16_t wcode;
    } cases[] = {
        {E_POINTER, L"Invalid pointer.", 0},
        {E_OUTOFMEMORY, L"Not enough memory to complete this operation.", 0},
        {DISP_E_TYPEMISMATCH, L"Type mismatch.", 0},
        {REGDB_E_CLASSNOTREG, L"Class not registered.", 0},
        {static_cast<HRESULT>(0x80040205u), L"IDispatch error #5", 5},
        {static_cast<HRESULT>(0x80040F01u), L"IDispatch error #3329", 3329},
        {static_cast<HRESULT>(0x80040200u), L"Unknown error 0x80040200", 0},
        {static_cast<HRESULT>(0x8007001Fu), L"Unknown error 0x8007001F", 0},
    };
    for (const auto& c : cases) {
        const _com_error e(c.hr);
        EXPECT_STREQ(e.ErrorMessage(), c.message);
        EXPECT_EQ(e.WCode(), c.wcode);
        EXPECT_EQ(e.Description().length(), 0u);
    }
}

TEST(ComError, CarriesThePublishedErrorInformation) {
    // The false makes the smart pointer take over the reference from createErrorInfo without
    // adding one. SetErrorInfo holds its own, so the temporary may release at the end of the
    // statement.
    SetErrorInfo(0, IErrorInfoPtr(qcom::createErrorInfo(L"the item is missing", L"unit"), false));
    try {
        // The published information is taken up although no interface pointer is passed.
        _com_issue_errorex(DISP_E_BADINDEX, nullptr, IID_IUnknown);
        FAIL();
    } catch (const _com_error& e) {
        const _com_error copy = e;
        EXPECT_EQ(copy.Error(), DISP_E_BADINDEX);
        EXPECT_EQ(copy.Description().wstr(), L"the item is missing");
        EXPECT_EQ(copy.Source().wstr(), L"unit");
        IErrorInfoPtr info(copy.ErrorInfo(), false);
        EXPECT_TRUE(info != nullptr);
    }
    IErrorInfo* left = nullptr;
    EXPECT_EQ(GetErrorInfo(0, &left), S_FALSE) << "the information is taken, not left for the next error";
    EXPECT_EQ(left, nullptr);
}

}  // namespace
