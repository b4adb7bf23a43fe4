#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <limits>
#include <string>

#include "trace/TabSeparatedTextTraceFormatter.h"
#include "trace/TraceFileName.h"
#include "trace/TraceLevel.h"
#include "trace/TraceRecord.h"
#include "trace/TraceTimeFormat.h"

namespace {

using cctrace::TraceClockReading;

// 2014-10-27 09:15:02 UTC.
constexpr std::int64_t kMorning = 1414401302;

TraceClockReading at(std::int64_t seconds, std::uint16_t milliseconds, std::int16_t minutesWest) {
    TraceClockReading reading;
    reading.seconds = seconds;
    reading.milliseconds = milliseconds;
    reading.minutesWestOfUtc = minutesWest;
    return reading;
}

TEST(TraceFormat, RecordLineHasSixTabSeparatedFieldsForEveryLevel) {
    struct Case {
        int level;
        const char* name;
    };
    const Case cases[] = {{0, "Unknown"}, {1, "Debug"}, {2, "Info"},    {3, "Warning"},
                          {4, "Error"},   {5, "Fatal"}, {9, "Unknown"}, {-1, "Unknown"}};
    cctrace::TabSeparatedTextTraceFormatter formatter;
    for (const Case& c : cases) {
        cctrace::TraceRecord record("quillon", "x", c.level, 4312, 6700, 0, at(kMorning, 7, 0));
        EXPECT_EQ(formatter.format(record), std::string("09:15:02.007\t4312\t0x1a2c\t") + c.name + "\t[quillon]\tx\n")
            << "level " << c.level;
        EXPECT_EQ(cctrace::TraceLevelName(c.level), c.name);
    }
}

TEST(TraceFormat, TextIsWrittenByteForByteButALineBreakGoesOnBehindATab) {
    cctrace::TabSeparatedTextTraceFormatter formatter;
    cctrace::TraceRecord record("c", "tab\there\nnext caf\xc3\xa9", 2, 1, 0, 0, at(0, 999, 0));
    EXPECT_EQ(formatter.format(record), "00:00:00.999\t1\t0x0\tInfo\t[c]\ttab\there\n\tnext caf\xc3\xa9\n");
}

// A client's value holding line breaks and tabs can start no line of its own: every line after the first begins
// with a tab, and no carriage return is left to return over a line.
TEST(TraceFormat, NoTextStartsALineOfItsOwn) {
    struct Case {
        std::string text;
        std::string written;
    };
    const Case cases[] = {
        {"plain", "plain"},
        {"", ""},
        {"nosuch\r\nFORGED\tError\tx", "nosuch\r\n\tFORGED\tError\tx"},
        {"a\nb\n", "a\n\tb\n\t"},
        {"a\rb", "a\n\tb"},
        {"a\r", "a\n\t"},
        {"\r\r\n\n", "\n\t\r\n\t\n\t"},
        {"\n\nx", "\n\t\n\tx"},
        {"Content-Type: application/json\r\n\r\n{}", "Content-Type: application/json\r\n\t\r\n\t{}"},
        {std::string("nul\0in\rside", 11), "nul\\x00in\n\tside"},
    };
    cctrace::TabSeparatedTextTraceFormatter formatter;
    for (const Case& c : cases) {
        cctrace::TraceRecord record("quillon", c.text, 4, 4312, 6700, 0, at(kMorning, 7, 0));
        const std::string line = formatter.format(record);
        EXPECT_EQ(line, "09:15:02.007\t4312\t0x1a2c\tError\t[quillon]\t" + c.written + "\n") << c.text;
        for (std::size_t at = line.find('\n'); at + 1 < line.size(); at = line.find('\n', at + 1)) {
            EXPECT_EQ(line[at + 1], '\t') << c.text;
        }
        EXPECT_EQ(line.find('\r'), line.find("\r\n")) << c.text;
    }
}

// The trace is read in terminals: a client's control bytes, written as they came, would move the cursor, erase
// lines or retitle the window. Each is written as a visible escape; printable text and UTF-8 stay as they came.
TEST(TraceFormat, ControlBytesAreWrittenAsVisibleEscapes) {
    struct Case {
        std::string text;
        std::string written;
    };
    const Case cases[] = {
        {"e\x1b[31mRED\x1b]0;title\x07", "e\\x1b[31mRED\\x1b]0;title\\x07"},
        {std::string("a\0b\bc\x7f\x1f\x01", 8), "a\\x00b\\x08c\\x7f\\x1f\\x01"},
        {"tab\tstays", "tab\tstays"},
        // Past eight bytes, where a text is looked at a word at a time: tabs before and between the controls.
        {"a\tlonger\ttext\t\t with \x1b[0m and\tthen\x7f, \xc2\x9b past its\tmiddle",
         "a\tlonger\ttext\t\t with \\x1b[0m and\tthen\\x7f, \\xc2\\x9b past its\tmiddle"},
        // C1 controls: as characters, and as bytes outside any character (8-bit terminals).
        {"\xc2\x9b[2J \xc2\x85 \xc2\x80", "\\xc2\\x9b[2J \\xc2\\x85 \\xc2\\x80"},
        {"\x9b[2J \x80\x9f", "\\x9b[2J \\x80\\x9f"},
        // Characters beyond ASCII, U+00A0 just past the C1 controls among them, stay.
        {"caf\xc3\xa9 \xc2\xa0 \xe2\x80\xa6 \xf0\x9f\x98\x80 \xe2\x82\x9b",
         "caf\xc3\xa9 \xc2\xa0 \xe2\x80\xa6 \xf0\x9f\x98\x80 \xe2\x82\x9b"},
        // No character: an overlong form or a sequence cut short leaves its bytes 0x80 to 0x9F escaped.
        {"\xc0\x9b \xe0\x80\x9b \xe2\x80", "\xc0\\x9b \xe0\\x80\\x9b \xe2\\x80"},
        {"C:\\x1b stays", "C:\\x1b stays"},
    };
    cctrace::TabSeparatedTextTraceFormatter formatter;
    for (const Case& c : cases) {
        cctrace::TraceRecord record("quillon", c.text, 4, 4312, 6700, 0, at(kMorning, 7, 0));
        EXPECT_EQ(formatter.format(record), "09:15:02.007\t4312\t0x1a2c\tError\t[quillon]\t" + c.written + "\n")
            << c.text;
    }
}

TEST(TraceFormat, TimeTexts) {
    struct Case {
        std::int64_t time;
        std::uint16_t milliseconds;
        std::int16_t minutesWest;
        const char* timeOfDay;
        const char* date;
    };
    const std::int64_t unconvertible = std::numeric_limits<std::int64_t>::max();
    const Case cases[] = {
        {kMorning, 7, 0, "09:15:02.007", "10/27/14 09:15:02 GMT +00:00"},
        {kMorning, 120, -60, "09:15:02.120", "10/27/14 09:15:02 GMT +01:00"},
        {kMorning, 0, 300, "09:15:02.000", "10/27/14 09:15:02 GMT -05:00"},
        {kMorning, 0, -330, "09:15:02.000", "10/27/14 09:15:02 GMT +05:00"},  // India: whole hours only
        {kMorning, 0, 90, "09:15:02.000", "10/27/14 09:15:02 GMT -01:00"},    // truncated toward zero
        {unconvertible, 5, 0, "00:00:00.005", "00/00/0000 00:00:00 GMT +00:00"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cctrace::formatTraceTimeOfDay(c.time, c.milliseconds), c.timeOfDay);
        EXPECT_EQ(cctrace::formatTraceDate(c.time, c.minutesWest), c.date);
    }
}

TEST(TraceFormat, HeaderAndFooterCarryTheirClockReading) {
    cctrace::TabSeparatedTextTraceFormatter formatter([] { return at(kMorning, 42, -120); });
    EXPECT_EQ(formatter.header(), "10/27/14 09:15:02 GMT +02:00\tInfo\t[logger]\tstart at '09:15:02.042'\n");
    EXPECT_EQ(formatter.footer(), "10/27/14 09:15:02 GMT +02:00\tInfo\t[logger]\tend at '09:15:02.042'\n");
}

TEST(TraceFileName, SuffixIsLocalDateTimeMillisecondsAndProcessId) {
    struct Case {
        int year, month, day, hour, minute, second;
        std::uint16_t milliseconds;
        std::uint32_t processId;
        const char* suffix;
    };
    const Case cases[] = {
        {2014, 10, 27, 9, 15, 2, 7, 4312, "_20141027_0915027_4312.log"},
        {2031, 1, 5, 23, 59, 59, 999, 1, "_20310105_235959999_1.log"},
        {2020, 2, 29, 0, 0, 0, 0, 4294967295u, "_20200229_0000000_4294967295.log"},
    };
    for (const Case& c : cases) {
        std::tm local{};
        local.tm_year = c.year - 1900;
        local.tm_mon = c.month - 1;
        local.tm_mday = c.day;
        local.tm_hour = c.hour;
        local.tm_min = c.minute;
        local.tm_sec = c.second;
        local.tm_isdst = -1;
        const std::int64_t seconds = std::mktime(&local);
        EXPECT_EQ(cctrace::makeTraceFileSuffix(at(seconds, c.milliseconds, 0), c.processId), c.suffix);
    }
}

}  // namespace
