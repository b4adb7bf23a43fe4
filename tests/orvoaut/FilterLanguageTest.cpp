/*
 * Checks the filter language by parsing a text against a table of attribute slots and matching the
 * result with a record of variants at a given clock. Parsing either yields a complete filter or
 * throws FilterError, and matching then needs only the record and the clock made by that filter.
 * Most tests are tables of texts with expected outcomes, grouped by comparisons, far moments, bit
 * tests, byte operands and wildcards. Others pin down what must be refused, how deep filters may
 * nest and which filters offer a key for direct lookup.
 */
#include <gtest/gtest.h>

#include <limits>

#include "orvoaut/server/FilterLanguage.h"
#include "platform/com/ByteArray.h"

namespace {

using orvoaut::Filter;

// Maps each attribute to its index in the record; the record function fills the values in this
// same order, so the two must change together.
const orvoaut::AttributeSlots kSlots{{L"N", 0}, {L"MASK", 1}, {L"NAME", 2}, {L"WHEN", 3}, {L"FLAG", 4}};
constexpr int64_t kNow = 1'700'000'000;

// The moment is given in epoch seconds but stored as an OLE date, so comparisons with CURTIME also
// test that conversion to the second.
std::vector<_variant_t> record(LONG n, LONG mask, const wchar_t* name, int64_t whenSeconds, bool flag) {
    return {_variant_t(n, VT_I4), _variant_t(mask, VT_I4), _variant_t(name),
            _variant_t(orvoaut::oleDateOfEpoch(whenSeconds), VT_DATE), _variant_t(flag)};
}

// A filter text and whether it matches the record of the test.
struct FilterCase {
    const wchar_t* text;
    bool expected;
};

// Uses a fixed present, so CURTIME gives the same moment on every run.
bool matches(const std::wstring& text, const std::vector<_variant_t>& r) {
    const Filter f = Filter::parse(text, kSlots);
    return f.matches(r, f.clockAt(kNow));
}

TEST(FilterLanguage, ComparisonsConnectivesBitsAndTime) {
    // The mask 0x28 is 40, that is 32 + 8: testing 8 or 40 succeeds and testing 16 fails. The date
    // lies exactly one day before the present, which makes the cases at -86400 a test of the
    // boundary.
    const auto r = record(5, 0x28, L"Wks-01", kNow - 86400, true);
    // An empty text and an empty conjunction match everything, an empty disjunction nothing. Text
    // compares without case. The last case wants a date from seven to three days back, and one day
    // back is too recent.
    const FilterCase cases[] = {
        {L"", true},
        {L"(N = 5)", true},
        {L"(N=5 )", true},
        {L"(N <> 5)", false},
        {L"(N < 6)", true},
        {L"(N <= 5)", true},
        {L"(N > 5)", false},
        {L"(N >= -5)", true},
        {L"(N < 9223372036854775807)", true},
        {L"(N > -9223372036854775807)", true},
        {L"(&(N = 5)(FLAG = 1) )", true},
        {L"(&(N = 5)(FLAG = 0) )", false},
        {L"( | (N = 4)(N = 5))", true},
        {L"(| (N = 4)(N = 6) )", false},
        {L"(&)", true},
        {L"(| )", false},
        {L"(MASK & 8 = 8 )", true},
        {L"(MASK & 16 = 16 )", false},
        {L"(MASK & 40 = 40)", true},
        {L"(NAME = \"wks-01\")", true},
        {L"(NAME <> \"WKS-01\")", false},
        {L"(WHEN = CURTIME(-86400))", true},
        {L"(WHEN > CURTIME(-86400))", false},
        {L"(WHEN < CURTIME(-86399))", true},
        {L"(WHEN >= CURTIME( -86400 ))", true},
        {L"(&( |(WHEN > CURTIME(-604800)) (WHEN = CURTIME(-604800)) ) (WHEN < CURTIME(-259200)) (N <> 0) )", false},
    };
    for (const auto& c : cases) EXPECT_EQ(matches(c.text, r), c.expected) << qcom::toUtf8(c.text);
}

// Moments past the 64-bit range or the dates an attribute can hold keep their order: CURTIME's sum once
// overflowed, and a far moment wrapped its year around when made a date.
TEST(FilterLanguage, FarMomentsKeepTheirOrder) {
    const auto r = record(5, 0, L"", kNow - 86400, false);
    // A far operand must stay on its own side of the value: adding the largest offset to the
    // present may not wrap around to a moment in the past.
    const FilterCase cases[] = {
        {L"(WHEN < CURTIME(9223372036854775807))", true},
        {L"(WHEN > CURTIME(-9223372036854775807))", true},
        {L"(N < CURTIME(9223372036854775807))", true},
        {L"(N > CURTIME(-9223372036854775807))", true},
        {L"(WHEN < 99999999999999)", true},
        {L"(WHEN > -99999999999999)", true},
        {L"(WHEN < 253402300799)", true},
    };
    for (const auto& c : cases) EXPECT_EQ(matches(c.text, r), c.expected) << qcom::toUtf8(c.text);

    // Here the clock itself is at the lowest value. Taking 8 from it would wrap to a huge positive
    // number, and 5 would no longer be greater.
    const Filter f = Filter::parse(L"(N > CURTIME(-8))", kSlots);
    EXPECT_TRUE(f.matches(r, f.clockAt(std::numeric_limits<int64_t>::min())));
}

// The bits of a whole number beyond the signed 64-bit range are its own; a real beyond 64 bits has none
// (converting it to an integer was undefined).
TEST(FilterLanguage, BitTestsOfWideAndRealNumbers) {
    VARIANT widest{};
    widest.vt = VT_UI8;
    widest.ullVal = std::numeric_limits<unsigned long long>::max();
    // Slot 0 stays empty and has no name in the table below, so the slots start at 1.
    const std::vector<_variant_t> r{_variant_t(), _variant_t(widest), _variant_t(1e300), _variant_t(5.75),
                                    _variant_t(std::numeric_limits<double>::quiet_NaN())};
    const orvoaut::AttributeSlots slots{{L"WIDE", 1}, {L"HUGE", 2}, {L"REAL", 3}, {L"NAN", 4}};
    // A real is tested by its whole part: 5.75 gives 5, and 5 & 7 is 5. A value without bits
    // matches neither the equality nor the inequality.
    const FilterCase cases[] = {
        {L"(WIDE & 4294967295 = 4294967295)", true},
        {L"(REAL & 7 = 5)", true},
        {L"(HUGE & 1 = 1)", false},
        {L"(HUGE & 1 <> 1)", false},
        {L"(NAN & 1 <> 1)", false},
    };
    for (const auto& c : cases) {
        const Filter f = Filter::parse(c.text, slots);
        EXPECT_EQ(f.matches(r, f.clockAt(kNow)), c.expected) << qcom::toUtf8(c.text);
    }
}

// Even the inequality is false for a missing value, so "<>" is not the negation of "=". The
// disjunction matches only through its empty conjunction.
TEST(FilterLanguage, AnAttributeWithoutValueMatchesNoComparison) {
    std::vector<_variant_t> r(5);
    EXPECT_FALSE(matches(L"(N = 0)", r));
    EXPECT_FALSE(matches(L"(N <> 0)", r));
    EXPECT_TRUE(matches(L"(| (N = 0)(&) )", r));
}

// As a LONG this mask is negative. Bit 31 must still compare equal to the positive 2147483648,
// which a sign-extended result would not.
TEST(FilterLanguage, BitThirtyOneIsAnUnsignedMask) {
    const auto r = record(0, static_cast<LONG>(0x80000004u), L"", kNow, false);
    EXPECT_TRUE(matches(L"(MASK & 2147483648 = 2147483648 )", r));
    EXPECT_TRUE(matches(L"(MASK & 4 = 4 )", r));
    EXPECT_FALSE(matches(L"(MASK & 1 = 1 )", r));
}

// Several numbers sit just outside their range: 4294967296 needs a 33rd bit, 9223372036854775808
// is one past the signed maximum, and 18446744073709551620 would wrap to 4 in 64 bits. Others are
// a valid filter with something left over, which must not be read as the valid part alone.
TEST(FilterLanguage, MalformedFiltersAreRefusedNeverLooselyMatched) {
    const wchar_t* cases[] = {
        L"N = 5",
        L"(N = 5",
        L"(N = 5))",
        L"(N == 5)",
        L"(N 5)",
        L"(UNKNOWN = 5)",
        L"(N = )",
        L"(N = five)",
        L"(& (N = 5) x)",
        L"(N = CURTIME(x))",
        L"(N = CURTIME(-5)",
        L"(NAME = \"open)",
        L"(MASK & 4294967296 = 0)",
        L"(N = 99999999999999999999)",
        L"(N = 18446744073709551620)",
        L"(N = 9223372036854775808)",
        L"(MASK & 8 = \"8\")",
        L"(MASK & 8 > CURTIME(0))",
        L"(N = 5)(N = 6)",
        L"()",
        L"(&(N = 5) OR (N = 6))",
        L"(N ! 5)",
    };
    for (const wchar_t* text : cases)
        EXPECT_THROW(Filter::parse(text, kSlots), orvoaut::FilterError) << qcom::toUtf8(text);
    // Well formed, with every group closed, so its depth alone is the reason for the refusal.
    std::wstring deep;
    for (int i = 0; i < 200; ++i) deep += L"(&";
    deep += L"(N = 5)";
    for (int i = 0; i < 200; ++i) deep += L")";
    EXPECT_THROW(Filter::parse(deep, kSlots), orvoaut::FilterError);
}

// Deep filters are refused at the parser's bound, long flat ones read whole: no text reaches the stack's end.
TEST(FilterLanguage, NestingIsBoundedAndLengthIsNot) {
    // Wraps one comparison in the given number of groups; two levels of "(&" give (&(&(N = 5))).
    const auto nested = [](int levels, const std::wstring& open, const std::wstring& close) {
        std::wstring text;
        for (int i = 0; i < levels; ++i) text += open;
        text += L"(N = 5)";
        for (int i = 0; i < levels; ++i) text += close;
        return text;
    };
    // Only the last comparison is true for the record, so a match proves that the whole list was
    // read and evaluated.
    std::wstring wide = L"(|";
    for (int i = 0; i < 10000; ++i) wide += L"(N = 6)";
    wide += L"(N = 5))";
    // 64 groups around a comparison are accepted and 65 are not. The unclosed text would be
    // refused anyway; what counts is that it ends in an exception and not in exhausted recursion.
    const struct {
        const char* what;
        std::wstring text;
        bool parses;
    } cases[] = {
        {"conjunctions at the bound", nested(64, L"(&", L")"), true},
        {"disjunctions at the bound", nested(64, L"( | ", L" ) "), true},
        {"one past the bound", nested(65, L"(&", L")"), false},
        {"far past the bound, never closed", nested(30000, L"(|", L""), false},
        {"ten thousand comparisons side by side", wide, true},
        {"a long wildcard", L"(NAME = \"" + std::wstring(20000, L'*') + L"w*\")", true},
    };
    const auto r = record(5, 0, L"Wks-01", kNow, true);
    for (const auto& c : cases) {
        if (c.parses) {
            EXPECT_TRUE(matches(c.text, r)) << c.what;
        } else {
            EXPECT_THROW(Filter::parse(c.text, kSlots), orvoaut::FilterError) << c.what;
        }
    }
}

// Byte operands and wildcards, over a record with an id of bytes 1A 2B and the name "Wks-01".
TEST(FilterLanguage, BytesAndWildcards) {
    const orvoaut::AttributeSlots slots{{L"BIN", 0}, {L"NAME", 1}, {L"N", 2}};
    const uint8_t id[] = {0x1A, 0x2B};
    const std::vector<_variant_t> r{qcom::makeByteArray(id, sizeof id), _variant_t(L"Wks-01"), _variant_t(5, VT_I4)};
    // Byte operands need the same length and content: the prefix 0x1A and the longer 0x1A2B00 both
    // differ from the id. In "*01*1" the first part uses up the final "1", so nothing is left for
    // the second. "Wks-01" sorts after "wks" because it continues past it.
    struct Case {
        const wchar_t* text;
        bool expected;
    } cases[] = {
        {L"(BIN = 0x1A2B)", true},       {L"(BIN=0x1a2b)", true},      {L"(BIN = 0X1A2B )", true},
        {L"(BIN <> 0x1A2B)", false},     {L"(BIN = 0x1A)", false},     {L"(BIN = 0x1A2B00)", false},
        {L"(BIN <> 0x1A2C)", true},      {L"(NAME = 0x1A2B)", false},  // bytes match byte values only, by = and by <>
        {L"(NAME <> 0x1A2B)", false},    {L"(N = 0x05)", false},       {L"(NAME = \"*\")", true},
        {L"(NAME = \"wks*\")", true},    {L"(NAME = \"*-01\")", true}, {L"(NAME = \"w*s*1\")", true},
        {L"(NAME = \"**\")", true},      {L"(NAME = \"w*x\")", false}, {L"(NAME = \"*01*1\")", false},
        {L"(NAME <> \"*s-0*\")", false}, {L"(NAME <> \"x*\")", true},  {L"(NAME > \"wks\")", true},
        {L"(BIN = \"*\")", false},  // bytes are no text
    };
    for (const auto& c : cases) {
        const Filter f = Filter::parse(c.text, slots);
        EXPECT_EQ(f.matches(r, f.clockAt(kNow)), c.expected) << qcom::toUtf8(c.text);
    }
    // A value without the attribute matches neither.
    const Filter bytes = Filter::parse(L"(BIN <> 0x00)", slots);
    EXPECT_FALSE(bytes.matches(std::vector<_variant_t>(3), bytes.clockAt(kNow)));
    // A long pattern against a long text stays quick (no backtracking blow-up).
    std::wstring text(20000, L'a'), pattern;
    // The pattern is 200 times "*a" and then "b". The text has no "b", so the match must fail, and
    // trying every way to place the stars would take practically forever.
    for (int i = 0; i < 200; ++i) pattern += L"*a";
    pattern += L"b";
    const Filter slow = Filter::parse(L"(NAME = \"" + pattern + L"\")", slots);
    EXPECT_FALSE(slow.matches({_variant_t(), _variant_t(text), _variant_t()}, slow.clockAt(kNow)));
}

// A byte operand needs "0x" and a whole number of digit pairs without blanks. Bytes and wildcard
// patterns have no order, so only "=" and "<>" take them, and a bit test takes no bytes on either
// side.
TEST(FilterLanguage, MalformedBytesAndWildcardsAreRefused) {
    const orvoaut::AttributeSlots slots{{L"BIN", 0}, {L"NAME", 1}, {L"N", 2}};
    const wchar_t* cases[] = {
        L"(BIN = 0x)",    L"(BIN = 0x1)",     L"(BIN = 0x1A2)",   L"(BIN = 0x1G)",    L"(BIN = 0xZZ)",
        L"(BIN < 0x1A)",  L"(BIN >= 0x1A)",   L"(N & 1 = 0x01)",  L"(N & 0x1 = 1)",   L"(BIN = 0x 1A)",
        L"(BIN = 1A2B)",  L"(BIN = x1A2B)",   L"(NAME < \"a*\")", L"(NAME >= \"*\")", L"(NOPE = 0x1A)",
        L"(BIN = 0x1A2B", L"(BIN = 0x1A2B2)",
    };
    for (const wchar_t* text : cases)
        EXPECT_THROW(Filter::parse(text, slots), orvoaut::FilterError) << qcom::toUtf8(text);
}

// The key is the attribute's slot and the text in lower case, in line with comparison without
// case. Wildcards, inequalities, numbers and bytes give no key, nor does an equality wrapped in a
// conjunction, even as its only member.
TEST(FilterLanguage, OnlyAPlainTextEqualityHasAKey) {
    const orvoaut::AttributeSlots slots{{L"BIN", 0}, {L"NAME", 1}, {L"N", 2}};
    const auto key = Filter::parse(L"(NAME = \"Wks-01\")", slots).equalityKey();
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(key->first, 1u);
    EXPECT_EQ(key->second, L"wks-01");
    for (const wchar_t* text :
         {L"", L"(NAME = \"w*\")", L"(NAME <> \"a\")", L"(N = 5)", L"(BIN = 0x01)", L"(&(NAME = \"a\"))"})
        EXPECT_FALSE(Filter::parse(text, slots).equalityKey().has_value()) << qcom::toUtf8(text);
}

}  // namespace
