/*
 * Checks localSecondsOf, which turns local calendar fields into seconds since 1970, before and
 * after readLocalZoneOnce settles the TZ variable. TZ is state of the whole process, so each test
 * works under a TimeZoneGuard.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <iterator>
#include <string>
#include <vector>

#include "frame/LocalTime.h"
#include "tests/support/SystemTimeFields.h"
#include "tests/support/TimeZoneGuard.h"

namespace {

using quillon_test::systemTime;
using quillon_test::TimeZoneGuard;

const SYSTEMTIME kDates[] = {
    systemTime(2013, 1, 15, 10, 30, 0),  // winter
    systemTime(2013, 7, 15, 10, 30, 0),  // summer
    systemTime(2013, 3, 31, 2, 30, 0),   // a skipped hour in Europe
    systemTime(2106, 2, 7, 6, 28, 16),   // beyond 32 bits
    systemTime(1970, 1, 1, 0, 0, 0),
};

std::string zoneVariable() {
    const char* tz = std::getenv("TZ");
    return tz ? tz : "<unset>";
}

TEST(LocalTime, WithoutTzTheSystemZoneIsReadOnceAndConvertsAlike) {
    TimeZoneGuard restore("UTC0");
    unsetenv("TZ");
    tzset();
    std::vector<int64_t> before;
    // Taken while TZ is unset, these serve as the expected values, so the test holds in whatever
    // zone the machine has.
    for (const SYSTEMTIME& date : kDates) before.push_back(localSecondsOf(date));

    readLocalZoneOnce();

    // The leading colon makes glibc read the named zone file, the one it uses by default without
    // TZ.
    EXPECT_EQ(zoneVariable(), ":/etc/localtime");
    for (size_t i = 0; i < std::size(kDates); ++i) EXPECT_EQ(localSecondsOf(kDates[i]), before[i]) << i;
}

TEST(LocalTime, APinnedZoneIsKept) {
    TimeZoneGuard zone(quillon_test::kBerlinZone);
    readLocalZoneOnce();
    EXPECT_EQ(zoneVariable(), quillon_test::kBerlinZone);
    // 1373884200 is 10:30 on that day read as UTC; Berlin is two hours ahead in summer, so its
    // 10:30 comes 7200 seconds earlier.
    EXPECT_EQ(localSecondsOf(systemTime(2013, 7, 15, 10, 30, 0)), 1373884200 - 7200);
    EXPECT_EQ(localSecondsOf(systemTime(2013, 1, 15, 10, 30, 0)), 1358245800 - 3600);
}

TEST(LocalTime, ZonesPinnedLaterStillApply) {
    TimeZoneGuard restore("UTC0");
    unsetenv("TZ");
    readLocalZoneOnce();
    const SYSTEMTIME summer = systemTime(2013, 7, 15, 10, 30, 0);
    {
        TimeZoneGuard zone(quillon_test::kBerlinZone);
        EXPECT_EQ(localSecondsOf(summer), 1373884200 - 7200);
    }
    TimeZoneGuard zone(quillon_test::kUtcZone);
    EXPECT_EQ(localSecondsOf(summer), 1373884200);
}

TEST(LocalTime, BeforeTheEpochIsNegative) {
    TimeZoneGuard zone(quillon_test::kUtcZone);
    // One second before 1970.
    EXPECT_LT(localSecondsOf(systemTime(1969, 12, 31, 23, 59, 59)), 0);
    EXPECT_LT(localSecondsOf(systemTime(1601, 1, 1, 0, 0, 0)), 0);
}

}  // namespace
