/*
 * Checks the parsing of timestamps into seconds since 1970 and the log line a Timer writes at the
 * end of its life. The timer tests keep a TraceCapture around a scoped Timer and read its records
 * once that scope has closed.
 */
#include <gtest/gtest.h>

#include <thread>

#include "frame/TimeText.h"
#include "frame/Timer.h"
#include "tests/support/TraceCapture.h"

namespace {

TEST(ParseTimeText, Table) {
    // 2147483648 is one more than a signed 32-bit number can hold, so the result has to be 64 bits
    // wide. Half a second before 1970 is -0.5 and becomes 0. Year, month and day need their full
    // four, two and two digits.
    const struct {
        const char* text;
        bool parses;
        int64_t seconds;
    } cases[] = {
        {"1970-01-01 00:00:00", true, 0},
        {"1970-01-02 00:00:00", true, 86400},
        {"1970-01-02 00:00:00.75", true, 86400},
        {"1969-12-31 23:59:59", true, -1},
        {"1969-12-31 23:59:59.5", true, 0},  // truncated toward zero
        {"2013-10-11 12:00:00", true, 1381492800},
        {"2013-10-11T12:00:00Z", true, 1381492800},
        {"2013-10-11 12:00:00+02:00", true, 1381492800},  // the zone is read, not applied
        {"2038-01-19 03:14:08", true, 2147483648LL},
        {"27.10.2014", false, 0},
        {"2013-13-11 12:00:00", false, 0},
        {"", false, 0},
        {"garbage", false, 0},
        {"41289", false, 0},  // a day count, not a year
        {"2013-1-1 00:00:00", false, 0},
        {"12013-10-11 12:00:00", false, 0},
    };
    for (const auto& c : cases) {
        // 777 marks an output the parser did not write, which is what a failed parse must leave
        // behind.
        int64_t out = 777;
        EXPECT_EQ(parseTimeText(c.text, &out), c.parses) << c.text;
        EXPECT_EQ(out, c.parses ? c.seconds : 777) << c.text;
    }
}

TEST(TimerLog, WritesNameAndElapsedTime) {
    quillon_test::TraceCapture trace(cctrace::Level::Debug);
    {
        // The inner scope ends the timer before the records are read, as the line is written on
        // destruction.
        Timer timer("oHosts.CreateInstance");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(trace.texts().size(), 1u);
    const std::string text = trace.texts().front();
    // "[Timer.cpp:<line>] Timer: <name> took <00:00:00.dddddd>"
    const std::string head = "] Timer: <oHosts.CreateInstance> took <00:00:00.";
    ASSERT_EQ(text.rfind("[Timer.cpp:", 0), 0u) << text;
    const auto at = text.find(head);
    ASSERT_NE(at, std::string::npos) << text;
    const std::string fraction = text.substr(at + head.size());
    // Six digits and the closing ">" make seven characters, so the first one that is no digit is
    // at index 6, as in "020113>".
    EXPECT_EQ(fraction.size(), 7u) << text;
    EXPECT_EQ(fraction.find_first_not_of("0123456789"), 6u) << text;
    EXPECT_EQ(fraction.back(), '>');
}

TEST(TimerLog, WritesNothingWithDebugOff) {
    // The timer writes at debug level, so a capture at info level must stay empty.
    quillon_test::TraceCapture trace(cctrace::Level::Info);
    { Timer timer("quiet"); }
    EXPECT_TRUE(trace.records().empty());
}

}  // namespace
