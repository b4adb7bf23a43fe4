/*
 * Checks VariantChangeType, mainly through a table of single conversions that one parameterized
 * test runs row by row. Each row gives a source variant, a target type, the exact result code and,
 * on success, the expected value. The small builder functions fix the variant type of a value,
 * since the type decides which conversion is chosen. Separate tests cover what a row cannot
 * express: flags, converting a variant into itself and reading through a reference.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "platform/com/Com.h"

namespace {

// A null-valued VARIANT (VT_NULL), which _variant_t has no constructor for.
_variant_t nullValue() {
    // Setting the type is enough, as VT_NULL carries no value. In the table null converts only to
    // VT_EMPTY, while an empty variant turns into 0, false, empty text, day zero or a null object.
    _variant_t v;
    v.vt = VT_NULL;
    return v;
}

// Without the explicit type a double would become VT_R8 and its text a plain number. In the date
// rows 41289 is 2013-01-15 and the fraction is the time: 0.4375 of 24 hours is 10.5, so 10:30, and
// 0.75 is 18:00.
_variant_t date(double d) { return _variant_t(d, VT_DATE); }
_variant_t i4(int32_t v) { return _variant_t(v, VT_I4); }
_variant_t ui4(uint32_t v) { return _variant_t(v, VT_UI4); }
// The cast selects the text constructor for a null pointer. Such a text counts as empty: it
// converts to L"" but is refused as a number, just like L"".
_variant_t bstrNull() { return _variant_t(static_cast<const wchar_t*>(nullptr)); }

struct Case {
    const char* what;
    _variant_t from;
    VARTYPE to;
    // Compared exactly, so a row tells overflow, type mismatch and unsupported type apart.
    HRESULT hr;
    _variant_t expected;  // compared when hr succeeds
};

// GoogleTest finds this by argument lookup and prints the row's name; otherwise it would dump the
// bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.what; }

class ChangeType : public testing::TestWithParam<Case> {};

TEST_P(ChangeType, FollowsTheOleRules) {
    const Case& c = GetParam();
    // The destination starts as text so that a failed conversion can be seen to have left its type
    // alone.
    _variant_t out(L"untouched");
    const HRESULT hr = VariantChangeType(&out, &c.from, 0, c.to);
    // Stops the row on a wrong code, because the checks below depend on which branch the code
    // selects.
    ASSERT_EQ(hr, c.hr) << c.what;
    if (SUCCEEDED(hr)) {
        EXPECT_EQ(out.vt, c.to) << c.what;
        if (c.to == VT_BSTR) {
            // Text is compared by content, since the two strings are separate allocations.
            EXPECT_EQ(_bstr_t(out).wstr(), _bstr_t(c.expected).wstr()) << c.what;
        } else {
            EXPECT_TRUE(out == c.expected) << c.what;
        }
    } else {
        EXPECT_EQ(out.vt, VT_BSTR) << c.what << ": a failed conversion leaves the destination alone";
    }
}

// Builds a variant of a type by converting to it, here text "7" to VT_UI2. EXPECT is used because
// ASSERT contains a plain return, which a function with a result cannot have.
_variant_t withType(_variant_t v, VARTYPE vt) {
    _variant_t out;
    EXPECT_EQ(VariantChangeType(&out, &v, 0, vt), S_OK);
    return out;
}

// Rows that fail carry {} as the expected value, which is never read. Reals round half to even:
// 2.5 gives 2 and 3.5 gives 4. So 2147483647.4 still fits I4, but 2147483647.5 is a tie that goes
// to the even 2147483648 and overflows. True is stored as -1, hence the text "-1" and, with its
// sign extended, 0xFFFFFFFF as UI4, although the I4 value -5 is refused for UI4. Text must be a
// number as a whole: blanks around it are accepted, trailing letters are not.
INSTANTIATE_TEST_SUITE_P(
    Matrix, ChangeType,
    testing::Values(
        // integers among themselves
        Case{"I4 to text", i4(5), VT_BSTR, S_OK, L"5"}, Case{"negative I4 to UI4", i4(-5), VT_UI4, DISP_E_OVERFLOW, {}},
        Case{"negative I4 to UI1", i4(-1), VT_UI1, DISP_E_OVERFLOW, {}},
        Case{"256 to UI1", i4(256), VT_UI1, DISP_E_OVERFLOW, {}},
        Case{"255 to UI1", i4(255), VT_UI1, S_OK, static_cast<unsigned char>(255)},
        Case{"UI4 max to I4", ui4(4294967295u), VT_I4, DISP_E_OVERFLOW, {}},
        Case{"UI4 max to I8", ui4(4294967295u), VT_I8, S_OK, 4294967295LL},
        Case{"I8 2^31 to I4", _variant_t(2147483648LL), VT_I4, DISP_E_OVERFLOW, {}},
        Case{"UI1 200 to I1", static_cast<unsigned char>(200), VT_I1, DISP_E_OVERFLOW, {}},
        Case{"I1 to text", static_cast<char>(-5), VT_BSTR, S_OK, L"-5"},
        Case{"I4 to INT", i4(-7), VT_INT, S_OK, _variant_t(-7, VT_INT)},
        // reals to integers round half to even
        Case{"2.5 to I4", 2.5, VT_I4, S_OK, i4(2)}, Case{"3.5 to I4", 3.5, VT_I4, S_OK, i4(4)},
        Case{"-2.5 to I4", -2.5, VT_I4, S_OK, i4(-2)}, Case{"-2.6 to I4", -2.6, VT_I4, S_OK, i4(-3)},
        Case{"I4 max + .4", 2147483647.4, VT_I4, S_OK, i4(2147483647)},
        Case{"I4 max + .5 rounds out of range", 2147483647.5, VT_I4, DISP_E_OVERFLOW, {}},
        Case{"NaN to I4", std::nan(""), VT_I4, DISP_E_OVERFLOW, {}},
        Case{"1e39 to R4", 1e39, VT_R4, DISP_E_OVERFLOW, {}},
        // reals to text
        Case{"1e20 to text", 1e20, VT_BSTR, S_OK, L"1E+20"}, Case{"0.1 to text", 0.1, VT_BSTR, S_OK, L"0.1"},
        Case{"3.14159265 to text", 3.14159265, VT_BSTR, S_OK, L"3.14159265"},
        Case{"R4 to text keeps 7 digits", 3.14159274f, VT_BSTR, S_OK, L"3.141593"},
        Case{"100000 to text", 100000.0, VT_BSTR, S_OK, L"100000"},
        Case{"small number to text", 0.00001, VT_BSTR, S_OK, L"1E-05"},
        Case{"15 significant digits", 123456789012345678.0, VT_BSTR, S_OK, L"1.23456789012346E+17"},
        Case{"negative zero to text", -0.0, VT_BSTR, S_OK, L"0"},
        Case{"negative R4 zero to text", -0.0f, VT_BSTR, S_OK, L"0"},
        // text to numbers
        Case{"text 42", L"42", VT_I4, S_OK, i4(42)}, Case{"blanks around", L" 42 ", VT_I4, S_OK, i4(42)},
        Case{"negative to I2", L"-7", VT_I2, S_OK, static_cast<int16_t>(-7)},
        Case{"exponent", L"1e3", VT_I4, S_OK, i4(1000)}, Case{"fraction rounds", L"2.5", VT_I4, S_OK, i4(2)},
        Case{"fraction rounds to even", L"1.5", VT_I4, S_OK, i4(2)},
        Case{"too big for I4", L"99999999999", VT_I4, DISP_E_OVERFLOW, {}},
        Case{"negative to UI4", L"-1", VT_UI4, DISP_E_OVERFLOW, {}},
        Case{"UI4 max from text", L"4294967295", VT_UI4, S_OK, ui4(4294967295u)},
        Case{"UI8 max from text", L"18446744073709551615", VT_UI8, S_OK, 18446744073709551615ULL},
        Case{"I8 min from text", L"-9223372036854775808", VT_I8, S_OK, static_cast<long long>(INT64_MIN)},
        Case{"real from text", L"1.5", VT_R8, S_OK, 1.5}, Case{"letters", L"abc", VT_I4, DISP_E_TYPEMISMATCH, {}},
        Case{"trailing letters", L"12abc", VT_I4, DISP_E_TYPEMISMATCH, {}},
        Case{"empty text", L"", VT_I4, DISP_E_TYPEMISMATCH, {}},
        Case{"null BSTR", bstrNull(), VT_I4, DISP_E_TYPEMISMATCH, {}},
        Case{"null BSTR to text", bstrNull(), VT_BSTR, S_OK, L""},
        // booleans
        Case{"true to I4", true, VT_I4, S_OK, i4(-1)}, Case{"true to text", true, VT_BSTR, S_OK, L"-1"},
        Case{"false to text", false, VT_BSTR, S_OK, L"0"},
        Case{"true to UI4 sets every bit", true, VT_UI4, S_OK, ui4(0xFFFFFFFFu)},
        Case{"true to R8", true, VT_R8, S_OK, -1.0}, Case{"2 to bool", i4(2), VT_BOOL, S_OK, true},
        Case{"0 to bool", i4(0), VT_BOOL, S_OK, false}, Case{"0.5 to bool", 0.5, VT_BOOL, S_OK, true},
        Case{"text True", L"True", VT_BOOL, S_OK, true}, Case{"text false", L"false", VT_BOOL, S_OK, false},
        Case{"text -1", L"-1", VT_BOOL, S_OK, true}, Case{"text 0", L"0", VT_BOOL, S_OK, false},
        Case{"text yes", L"yes", VT_BOOL, DISP_E_TYPEMISMATCH, {}},
        // empty and null
        Case{"empty to I4", _variant_t(), VT_I4, S_OK, i4(0)}, Case{"empty to text", _variant_t(), VT_BSTR, S_OK, L""},
        Case{"empty to bool", _variant_t(), VT_BOOL, S_OK, false},
        Case{"empty to date", _variant_t(), VT_DATE, S_OK, date(0)},
        Case{"empty to object", _variant_t(), VT_DISPATCH, S_OK, static_cast<IDispatch*>(nullptr)},
        Case{"null to I4", nullValue(), VT_I4, DISP_E_TYPEMISMATCH, {}},
        Case{"null to text", nullValue(), VT_BSTR, DISP_E_TYPEMISMATCH, {}},
        Case{"null to object", nullValue(), VT_DISPATCH, DISP_E_TYPEMISMATCH, {}},
        Case{"null to empty", nullValue(), VT_EMPTY, S_OK, _variant_t()},
        Case{"I4 to empty", i4(3), VT_EMPTY, S_OK, _variant_t()},
        Case{"I4 to object", i4(5), VT_DISPATCH, DISP_E_TYPEMISMATCH, {}},
        Case{"text to object", L"x", VT_DISPATCH, DISP_E_TYPEMISMATCH, {}},
        Case{"I4 to byte array", i4(7), VT_ARRAY | VT_UI1, DISP_E_TYPEMISMATCH, {}},
        Case{"I4 to currency", i4(7), VT_CY, DISP_E_BADVARTYPE, {}},
        // dates
        Case{"date and time to text", date(41289.4375), VT_BSTR, S_OK, L"1/15/2013 10:30:00 AM"},
        Case{"midnight to text", date(41289), VT_BSTR, S_OK, L"1/15/2013"},
        Case{"day zero to text", date(0.5), VT_BSTR, S_OK, L"12:00:00 PM"},
        Case{"date to R8", date(41289.4375), VT_R8, S_OK, 41289.4375},
        Case{"date to I4 rounds", date(41289.75), VT_I4, S_OK, i4(41290)},
        Case{"ISO text to date", L"2013-01-15 10:30:00", VT_DATE, S_OK, date(41289.4375)},
        Case{"ISO text with T", L"2013-01-15T10:30:00", VT_DATE, S_OK, date(41289.4375)},
        Case{"US text to date", L"1/15/2013 10:30:00 AM", VT_DATE, S_OK, date(41289.4375)},
        Case{"PM text to date", L"1/15/2013 6:00 PM", VT_DATE, S_OK, date(41289.75)},
        Case{"day only", L"2013-01-15", VT_DATE, S_OK, date(41289)},
        Case{"time only", L"12:00:00", VT_DATE, S_OK, date(0.5)},
        Case{"no date", L"not a date", VT_DATE, DISP_E_TYPEMISMATCH, {}},
        Case{"30 February", L"2013-02-30", VT_DATE, DISP_E_TYPEMISMATCH, {}},
        Case{"number beyond the last date", 3e6, VT_DATE, DISP_E_OVERFLOW, {}},
        Case{"number before the first date", -700000.0, VT_DATE, DISP_E_OVERFLOW, {}},
        Case{"number to date", 41289.4375, VT_DATE, S_OK, date(41289.4375)},
        // the same type
        Case{"same type is a copy", withType(L"7", VT_UI2), VT_UI2, S_OK, static_cast<uint16_t>(7)}));

TEST(ChangeTypeFlags, AlphaBoolWritesWords) {
    _variant_t out;
    const _variant_t t(true), f(false);
    // The flag changes only how the boolean is spelled; the table shows the same conversions
    // giving "-1" and "0" when the flags are 0.
    ASSERT_EQ(VariantChangeType(&out, &t, VARIANT_ALPHABOOL, VT_BSTR), S_OK);
    EXPECT_EQ(_bstr_t(out).wstr(), L"True");
    ASSERT_EQ(VariantChangeType(&out, &f, VARIANT_ALPHABOOL, VT_BSTR), S_OK);
    EXPECT_EQ(_bstr_t(out).wstr(), L"False");
}

TEST(ChangeTypeInPlace, ConvertsTheSourceItself) {
    _variant_t v(L"123");
    // Source and destination are the same variant, so the number has to be worked out before the
    // old text is released.
    ASSERT_EQ(VariantChangeType(&v, &v, 0, VT_I4), S_OK);
    EXPECT_EQ(v.vt, VT_I4);
    EXPECT_EQ(v.lVal, 123);

    _variant_t bad(L"x");
    ASSERT_EQ(VariantChangeType(&bad, &bad, 0, VT_I4), DISP_E_TYPEMISMATCH);
    // After a failure the variant must still hold its old text, which it would have lost had it
    // been cleared first.
    EXPECT_EQ(_bstr_t(bad).wstr(), L"x");
}

TEST(ChangeTypeByReference, ReadsThroughTheReference) {
    LONG target = 41;
    VARIANT ref;
    VariantInit(&ref);
    // With VT_BYREF the variant holds only the address of target. It owns nothing, so it needs no
    // clearing, but target must outlive it.
    ref.vt = VT_I4 | VT_BYREF;
    ref.plVal = &target;
    _variant_t out;
    // The result is the text of the value at the address, 41, and not a new reference.
    ASSERT_EQ(VariantChangeType(&out, &ref, 0, VT_BSTR), S_OK);
    EXPECT_EQ(_bstr_t(out).wstr(), L"41");
    EXPECT_EQ(target, 41);
}

}  // namespace
