/*
 * Checks the conversion between OLE dates, which are doubles counting days from 1899-12-30, and
 * calendar fields, in both directions. Tables pin down the first and last dates, rounding to whole
 * seconds and the fields that are refused, and a final sweep converts dates there and back. The
 * return value is nonzero on success, so the tests compare it with 0 before looking at the output.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <tuple>

#include "platform/com/Com.h"
#include "tests/support/SystemTimeFields.h"

namespace {

struct Fields {
    int year, month, day, hour, minute, second;
};

// Compares down to the second only; milliseconds and the day of the week have checks of their own.
bool operator==(const Fields& a, const SYSTEMTIME& b) {
    return std::tie(a.year, a.month, a.day, a.hour, a.minute, a.second) ==
           std::tie(b.wYear, b.wMonth, b.wDay, b.wHour, b.wMinute, b.wSecond);
}

struct DateCase {
    const char* what;
    double date;
    bool valid;
    // Read only when valid is true, so refused dates leave it empty.
    Fields fields;
};

// The whole part selects the day and the size of the fraction the time, even below zero: -1.25 is
// day -1, 1899-12-29, plus a quarter day, 06:00. So -0.5 and 0.5 name the same moment.
TEST(OleDate, DayNumbersToFields) {
    const DateCase cases[] = {
        {"day zero", 0.0, true, {1899, 12, 30, 0, 0, 0}},
        {"negative dates count the fraction forward", -1.25, true, {1899, 12, 29, 6, 0, 0}},
        {"a negative fraction of day zero", -0.5, true, {1899, 12, 30, 12, 0, 0}},
        {"the day after", 1.5, true, {1899, 12, 31, 12, 0, 0}},
        {"first date", -657434.0, true, {100, 1, 1, 0, 0, 0}},
        {"before the first date", -657435.0, false, {}},
        {"last second", 2958465.99999, true, {9999, 12, 31, 23, 59, 59}},
        {"beyond the last date", 2958466.0, false, {}},
        {"a working day", 41289.4375, true, {2013, 1, 15, 10, 30, 0}},
        {"leap day", 40968.0, true, {2012, 2, 29, 0, 0, 0}},
        {"0.4 s rounds down", 0.5 + 0.4 / 86400, true, {1899, 12, 30, 12, 0, 0}},
        {"0.6 s rounds up", 0.5 + 0.6 / 86400, true, {1899, 12, 30, 12, 0, 1}},
        {"rounding into the next day", 41289.999999999, true, {2013, 1, 16, 0, 0, 0}},
        {"not a number", std::nan(""), false, {}},
    };
    for (const auto& c : cases) {
        SYSTEMTIME st{};
        ASSERT_EQ(VariantTimeToSystemTime(c.date, &st) != 0, c.valid) << c.what;
        if (c.valid) {
            EXPECT_TRUE(c.fields == st) << c.what << ": got " << st.wYear << "-" << st.wMonth << "-" << st.wDay << " "
                                        << st.wHour << ":" << st.wMinute << ":" << st.wSecond;
            EXPECT_EQ(st.wMilliseconds, 0) << c.what;
        }
    }
}

TEST(OleDate, DayOfWeek) {
    SYSTEMTIME st{};
    ASSERT_TRUE(VariantTimeToSystemTime(41289.4375, &st));  // 2013-01-15, a Tuesday
    // Days count from Sunday as 0, so Tuesday is 2 and Friday 5.
    EXPECT_EQ(st.wDayOfWeek, 2);
    ASSERT_TRUE(VariantTimeToSystemTime(-1.0, &st));  // 1899-12-29, a Friday
    EXPECT_EQ(st.wDayOfWeek, 5);
}

TEST(OleDate, FieldsToDayNumbers) {
    using quillon_test::systemTime;
    struct {
        SYSTEMTIME st;
        bool valid;
        double date;
    } cases[] = {
        {systemTime(1899, 12, 30, 0, 0, 0), true, 0.0},
        {systemTime(1899, 12, 29, 6, 0, 0), true, -1.25},
        {systemTime(2013, 1, 15, 10, 30, 0), true, 41289.4375},
        {systemTime(100, 1, 1, 0, 0, 0), true, -657434.0},
        {systemTime(9999, 12, 31, 23, 59, 59), true, 2958465.0 + 86399.0 / 86400.0},
        {systemTime(2013, 2, 29, 0, 0, 0), false, 0},
        {systemTime(2013, 13, 1, 0, 0, 0), false, 0},
        {systemTime(99, 1, 1, 0, 0, 0), false, 0},
        {systemTime(2013, 1, 1, 24, 0, 0), false, 0},
        {systemTime(2013, 1, 0, 0, 0, 0), false, 0},
    };
    for (const auto& c : cases) {
        DATE d = -1;
        ASSERT_EQ(SystemTimeToVariantTime(&c.st, &d) != 0, c.valid) << c.st.wYear << "-" << c.st.wMonth;
        if (c.valid) {
            EXPECT_DOUBLE_EQ(d, c.date);
        }
    }
}

TEST(OleDate, RoundTripsToTheSecond) {
    // The uneven step varies the time of day as well as the date. It also jumps from about -643.9
    // to 590.7; a date between -1 and 0 would come back positive and miss the tolerance.
    for (double d = -657434.0; d < 2958465.0; d += 1234.56789) {
        SYSTEMTIME st{};
        ASSERT_TRUE(VariantTimeToSystemTime(d, &st)) << d;
        DATE back = 0;
        ASSERT_TRUE(SystemTimeToVariantTime(&st, &back)) << d;
        // Fields hold whole seconds, so the way back may be off by half a second, plus a little
        // for floating point.
        EXPECT_NEAR(back, d, 0.5 / 86400 + 1e-9) << d;
    }
}

}  // namespace
