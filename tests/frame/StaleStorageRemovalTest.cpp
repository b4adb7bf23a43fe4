#include "frame/StaleStorageRemoval.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "FolderTree.h"
#include "tests/support/Eventually.h"
#include "tests/support/TempDirectory.h"
#include "tests/support/TraceCapture.h"

namespace {

namespace fs = std::filesystem;
using cgictl::StaleStorageRemoval;
using frame_test::plantFile;
using frame_test::plantStorage;
using quillon_test::within;

// Far above what removing these few thousand entries takes: a shared CI machine's disk under sanitizers and
// parallel builds took over 10 s for 10,000 of them.
constexpr std::chrono::seconds kRemovalBound{60};

// How many times `fragment` occurs in `text`.
std::size_t occurrences(const std::string& text, const std::string& fragment) {
    std::size_t count = 0;
    for (auto at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + 1)) {
        ++count;
    }
    return count;
}

class StaleStorageRemovalTest : public ::testing::Test {
protected:
    quillon_test::TempDirectory root_;
    const fs::path storage_ = root_.path() / "SidStorage";
    const fs::path thisStart_ = root_.path() / "SidStorage.stale-12-0";
    const fs::path earlierStart_ = root_.path() / "SidStorage.stale-7-3";
};

// The fresh storage is in use the while: sessions come and stay.
TEST_F(StaleStorageRemovalTest, EveryStaleStorageGoesWhileTheFreshOneIsUsed) {
    plantStorage(thisStart_, 200);
    plantStorage(earlierStart_, 50);
    plantFile(root_.path() / "PublishedPackage" / "package.exe");
    const StaleStorageRemoval removal(storage_);
    for (int i = 0; i < 20; ++i) {
        plantFile(storage_ / ("LIVE" + std::to_string(i)) / "file");
    }
    EXPECT_TRUE(within(kRemovalBound, [&] { return !fs::exists(thisStart_) && !fs::exists(earlierStart_); }));
    for (int i = 0; i < 20; ++i) {
        EXPECT_TRUE(fs::exists(storage_ / ("LIVE" + std::to_string(i)) / "file")) << i;
    }
    EXPECT_TRUE(fs::exists(root_.path() / "PublishedPackage" / "package.exe"));
}

// A stop in the middle of the removal: the destruction ends it, leaving the rest; the next start's removal takes
// the rest. A stop is no failure: nothing reaches the journal. The destruction comes at once, long before the
// thread could have gone through 1,200 entries.
TEST_F(StaleStorageRemovalTest, AStopEndsTheRemovalAndTheNextStartTakesTheRest) {
    plantStorage(thisStart_, 300);
    testing::internal::CaptureStderr();
    { const StaleStorageRemoval stopped(storage_); }
    const std::string journal = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(frame_test::treeListing(thisStart_).empty());
    EXPECT_EQ(journal, "");

    const StaleStorageRemoval next(storage_);
    EXPECT_TRUE(within(kRemovalBound, [&] { return !fs::exists(thisStart_); }));
}

// An entry that cannot be removed stays, its siblings and the other stale folders go, and the journal says once
// which folder kept how many entries and why.
TEST_F(StaleStorageRemovalTest, AnEntryThatCannotBeRemovedIsReportedOnceInTheJournal) {
    plantStorage(thisStart_, 200);
    plantStorage(earlierStart_, 50);
    const fs::path stuck = thisStart_ / "57" / "report.xml";
    const frame_test::ImmutableFile immutable(stuck);
    if (!immutable.held()) {
        GTEST_SKIP() << "the file system refuses the immutable attribute";
    }
    quillon_test::TraceCapture trace(cctrace::Level::Warning);
    testing::internal::CaptureStderr();
    std::optional<StaleStorageRemoval> removal(std::in_place, storage_);
    const bool reported = within(kRemovalBound, [&] { return trace.contains("stale session storage"); });
    removal.reset();
    const std::string journal = testing::internal::GetCapturedStderr();

    EXPECT_TRUE(reported) << trace.joined();
    EXPECT_FALSE(fs::exists(earlierStart_));
    EXPECT_EQ(frame_test::treeListing(thisStart_), (std::set<std::string>{"57", "57/report.xml"}));
    EXPECT_EQ(occurrences(journal, "stale session storage"), 1u) << journal;
    EXPECT_NE(journal.find("stale session storage " + thisStart_.string() +
                           " was not removed: 3 entries left; "
                           "the first that failed: " +
                           stuck.string() + ": Operation not permitted"),
              std::string::npos)
        << journal;
}

}  // namespace
