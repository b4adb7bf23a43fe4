/*
 * Checks how the journal limits, words and survives its writing. The fixture hands it a clock that
 * the tests move by hand and a writer that collects lines, so nothing has to wait for real time.
 * The tests look at what report() returns and, where lines are collected, at their text; the last
 * one swaps in a writer that throws.
 */
#include "appfolder/StorageFailureJournal.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

namespace cgictl {
namespace {

using std::chrono::seconds;

class StorageFailureJournalTest : public ::testing::Test {
protected:
    std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
    std::vector<std::string> lines;
    // Both callbacks reach into the fixture through `this`, so the journal is declared after the
    // clock and the lines: it is built last and destroyed first.
    StorageFailureJournal journal{[this] { return now; }, [this](const std::string& line) { lines.push_back(line); }};
};

TEST_F(StorageFailureJournalTest, EachKindIsWrittenAtMostOncePerInterval) {
    struct Step {
        seconds after;
        StorageFailure kind;
        bool written;
    };
    const Step steps[] = {
        {seconds(0), StorageFailure::SessionFolder, true},
        {seconds(1), StorageFailure::SessionFolder, false},
        {seconds(0), StorageFailure::WriteFile, true},  // another kind has a turn of its own
        {seconds(58), StorageFailure::SessionFolder, false},
        {seconds(1), StorageFailure::SessionFolder, true},  // a minute after the first
        {seconds(1), StorageFailure::WriteFile, true},
    };
    int step = 0;
    for (const Step& s : steps) {
        // The clock moves before the report, so the steps run at 0, 1, 1, 59, 60 and 61 seconds.
        // The refusal at 59 doesn't restart the interval: the report at 60 is written, counted
        // from the line at 0.
        now += s.after;
        EXPECT_EQ(journal.report(s.kind, "can't make the session folder", "/s/A", "No space left on device"), s.written)
            << "step " << step++;
    }
    EXPECT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines.front(), "can't make the session folder /s/A: No space left on device");
}

// A session's folder is named by its id, the user's credential: the line names it by its first characters.
TEST_F(StorageFailureJournalTest, ASessionFolderIsWrittenWithItsIdCut) {
    // The two reports differ in kind, so both are written though the clock stands still.
    EXPECT_TRUE(journal.report(StorageFailure::ReadFile, "can't open image in",
                               "/var/q/SidStorage/B9B6F0E1D2C3B4A5968778695A4B3C2D", "Not a directory"));
    EXPECT_TRUE(journal.report(StorageFailure::WriteFile, "can't write the report",
                               "/var/q/SidStorage/B9B6F0E1D2C3B4A5968778695A4B3C2D/data3.xml", "Not a directory"));
    EXPECT_EQ(lines,
              (std::vector<std::string>{"can't open image in /var/q/SidStorage/B9B6\xe2\x80\xa6: Not a directory",
                                        "can't write the report /var/q/SidStorage/B9B6\xe2\x80\xa6/data3.xml: "
                                        "Not a directory"}));
}

TEST_F(StorageFailureJournalTest, AFailingWriterNeverReachesTheCaller) {
    // This journal has written nothing yet, so the false comes from the throw and not from the
    // interval.
    StorageFailureJournal throwing([this] { return now; }, [](const std::string&) { throw std::runtime_error("x"); });
    EXPECT_FALSE(throwing.report(StorageFailure::ReadFile, "can't open", "/s/A/x.png", "Permission denied"));
}

}  // namespace
}  // namespace cgictl
