#include "frame/StaleStorage.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "FolderTree.h"
#include "cctool/UniqueFd.h"
#include "frame/TreeRemoval.h"
#include "tests/support/TempDirectory.h"

namespace {

namespace fs = std::filesystem;
using cgictl::removeTreeUntil;
using cgictl::TreeRemoval;
using frame_test::plantFile;
using frame_test::plantStorage;

const auto neverStop = [] { return false; };

class StaleStorageTest : public ::testing::Test {
protected:
    static std::size_t entriesUnder(const fs::path& folder) {
        std::size_t count = 0;
        for (auto entry = fs::recursive_directory_iterator(folder); entry != fs::recursive_directory_iterator();
             ++entry) {
            ++count;
        }
        return count;
    }

    quillon_test::TempDirectory root_;
    const fs::path storage_ = root_.path() / "SidStorage";
    const cctool::UniqueFd rootFd_{::open(root_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
};

TEST_F(StaleStorageTest, OnlyTheStorageMovedAsideCountsAsStale) {
    for (const char* name : {"SidStorage", "SidStorage.stale-12-0", "SidStorage.stale-7-3", "SidStorageX",
                             "SidStorage.stalemate", "PublishedPackage", "Other.stale-1-0"}) {
        fs::create_directories(root_.path() / name);
    }
    const std::vector<std::string> names = cgictl::staleStorageNames(rootFd_.get(), "SidStorage");
    const std::set<std::string> stale(names.begin(), names.end());
    EXPECT_EQ(stale, (std::set<std::string>{"SidStorage.stale-12-0", "SidStorage.stale-7-3"}));
}

TEST_F(StaleStorageTest, NothingToMoveWithoutAStorage) {
    EXPECT_EQ(cgictl::moveStorageAside(rootFd_.get(), "SidStorage", storage_), "");
    EXPECT_TRUE(fs::is_empty(root_.path()));
}

// A rename that fails for any reason but a taken name ends the start at once, with the path and the reason, and
// moves nothing. The rename goes by the parent's descriptor, so only the name's length counts, not the path's.
TEST_F(StaleStorageTest, AStorageThatCannotGoAsideFailsWithThePathAndTheReason) {
    const pid_t pid = ::getpid();
    const struct {
        const char* name;
        fs::path storage;
        std::function<void(const fs::path&)> arrange;
        std::errc reason;
    } cases[] = {
        {"a 245-character name", root_.path() / std::string(245, 'n'), {}, std::errc::filename_too_long},
        {"every aside name taken", storage_,
         [pid](const fs::path& storage) {
             for (unsigned n = 0; n < cgictl::kAsideNames; ++n) {
                 fs::create_directory(storage.string() + ".stale-" + std::to_string(pid) + "-" + std::to_string(n));
             }
         },
         std::errc::file_exists},
    };
    for (const auto& c : cases) {
        plantFile(c.storage / "S" / "f");
        if (c.arrange) {
            c.arrange(c.storage);
        }
        try {
            cgictl::moveStorageAside(rootFd_.get(), c.storage.filename().string(), c.storage);
            ADD_FAILURE() << c.name << ": moved aside";
        } catch (const fs::filesystem_error& error) {
            EXPECT_EQ(error.code(), std::make_error_code(c.reason)) << c.name << ": " << error.what();
            EXPECT_NE(std::string(error.what()).find(c.storage.string()), std::string::npos)
                << c.name << ": " << error.what();
        }
        EXPECT_TRUE(fs::exists(c.storage / "S" / "f")) << c.name;
    }
}

// A stop comes between two entries; what is left goes at the next removal.
TEST_F(StaleStorageTest, RemovalStopsBetweenEntriesAndTheRestGoesNextTime) {
    plantStorage(storage_, 20);
    const std::size_t before = entriesUnder(storage_);
    int looks = 0;
    const TreeRemoval stopped = removeTreeUntil(storage_, [&] { return ++looks > 10; });
    EXPECT_TRUE(stopped.stopped);
    EXPECT_FALSE(stopped.removed());
    ASSERT_TRUE(fs::exists(storage_));
    const std::size_t left = entriesUnder(storage_);
    EXPECT_LT(left, before);
    EXPECT_GT(left, before - 10);

    EXPECT_TRUE(removeTreeUntil(storage_, neverStop).removed());
    EXPECT_FALSE(fs::exists(storage_));
}

TEST_F(StaleStorageTest, RemovalTakesSymbolicLinksAwayWithoutFollowingThem) {
    plantFile(root_.path() / "elsewhere" / "keep");
    fs::create_directories(storage_ / "ABCDEF");
    fs::create_directory_symlink(root_.path() / "elsewhere", storage_ / "ABCDEF" / "folder-link");
    fs::create_symlink(root_.path() / "elsewhere" / "keep", storage_ / "ABCDEF" / "file-link");
    fs::create_directory_symlink(root_.path() / "elsewhere", root_.path() / "top-link");
    for (const fs::path& entry : {storage_, root_.path() / "top-link"}) {
        EXPECT_TRUE(removeTreeUntil(entry, neverStop).removed()) << entry;
        EXPECT_FALSE(fs::exists(fs::symlink_status(entry))) << entry;
    }
    EXPECT_EQ(frame_test::treeListing(root_.path()), (std::set<std::string>{"elsewhere", "elsewhere/keep"}));
}

// One entry that cannot be removed (here an immutable file; a folder of another owner does the same when not run
// as root) no longer stops every later removal at the same place: its siblings go, and the result says what stayed.
TEST_F(StaleStorageTest, AnEntryThatCannotBeRemovedIsPassedOver) {
    plantStorage(storage_, 200);
    const fs::path stuck = storage_ / "57" / "inner" / "chart.png";
    const frame_test::ImmutableFile immutable(stuck);
    if (!immutable.held()) {
        GTEST_SKIP() << "the file system refuses the immutable attribute";
    }
    const TreeRemoval removal = removeTreeUntil(storage_, neverStop);
    EXPECT_FALSE(removal.stopped);
    EXPECT_EQ(removal.left, 4u);  // the file and the three folders it keeps
    EXPECT_EQ(removal.firstFailedEntry, stuck);
    EXPECT_EQ(removal.firstFailure, "Operation not permitted");
    EXPECT_EQ(frame_test::treeListing(storage_), (std::set<std::string>{"57", "57/inner", "57/inner/chart.png"}));
}

// A tree deeper than a path can name goes whole, and the walk holds a few descriptors whatever the depth.
TEST_F(StaleStorageTest, ADeepTreeGoesWithAFewDescriptors) {
    constexpr int kDepth = 2500;  // "d/" 2,500 times: longer than any path the kernel takes
    fs::create_directories(storage_);
    {
        cctool::UniqueFd folder(::open(storage_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        for (int depth = 0; depth < kDepth && folder; ++depth) {
            ASSERT_EQ(::mkdirat(folder.get(), "d", 0700), 0) << depth;
            ASSERT_EQ(::close(::openat(folder.get(), "f", O_WRONLY | O_CREAT | O_CLOEXEC, 0600)), 0);
            folder.reset(::openat(folder.get(), "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        }
        ASSERT_TRUE(folder);
    }
    const auto openDescriptors = [] {
        std::size_t count = 0;
        for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) {
            ++count;
        }
        return count;
    };
    const std::size_t before = openDescriptors();
    std::size_t most = before;
    int looks = 0;
    const TreeRemoval removal = removeTreeUntil(storage_, [&] {
        // A walk that held a descriptor per level would hold hundreds at any of these looks.
        if (++looks % 100 == 0) {
            most = std::max(most, openDescriptors());
        }
        return false;
    });
    EXPECT_TRUE(removal.removed()) << removal.firstFailedEntry << ": " << removal.firstFailure;
    EXPECT_FALSE(fs::exists(storage_));
    EXPECT_LE(most, before + 3);
}

}  // namespace
