/*
 * Pins down the date conversions between SYSTEMTIME fields, Unix seconds, ISO text and OLE day
 * numbers. Reading fields as Unix seconds depends on the process time zone, so those tests hold a
 * TimeZoneGuard while they convert. The ISO and day-number tests check that no zone shift creeps
 * in. Expected values are literals, so a mistake in the conversion cannot hide in the test.
 */
#include "convert/DateConversion.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "tests/support/SystemTimeFields.h"
#include "tests/support/TimeZoneGuard.h"
#include "tests/support/TraceCapture.h"

namespace bvclient {
namespace {

using quillon_test::kBerlinZone;
using quillon_test::kUtcZone;
using quillon_test::systemTime;
using quillon_test::TimeZoneGuard;

struct UnixCase {
    const char* zone;
    SYSTEMTIME local;
    int64_t seconds;
};

// Berlin is one hour ahead of UTC in January and two in July, hence the 3600 and 7200 taken off.
// Times before 1970 give -1 whatever their distance: 00:30 in Berlin on 1 January 1970 is 1800
// seconds before the epoch, yet the result is -1, not -1800. The same -1 answers for the first
// second of the year 3001, one past the largest value accepted here, 32535215999.
TEST(DateConversionTest, UnixSecondsReadTheFieldsAsLocalTime) {
    const UnixCase cases[] = {
        {kUtcZone, systemTime(2013, 1, 15, 10, 30, 0), 1358245800},
        {kBerlinZone, systemTime(2013, 1, 15, 10, 30, 0), 1358245800 - 3600},
        {kBerlinZone, systemTime(2013, 7, 15, 10, 30, 0), 1373884200 - 7200},  // summer time
        {kUtcZone, systemTime(1970, 1, 1, 0, 0, 0), 0},
        {kUtcZone, systemTime(1969, 12, 31, 23, 59, 59), -1},
        {kUtcZone, systemTime(1950, 6, 1, 0, 0, 0), -1},
        {kBerlinZone, systemTime(1970, 1, 1, 0, 30, 0), -1},  // 1969 in UTC
        {kUtcZone, systemTime(3000, 12, 31, 23, 59, 59), 32535215999},
        {kUtcZone, systemTime(3001, 1, 1, 0, 0, 0), -1},
    };
    for (const auto& c : cases) {
        TimeZoneGuard zone(c.zone);
        EXPECT_EQ(systemTimeToUnixTime(c.local), c.seconds) << c.zone << " " << c.local.wYear;
    }
}

TEST(DateConversionTest, DateLinesGoToTheTraceNotStandardOutput) {
    TimeZoneGuard zone(kUtcZone);
    quillon_test::TraceCapture trace;
    // Capture starts before both conversions and is read after them, so output from either would
    // show.
    testing::internal::CaptureStdout();
    systemTimeToUnixTime(systemTime(2013, 1, 15, 10, 30, 0));
    formatIsoTime(systemTime(2013, 1, 15, 10, 30, 0));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // The traced fields are in struct tm form: 113 is 2013 - 1900 and the month counts from 0.
    EXPECT_TRUE(trace.contains("Converting system time to unix: 113 0 15 10 30 0"));
    EXPECT_TRUE(trace.contains("Returning unix time: <1358245800>"));
    EXPECT_TRUE(trace.contains("Returning iso time: <2013-01-15T10:30:00Z>"));
}

TEST(DateConversionTest, IsoTimeWritesTheFieldsAsTheyStand) {
    // With Berlin in force, an hour moved to UTC would show as 09:30.
    TimeZoneGuard zone(kBerlinZone);
    EXPECT_EQ(formatIsoTime(systemTime(2013, 1, 15, 10, 30, 0)), "2013-01-15T10:30:00Z");
    EXPECT_EQ(formatIsoTime(systemTime(999, 12, 1, 0, 0, 9)), "0999-12-01T00:00:09Z");
}

// The fraction is dropped downwards, also before 1970: -315576000 / 86400 is -3652.5, and 25569 -
// 3652.5 = 21916.5 gives 21916. Truncating the quotient towards zero would give 21917.
TEST(DateConversionTest, UnixSecondsBecomeTheWholeDay) {
    EXPECT_EQ(wholeDayFromUnixSeconds(1358245800), 41289.0);  // 2013-01-15 10:30 -> midnight
    EXPECT_EQ(wholeDayFromUnixSeconds(0), 25569.0);
    EXPECT_EQ(wholeDayFromUnixSeconds(-1), 25568.0);          // 1969-12-31 23:59:59
    EXPECT_EQ(wholeDayFromUnixSeconds(-86400), 25568.0);      // 1969-12-31 00:00:00
    EXPECT_EQ(wholeDayFromUnixSeconds(-315576000), 21916.0);  // 1960-01-01 12:00 -> midnight
}

TEST(DateConversionTest, DayNumbersReadIntegersAndExactReals) {
    EXPECT_EQ(parseDayNumber("41289"), 41289.0);
    EXPECT_EQ(parseDayNumber("-5"), -5.0);
    EXPECT_EQ(parseDayNumber("41289.4375"), 41289.4375);
    EXPECT_EQ(parseDayNumber("4.12894375e+04"), 41289.4375);
    EXPECT_EQ(parseDayNumber("1358245800"), 1358245800.0);  // a number of days, as written
    // A well-formed number that is too large raises a different exception from text that is no
    // number.
    EXPECT_THROW(parseDayNumber("13582458000"), std::out_of_range);
    // Leading blanks, "nan" and "inf" are listed because strtod would accept them; "12x" and
    // "1.5.2" start with a number but do not end with it.
    const char* notNumbers[] = {"", "x", "12x", " 12", "nan", "inf", "1.5.2"};
    for (const char* text : notNumbers) EXPECT_THROW(parseDayNumber(text), std::invalid_argument) << text;
}

}  // namespace
}  // namespace bvclient
