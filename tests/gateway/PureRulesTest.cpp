/*
 * Checks small functions that need no server: paging windows, operating system names, the state
 * derived from an update time, and number parsing. Each test is built around a table whose rows
 * give the arguments and the exact result, boundary values included, so a changed rule shows up as
 * a failing row with its input in the message.
 */
#include <gtest/gtest.h>

#include "gateway/AvBasesState.h"
#include "gateway/DecimalText.h"
#include "gateway/OsNames.h"
#include "gateway/Paging.h"
#include "platform/com/Bstr.h"

namespace {

TEST(HostPaging, UnsortedHostsWindows) {
    // The window has a page counted from 1, a start counted from 0 and a finish one past the end.
    // A page past the end steps back by one page only: page 4 of 45 hosts by 20 gives page 3 with
    // 40 to 45, but page 6 gives page 5, whose start 80 lies beyond the finish. The largest page
    // stops at start 2147483647 instead of overflowing.
    struct Case {
        int32_t page, size, count;
        PageWindow expected;
    } cases[] = {
        {1, 20, 45, {1, 0, 20}},
        {3, 20, 45, {3, 40, 45}},
        {4, 20, 45, {3, 40, 45}},
        {6, 20, 45, {5, 80, 45}},
        {1, 20, 0, {0, 0, 0}},
        {5, 20, 0, {0, 0, 0}},
        {2, 20, 40, {2, 20, 40}},
        {3, 20, 40, {2, 20, 40}},
        {1, 0, 45, {1, 0, 0}},
        // A page below 1 reads as page 1: never a negative index.
        {0, 20, 45, {1, 0, 20}},
        {-5, 20, 45, {1, 0, 20}},
        {1, -20, 45, {1, 0, 0}},
        {2147483647, 20, 45, {2147483646, 2147483647, 45}},
    };
    for (const auto& c : cases) {
        const PageWindow w = hostPageWindow(c.page, c.size, c.count);
        EXPECT_EQ(w.page, c.expected.page) << c.page << "/" << c.size << "/" << c.count;
        EXPECT_EQ(w.start, c.expected.start) << c.page << "/" << c.size << "/" << c.count;
        EXPECT_EQ(w.finish, c.expected.finish) << c.page << "/" << c.size << "/" << c.count;
        EXPECT_GE(w.start, 0);
    }
}

TEST(LicencePaging, FallsBackToTheFirstPage) {
    // Here a start beyond the count leads back to page 1: page 4 of 41 would start at 60 and
    // becomes 0 to 20. A start equal to the count is kept, so page 3 of 40 is the empty window 40
    // to 40. With size 0 the start is 0 for any page, which is why page 7 stays.
    struct Case {
        int32_t page, size, count;
        PageWindow expected;
    } cases[] = {
        {1, 20, 41, {1, 0, 20}}, {3, 20, 41, {3, 40, 41}}, {4, 20, 41, {1, 0, 20}}, {3, 20, 40, {3, 40, 40}},
        {1, 20, 0, {1, 0, 0}},   {2, 20, 0, {1, 0, 0}},    {1, 0, 41, {1, 0, 0}},   {7, 0, 41, {7, 0, 0}},
        {0, 20, 41, {1, 0, 20}}, {-3, 20, 0, {1, 0, 0}},
    };
    for (const auto& c : cases) {
        const PageWindow w = licencePageWindow(c.page, c.size, c.count);
        EXPECT_EQ(w.page, c.expected.page) << c.page << "/" << c.size << "/" << c.count;
        EXPECT_EQ(w.start, c.expected.start) << c.page << "/" << c.size << "/" << c.count;
        EXPECT_EQ(w.finish, c.expected.finish) << c.page << "/" << c.size << "/" << c.count;
    }
}

TEST(OsNames, IndexTable) {
    // A platform other than 0 decides the name ahead of the flags; with platform 0 the flags and
    // version decide. Versions 3.51 and 7.0 get the general NT names, but 6.5 and 10.1 get none.
    struct Case {
        uint32_t flags, platform, major, minor;
        const wchar_t* name;
    } cases[] = {
        {0x1000, 0, 6, 1, L"Microsoft Windows 7"},
        {0x9000, 0, 6, 1, L"Microsoft Windows Server 2008 R2"},
        {0x1000, 0, 6, 4, L"Microsoft Windows 10"},
        {0x9000, 0, 6, 4, L"Microsoft Windows 10"},
        {0x1000, 0, 10, 0, L"Microsoft Windows 10"},
        {0x9000, 0, 10, 0, L"Microsoft Windows 10"},
        {0x1000, 0, 10, 1, L""},
        {0x1000, 0, 6, 5, L""},
        {0, 0, 4, 0, L"Microsoft Windows 95"},
        {0, 0, 4, 10, L"Microsoft Windows 98"},
        {0, 0, 4, 90, L"Microsoft Windows Me"},
        {0, 0, 4, 3, L""},
        {0x10, 0, 4, 10, L"Microsoft Windows 98"},  // a server bit alone is no NT flag
        {0x1000, 0, 5, 0, L"Microsoft Windows 2000"},
        {0x9000, 0, 5, 0, L"Microsoft Windows 2000 Server"},
        {0x9000, 0, 5, 1, L"Microsoft Windows XP"},
        {0x1000, 0, 5, 2, L"Microsoft Windows XP"},
        {0x9000, 0, 5, 2, L"Microsoft Windows Server 2003"},
        {0x1000, 0, 5, 3, L""},
        {0x1000, 0, 6, 0, L"Microsoft Windows Vista"},
        {0x9000, 0, 6, 0, L"Microsoft Windows Server 2008"},
        {0x1000, 0, 6, 2, L"Microsoft Windows 8"},
        {0x1008, 0, 6, 2, L"Microsoft Windows Server 2012"},
        {0x1000, 0, 6, 3, L"Microsoft Windows 8.1"},
        {0x8000, 0, 6, 3, L"Microsoft Windows Server 2012 R2"},
        {0x1000, 0, 3, 51, L"Microsoft Windows NT"},
        {0x9000, 0, 7, 0, L"Microsoft Windows NT Server"},
        {0, 5, 6, 1, L"Novell Netware"},
        {0x80, 0, 0, 0, L"Novell Netware"},
        {0, 7, 0, 0, L"FreeBSD"},
        {0x2000, 0, 6, 1, L"FreeBSD"},
        {0, 6, 2, 6, L"Linux"},
        {0x200000, 0, 0, 0, L"Linux"},
        {0x800, 0, 6, 1, L"<Unix>"},
        {0, 0, 0, 0, L""},
        {0x1000, 0, 0, 1, L""},
        {0, 8, 6, 5, L"Windows Mobile"},
        {0, 8, 7, 0, L"Windows Phone"},
        {0, 9, 0, 0, L"Symbian"},
        {0, 10, 10, 9, L"Mac OS X"},
        {0, 11, 7, 0, L"BlackBerry OS"},
        {0x80, 12, 4, 4, L"Android"},  // the platform goes first
        {0, 13, 8, 1, L"iOS"},
        {0, 14, 10, 0, L"Windows Phone"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(OsNameByIndex(uint32_t(OsNameIndex(c.flags, c.platform, c.major, c.minor))), c.name)
            << std::hex << c.flags << " " << std::dec << c.platform << " " << c.major << "." << c.minor;
    EXPECT_TRUE(OsTypeIsServer(0x80));
    EXPECT_FALSE(OsTypeIsServer(0x1000));
    // An index without a name gives empty text.
    EXPECT_EQ(OsNameByIndex(29), L"");
}

TEST(AvBasesState, Buckets) {
    const int32_t now = 1'800'000'000;
    auto at = [&](int64_t t) { return std::to_wstring(t); };
    // An inactive value of 0 wins over the time, however old. Otherwise a limit belongs to the
    // younger state: 86400 seconds is still 24 hours, 86401 already 3 days. An empty or negative
    // time counts as long ago, a time in the future as 24 hours.
    struct Case {
        const wchar_t* inactive;
        std::wstring time;
        const wchar_t* expected;
    } cases[] = {
        {L"0", at(now - 3'000'000), L"AVBASES_UP_TO_DATE"},
        {L"1", at(now), L"AVBASES_24_HOURS"},
        {L"1", at(now - 86400), L"AVBASES_24_HOURS"},
        {L"1", at(now - 86401), L"AVBASES_3_DAYS"},
        {L"1", at(now - 259200), L"AVBASES_3_DAYS"},
        {L"1", at(now - 259201), L"AVBASES_THIS_WEEK"},
        {L"1", at(now - 604800), L"AVBASES_THIS_WEEK"},
        {L"1", at(now - 604801), L"AVBASES_TIME_AGO"},
        {L"1", L"", L"AVBASES_TIME_AGO"},
        {L"1", L"-1", L"AVBASES_TIME_AGO"},
        {L"-1", L"  " + at(now - 10), L"AVBASES_24_HOURS"},
        {L"1", L"99999999999", L"AVBASES_24_HOURS"},
    };
    for (const auto& c : cases) EXPECT_EQ(avBasesState(c.inactive, c.time, now), c.expected) << qcom::toUtf8(c.time);
}

}  // namespace

namespace {

TEST(DecimalLong, ReadsAsStrtolIntoThirtyTwoBits) {
    // Reading stops at the first character that doesn't fit, so 0x1F gives 0, and values outside
    // 32 bits stop at the nearest limit instead of wrapping. The lowest value is written as
    // -2147483647 - 1 because 2147483648 alone doesn't fit in a 32-bit int.
    const struct {
        const char* text;
        int32_t value;
    } cases[] = {
        {"17", 17},
        {"abc", 0},
        {"", 0},
        {"  \t42xyz", 42},
        {"+8", 8},
        {"-8", -8},
        {"12345678901", 2147483647},
        {"-12345678901", -2147483647 - 1},
        {"2147483648", 2147483647},
        {"99999999999999999999999", 2147483647},
        {"0x1F", 0},
        {"- 5", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(decimalLong(c.text), c.value) << c.text;
}

}  // namespace
