#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/TempDirectory.h"
#include "trace/FileTraceSink.h"
#include "trace/RepeatedRecords.h"
#include "trace/TabSeparatedTextTraceFormatter.h"

namespace {

using cctrace::RepeatedRecords;
using cctrace::TraceClockReading;
using cctrace::TraceRecord;

constexpr std::int64_t kFloodStart = 1414401302;  // 2014-10-27 09:15:02 UTC

TraceClockReading atMilliseconds(std::int64_t milliseconds) {
    TraceClockReading reading;
    reading.seconds = kFloodStart + milliseconds / 1000;
    reading.milliseconds = static_cast<std::uint16_t>(milliseconds % 1000);
    return reading;
}

TraceRecord stamped(const std::string& text, std::int64_t milliseconds, int level = 4) {
    return TraceRecord("quillon", text, level, 10, 11, 0, atMilliseconds(milliseconds));
}

std::vector<std::string> textsOf(const std::vector<TraceRecord>& records) {
    std::vector<std::string> texts;
    for (const TraceRecord& each : records) {
        texts.push_back(each.text());
    }
    return texts;
}

// A client's flood of one request: its record once a second, and one line for what was left out.
TEST(RepeatedRecords, ATextRepeatedWithinASecondIsWrittenOnceAndSummedUpAfterIt) {
    RepeatedRecords repeats;
    std::vector<TraceRecord> due;
    EXPECT_TRUE(repeats.admit(stamped("SID is empty", 0), due));
    for (std::int64_t at = 1; at < 1000; ++at) {
        EXPECT_FALSE(repeats.admit(stamped("SID is empty", at), due)) << at;
    }
    EXPECT_TRUE(due.empty());

    EXPECT_TRUE(repeats.admit(stamped("SID is empty", 1000), due));
    ASSERT_EQ(textsOf(due), std::vector<std::string>{"SID is empty (999 more like this in the last second)"});
    EXPECT_EQ(due[0].level(), 4);
    EXPECT_EQ(due[0].component(), "quillon");
    EXPECT_EQ(due[0].time(), kFloodStart + 1);

    // After a quiet second the text is written again, and nothing was left out to tell of.
    due.clear();
    EXPECT_TRUE(repeats.admit(stamped("SID is empty", 3000), due));
    EXPECT_TRUE(due.empty());
}

TEST(RepeatedRecords, OnlyTheSameTextAtTheSameLevelIsARepeat) {
    RepeatedRecords repeats;
    std::vector<TraceRecord> due;
    EXPECT_TRUE(repeats.admit(stamped("one", 0), due));
    EXPECT_TRUE(repeats.admit(stamped("one ", 1), due));
    EXPECT_TRUE(repeats.admit(stamped("one", 2, 1), due));
    EXPECT_TRUE(repeats.admit(stamped("two", 3), due));
    EXPECT_FALSE(repeats.admit(stamped("one", 4), due));
    EXPECT_FALSE(repeats.admit(stamped("two", 5), due));
    EXPECT_FALSE(repeats.admit(stamped("two", 6), due));
    // Another text's record after the second brings the lines owed, in the order their texts were first written.
    EXPECT_TRUE(repeats.admit(stamped("three", 1003), due));
    EXPECT_EQ(textsOf(due), (std::vector<std::string>{"one (1 more like this in the last second)",
                                                      "two (2 more like this in the last second)"}));
}

TEST(RepeatedRecords, ASummaryQuotesTheFirstLineOfItsText) {
    const std::string longLine(400, 'x');
    struct Case {
        std::string text;
        std::string quoted;
    };
    const Case cases[] = {
        {"Throw in function f()\nDynamic exception type: E\n", "Throw in function f()"},
        {"head\r\nbody", "head"},
        {longLine + "\nmore", std::string(160, 'x') + "\xe2\x80\xa6"},
        {"", ""},
    };
    for (const Case& c : cases) {
        RepeatedRecords repeats;
        std::vector<TraceRecord> due;
        repeats.admit(stamped(c.text, 0), due);
        repeats.admit(stamped(c.text, 10), due);
        EXPECT_EQ(textsOf(repeats.drain()),
                  std::vector<std::string>{c.quoted + " (1 more like this in the last second)"});
    }
}

// Records of several threads reach the check a little out of order: an earlier time counts as the latest seen.
TEST(RepeatedRecords, ARecordStampedBeforeTheLatestCountsAtTheLatest) {
    RepeatedRecords repeats;
    std::vector<TraceRecord> due;
    EXPECT_TRUE(repeats.admit(stamped("a", 500), due));
    EXPECT_TRUE(repeats.admit(stamped("b", 2000), due));
    EXPECT_TRUE(repeats.admit(stamped("a", 1900), due));
    EXPECT_TRUE(due.empty());
    EXPECT_FALSE(repeats.admit(stamped("a", 1950), due));
    EXPECT_EQ(repeats.drain().size(), 1u);
    EXPECT_TRUE(repeats.drain().empty());
}

// A wall clock stepped back (a time server, a machine resumed): what was followed ends, and the check goes on from
// the new time rather than hiding records for the length of the step.
TEST(RepeatedRecords, AClockSteppedBackEndsWhatWasFollowed) {
    constexpr std::int64_t kHour = 3600 * 1000;
    RepeatedRecords repeats;
    std::vector<TraceRecord> due;
    EXPECT_TRUE(repeats.admit(stamped("SID is empty", kHour), due));
    EXPECT_FALSE(repeats.admit(stamped("SID is empty", kHour + 10), due));
    EXPECT_TRUE(repeats.admit(stamped("Can't logout", kHour + 20), due));

    EXPECT_TRUE(repeats.admit(stamped("SID is empty", 0), due));
    ASSERT_EQ(textsOf(due), std::vector<std::string>{"SID is empty (1 more like this in the last second)"});
    EXPECT_EQ(due[0].time(), kFloodStart);
    due.clear();
    EXPECT_FALSE(repeats.admit(stamped("SID is empty", 10), due));
    int written = 0;
    for (std::int64_t at = 10000; at < 600000; at += 10000) {
        written += repeats.admit(stamped("Error on create: fresh text", at), due) ? 1 : 0;
    }
    EXPECT_EQ(written, 59);
    EXPECT_EQ(textsOf(due), std::vector<std::string>{"SID is empty (1 more like this in the last second)"});

    // Within a second back: records of several threads a little out of order, no step.
    due.clear();
    EXPECT_TRUE(repeats.admit(stamped("late", 599500), due));
    EXPECT_FALSE(repeats.admit(stamped("late", 599600), due));
    EXPECT_TRUE(due.empty());
}

// A diagnostic carries what a client sent (an action's name) in a line after its first: each request's is a new
// text. Its first line, the throw site, bounds how many are written within a second.
TEST(RepeatedRecords, TextsOfSeveralLinesAreBoundedByTheirFirstLine) {
    const auto diagnostic = [](const std::string& site, int n) {
        return site + "\n\tDynamic exception type: E\n\t[tag_action*] = nosuch" + std::to_string(n) + "\n";
    };
    RepeatedRecords repeats;
    std::vector<TraceRecord> due;
    int written = 0;
    for (int n = 0; n < 100; ++n) {
        written += repeats.admit(stamped(diagnostic("f.cpp(20): Throw in function f()", n), n), due) ? 1 : 0;
    }
    EXPECT_EQ(written, 8);
    // Another first line, another level: each a bound of its own; lines of one line, and a text whose line break
    // ends it, are single texts each.
    for (int n = 0; n < 8; ++n) {
        EXPECT_TRUE(repeats.admit(stamped(diagnostic("g.cpp(7): Throw in function g()", n), 200), due)) << n;
        EXPECT_TRUE(repeats.admit(stamped(diagnostic("f.cpp(20): Throw in function f()", n), 200, 1), due)) << n;
    }
    for (int n = 0; n < 20; ++n) {
        EXPECT_TRUE(repeats.admit(stamped("EXECUTE COMMAND nosuch" + std::to_string(n), 200), due)) << n;
        EXPECT_TRUE(repeats.admit(stamped("Failed: nosuch" + std::to_string(n) + "\n", 200), due)) << n;
    }
    EXPECT_FALSE(repeats.admit(stamped(diagnostic("g.cpp(7): Throw in function g()", 8), 300), due));
    // A text written is still a repeat of itself, counted under its text.
    EXPECT_FALSE(repeats.admit(stamped(diagnostic("f.cpp(20): Throw in function f()", 0), 400), due));
    EXPECT_TRUE(due.empty());

    // After the second, texts of that first line are written again.
    EXPECT_TRUE(repeats.admit(stamped(diagnostic("f.cpp(20): Throw in function f()", 100), 1100), due));
    EXPECT_EQ(textsOf(due),
              (std::vector<std::string>{"f.cpp(20): Throw in function f() (92 more like this in the last second)",
                                        "f.cpp(20): Throw in function f() (1 more like this in the last second)"}));
    EXPECT_EQ(textsOf(repeats.drain()),
              std::vector<std::string>{"g.cpp(7): Throw in function g() (1 more like this in the last second)"});
}

// No record may come for long after a flood: the lines are due by the clock alone.
TEST(RepeatedRecords, TheLinesAreDueByTheClockAlone) {
    RepeatedRecords repeats;
    std::vector<TraceRecord> due;
    repeats.admit(stamped("flood", 0), due);
    repeats.admit(stamped("flood", 10), due);
    EXPECT_TRUE(repeats.due(atMilliseconds(999)).empty());
    const std::vector<TraceRecord> lines = repeats.due(atMilliseconds(1000));
    ASSERT_EQ(textsOf(lines), std::vector<std::string>{"flood (1 more like this in the last second)"});
    EXPECT_EQ(lines[0].time(), kFloodStart + 1);
    EXPECT_TRUE(repeats.due(atMilliseconds(5000)).empty());
    EXPECT_TRUE(repeats.admit(stamped("flood", 5001), due));
}

// Texts carry what clients sent: one made to share a text's hash must not pass for its repeat and hide it.
TEST(RepeatedRecords, ATextSharingAnothersHashIsWrittenNotTakenForItsRepeat) {
    RepeatedRecords repeats([](const std::string&) { return std::size_t{42}; });
    std::vector<TraceRecord> due;
    EXPECT_TRUE(repeats.admit(stamped("forged", 0), due));
    EXPECT_TRUE(repeats.admit(stamped("Login failed for user admin", 1), due));
    EXPECT_TRUE(repeats.admit(stamped("Login failed for user admin", 2), due));
    EXPECT_FALSE(repeats.admit(stamped("forged", 3), due));
    EXPECT_TRUE(repeats.admit(stamped("next", 1003), due));
    EXPECT_EQ(textsOf(due), std::vector<std::string>{"forged (1 more like this in the last second)"});
}

// Ever new texts: each is written, and the check's memory stays bounded (texts beyond its bound go unfollowed).
TEST(RepeatedRecords, TextsEverNewAreAllWritten) {
    RepeatedRecords repeats;
    std::vector<TraceRecord> due;
    int written = 0;
    for (int i = 0; i < 20000; ++i) {
        written += repeats.admit(stamped("value " + std::to_string(i), i / 100), due) ? 1 : 0;
    }
    EXPECT_EQ(written, 20000);
    EXPECT_TRUE(due.empty());
}

// Info and Debug are set to follow requests one by one: a record of theirs is never left out, neither as a repeat
// nor beyond its first line's share, while a flood at Warning and above is still counted.
TEST(RepeatedRecords, EveryRecordOfInfoAndDebugIsWritten) {
    struct Case {
        int level;
        int sameTextWritten;  // of 10
        int oneSiteWritten;   // of 20 texts with one first line
    };
    const Case cases[] = {{0, 10, 20}, {1, 10, 20}, {2, 10, 20}, {3, 1, 8}, {4, 1, 8}, {5, 1, 8}};
    for (const Case& c : cases) {
        RepeatedRecords repeats;
        std::vector<TraceRecord> due;
        int sameText = 0;
        int oneSite = 0;
        for (int i = 0; i < 10; ++i) {
            sameText += repeats.admit(stamped("Validating SID", i, c.level), due) ? 1 : 0;
        }
        for (int i = 0; i < 20; ++i) {
            const std::string dump = "All cgi parameters:\naction:getGroups\nSID:" + std::to_string(i);
            oneSite += repeats.admit(stamped(dump, 10 + i, c.level), due) ? 1 : 0;
        }
        EXPECT_EQ(sameText, c.sameTextWritten) << "level " << c.level;
        EXPECT_EQ(oneSite, c.oneSiteWritten) << "level " << c.level;
        EXPECT_EQ(repeats.drain().empty(), c.sameTextWritten == 10) << "level " << c.level;
    }
}

TEST(RepeatedRecords, TheFileSinkWritesTheLinesOwedBeforeItsFooter) {
    quillon_test::TempDirectory folder;
    const std::string path = folder.file("trace.log");
    // The sink's clock keeps up with the records: what it finds due is what the next record brings.
    std::atomic<std::int64_t> now{0};
    auto sink = std::make_unique<cctrace::FileTraceSink>(
        path, std::make_shared<cctrace::TabSeparatedTextTraceFormatter>([] { return atMilliseconds(0); }), 1,
        [&] { return atMilliseconds(now.load()); });
    for (const std::int64_t at : {0, 10, 20, 30, 40, 1200, 1300}) {
        now = at;
        sink->write(stamped("flood", at));
    }
    sink.reset();
    const std::string line = "09:15:02.000\t10\t0xb\tError\t[quillon]\t";
    EXPECT_EQ(quillon_test::readFile(path),
              "10/27/14 09:15:02 GMT +00:00\tInfo\t[logger]\tstart at '09:15:02.000'\n" + line + "flood\n" +
                  "09:15:03.200\t10\t0xb\tError\t[quillon]\tflood (4 more like this in the last second)\n" +
                  "09:15:03.200\t10\t0xb\tError\t[quillon]\tflood\n" +
                  "09:15:03.300\t10\t0xb\tError\t[quillon]\tflood (1 more like this in the last second)\n" +
                  "10/27/14 09:15:02 GMT +00:00\tInfo\t[logger]\tend at '09:15:02.000'\n");
}

}  // namespace
