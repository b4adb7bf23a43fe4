#include "appfolder/StaleStorageRemoval.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "FolderTree.h"
#include "LockHoldingProcess.h"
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

// The stale storage beside `storage`, and its entries `leftovers`, as a start finds it.
cgictl::StaleStorage staleStorageAt(const fs::path& storage, std::vector<std::string> leftovers = {}) {
    cgictl::StaleStorage stale;
    stale.parent.reset(::open(storage.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    stale.parentShown = storage.parent_path();
    stale.storageName = storage.filename().string();
    if (!leftovers.empty()) {
        stale.storage.reset(::open(storage.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }
    stale.leftovers = std::make_shared<const std::vector<std::string>>(std::move(leftovers));
    return stale;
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
    const StaleStorageRemoval removal(staleStorageAt(storage_));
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
    { const StaleStorageRemoval stopped(staleStorageAt(storage_)); }
    const std::string journal = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(frame_test::treeListing(thisStart_).empty());
    EXPECT_EQ(journal, "");

    const StaleStorageRemoval next(staleStorageAt(storage_));
    EXPECT_TRUE(within(kRemovalBound, [&] { return !fs::exists(thisStart_); }));
}

// An entry that cannot be removed stays, its siblings and the other stale folders go, and the journal says once
// which folder kept how many entries and why, in words that agree with the counts.
TEST_F(StaleStorageRemovalTest, AnEntryThatCannotBeRemovedIsReportedOnceInTheJournal) {
    const struct {
        const char* name;
        int sessions;
        const char* stuck;  // under the stale folder; empty: the stale folder itself
        std::set<std::string> left;
        const char* count;
        bool earlierStuck;  // the earlier start's stale folder, empty, stays too
    } cases[] = {
        {"a file in a session folder", 200, "57/report.xml", {"57", "57/report.xml"}, "3 entries left", false},
        {"an empty stale folder", 0, "", {}, "1 entry left", false},
        {"two empty stale folders", 0, "", {}, "1 entry left", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const fs::path& stale : {thisStart_, earlierStart_}) {
            fs::remove_all(stale);  // the case before's, free of its immutable entries
            fs::create_directories(stale);
        }
        plantStorage(thisStart_, c.sessions);
        if (!c.earlierStuck) {
            plantStorage(earlierStart_, 50);
        }
        const fs::path stuck = *c.stuck != '\0' ? thisStart_ / c.stuck : thisStart_;
        const frame_test::ImmutableFile immutable(stuck);
        std::optional<frame_test::ImmutableFile> earlier;
        if (c.earlierStuck) {
            earlier.emplace(earlierStart_);
        }
        if (!immutable.held() || (earlier && !earlier->held())) {
            GTEST_SKIP() << "the file system refuses the immutable attribute";
        }
        quillon_test::TraceCapture trace(cctrace::Level::Warning);
        testing::internal::CaptureStderr();
        std::optional<StaleStorageRemoval> removal(std::in_place, staleStorageAt(storage_));
        const bool reported = within(kRemovalBound, [&] { return trace.contains("stale session storage"); });
        removal.reset();
        const std::string journal = testing::internal::GetCapturedStderr();

        EXPECT_TRUE(reported) << trace.joined();
        EXPECT_NE(fs::exists(earlierStart_), !c.earlierStuck);
        EXPECT_TRUE(fs::is_directory(thisStart_));
        EXPECT_EQ(frame_test::treeListing(thisStart_), c.left);
        EXPECT_EQ(occurrences(journal, "stale session storage"), 1u) << journal;
        // Of two stale folders left, either may come first.
        const auto line = [&](const fs::path& folder, const fs::path& failed) {
            return "stale session storage " + folder.string() + " was not removed: " + c.count +
                   "; the first that failed: " + failed.string() + ": Operation not permitted" +
                   (c.earlierStuck ? " (1 more stale folder was not removed either)" : "");
        };
        EXPECT_TRUE(journal.find(line(thisStart_, stuck)) != std::string::npos ||
                    (c.earlierStuck && journal.find(line(earlierStart_, earlierStart_)) != std::string::npos))
            << journal;
    }
}

// A second quillon whose application folder lies in the stale storage (it started there before this start moved the
// storage aside, or in a storage kept in place): its folder, its certificate and its live sessions stay whole, and
// the journal names the folder and the process that holds it.
TEST_F(StaleStorageRemovalTest, AFolderAnotherQuillonHoldsStaysWhole) {
    const struct {
        const char* name;
        fs::path stale;   // the folder the journal names
        fs::path locked;  // the other quillon's application folder
        std::vector<std::string> leftovers;
        const char* count;
    } cases[] = {
        {"in a session folder of a stale folder", thisStart_, thisStart_ / "57" / "app", {}, "3 entries left"},
        {"a stale folder itself", thisStart_, thisStart_, {}, "1 entry left"},
        {"a leftover of a storage kept in place", storage_, storage_ / "APP", {"LEFT", "APP"}, "1 entry left"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        plantStorage(thisStart_, 100);
        plantStorage(storage_ / "LEFT", 10);
        plantFile(c.locked / "SidStorage" / "LIVE" / "report.xml");
        plantFile(c.locked / "fastcgi-cert.pem");
        const frame_test::LockHoldingProcess other(c.locked);
        ASSERT_TRUE(other.held());
        const std::set<std::string> before = frame_test::treeListing(c.locked);

        quillon_test::TraceCapture trace(cctrace::Level::Warning);
        testing::internal::CaptureStderr();
        std::optional<StaleStorageRemoval> removal(std::in_place, staleStorageAt(storage_, c.leftovers));
        const bool reported = within(kRemovalBound, [&] { return trace.contains("stale session storage"); });
        removal.reset();
        const std::string journal = testing::internal::GetCapturedStderr();

        EXPECT_TRUE(reported) << trace.joined();
        EXPECT_EQ(frame_test::treeListing(c.locked), before);
        EXPECT_NE(journal.find("stale session storage " + c.stale.string() + " was not removed: " + c.count +
                               "; the first that failed: " + c.locked.string() +
                               ": another process holds it locked (pid " + std::to_string(other.pid()) + ")"),
                  std::string::npos)
            << journal;
        fs::remove_all(thisStart_);
        fs::remove_all(storage_);
    }
}

// The removal goes where the start found the stale storage: a folder renamed meanwhile is still emptied of it, and
// what the old path names now (another process's folder) is not touched.
TEST_F(StaleStorageRemovalTest, TheRemovalStaysInTheFolderTheStartFound) {
    const fs::path folder = root_.path() / "app";
    plantStorage(folder / "SidStorage.stale-12-0", 100);
    cgictl::StaleStorage stale = staleStorageAt(folder / "SidStorage");
    fs::rename(folder, root_.path() / "app.moved");
    plantFile(folder / "SidStorage.stale-12-0" / "LIVE" / "file");

    const StaleStorageRemoval removal(std::move(stale));
    EXPECT_TRUE(
        within(kRemovalBound, [&] { return !fs::exists(root_.path() / "app.moved" / "SidStorage.stale-12-0"); }));
    EXPECT_TRUE(fs::exists(folder / "SidStorage.stale-12-0" / "LIVE" / "file"));
}

// A storage that cannot be moved aside (a mount point) keeps its place: exactly the entries found at the start go,
// and a session made after it stays, as does the storage.
TEST_F(StaleStorageRemovalTest, TheLeftoversFoundAtTheStartGoAndNewSessionsStay) {
    plantStorage(storage_ / "LEFT", 100);
    plantFile(storage_ / "OLD" / "file");
    plantFile(storage_ / ".hidden");
    cgictl::StaleStorage stale = staleStorageAt(storage_, {"LEFT", "OLD", ".hidden"});
    plantFile(storage_ / "NEW" / "file");

    const StaleStorageRemoval removal(std::move(stale));
    EXPECT_TRUE(within(kRemovalBound, [&] {
        return !fs::exists(storage_ / "LEFT") && !fs::exists(storage_ / "OLD") && !fs::exists(storage_ / ".hidden");
    }));
    EXPECT_EQ(frame_test::treeListing(storage_), (std::set<std::string>{"NEW", "NEW/file"}));
}

}  // namespace
