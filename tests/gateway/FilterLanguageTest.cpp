/*
 * Parses short filter texts against a fixed attribute table and evaluates them over one row of
 * variants. The same helper does both steps with the clock pinned to kNow, so CURTIME offsets give
 * the same answer on every run. Texts that do not parse must end in FilterError instead of a
 * lenient match.
 */
#include <gtest/gtest.h>

#include "orvoaut/FilterLanguage.h"

namespace {

using orvoaut::Filter;

// Each number is an index into the vector that record() returns, so the two must keep the same
// order: slot 3 is WHEN, the fourth element.
const orvoaut::AttributeSlots kSlots{{L"N", 0}, {L"MASK", 1}, {L"NAME", 2}, {L"WHEN", 3}, {L"FLAG", 4}};
constexpr int64_t kNow = 1'700'000'000;

std::vector<_variant_t> record(LONG n, LONG mask, const wchar_t* name, int64_t whenSeconds, bool flag) {
    return {_variant_t(n, VT_I4), _variant_t(mask, VT_I4), _variant_t(name),
            _variant_t(orvoaut::oleDateOfEpoch(whenSeconds), VT_DATE), _variant_t(flag)};
}

bool matches(const std::wstring& text, const std::vector<_variant_t>& r) {
    const Filter f = Filter::parse(text, kSlots);
    return f.matches(r, f.clockAt(kNow));
}

TEST(FilterLanguage, ComparisonsConnectivesBitsAndTime) {
    // WHEN lies exactly one day before kNow, which puts it on the boundary of CURTIME(-86400): =
    // and >= hold, > does not. 0x28 is 40, bits 3 and 5, so MASK & 8 gives 8 while MASK & 16 gives
    // 0.
    const auto r = record(5, 0x28, L"Wks-01", kNow - 86400, true);
    struct Case {
        const wchar_t* text;
        bool expected;
    } cases[] = {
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

TEST(FilterLanguage, AnAttributeWithoutValueMatchesNoComparison) {
    // Default variants are VT_EMPTY. Both = and <> fail on them, so <> is not simply the negation
    // of =.
    std::vector<_variant_t> r(5);
    EXPECT_FALSE(matches(L"(N = 0)", r));
    EXPECT_FALSE(matches(L"(N <> 0)", r));
    EXPECT_TRUE(matches(L"(| (N = 0)(&) )", r));
}

TEST(FilterLanguage, BitThirtyOneIsAnUnsignedMask) {
    const auto r = record(0, static_cast<LONG>(0x80000004u), L"", kNow, false);
    EXPECT_TRUE(matches(L"(MASK & 2147483648 = 2147483648 )", r));
    EXPECT_TRUE(matches(L"(MASK & 4 = 4 )", r));
    EXPECT_FALSE(matches(L"(MASK & 1 = 1 )", r));
}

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
    // Some numbers sit just past a limit: 4294967296 is 2^32, 9223372036854775808 is 2^63, and
    // 18446744073709551620 is 2^64 + 4, which a wrapping parser would read as 4.
    for (const wchar_t* text : cases)
        EXPECT_THROW(Filter::parse(text, kSlots), orvoaut::FilterError) << qcom::toUtf8(text);
    // The parentheses balance and the inner comparison is valid, so the nesting of 200 levels is
    // what gets this text refused.
    std::wstring deep;
    for (int i = 0; i < 200; ++i) deep += L"(&";
    deep += L"(N = 5)";
    for (int i = 0; i < 200; ++i) deep += L")";
    EXPECT_THROW(Filter::parse(deep, kSlots), orvoaut::FilterError);
}

}  // namespace
