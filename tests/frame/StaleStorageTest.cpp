#include "frame/StaleStorage.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "FolderTree.h"
#include "tests/support/TempDirectory.h"

namespace {

namespace fs = std::filesystem;
using frame_test::plantFile;
using frame_test::plantStorage;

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
};

TEST_F(StaleStorageTest, OnlyTheStorageMovedAsideCountsAsStale) {
    for (const char* name : {"SidStorage", "SidStorage.stale-12-0", "SidStorage.stale-7-3", "SidStorageX",
                             "SidStorage.stalemate", "PublishedPackage", "Other.stale-1-0"}) {
        fs::create_directories(root_.path() / name);
    }
    std::set<std::string> stale;
    for (const fs::path& folder : cgictl::staleStorageFolders(storage_)) {
        stale.insert(folder.filename().string());
    }
    EXPECT_EQ(stale, (std::set<std::string>{"SidStorage.stale-12-0", "SidStorage.stale-7-3"}));
}

TEST_F(StaleStorageTest, NothingToMoveWithoutAStorage) {
    EXPECT_EQ(cgictl::moveStorageAside(storage_), fs::path());
    EXPECT_TRUE(fs::is_empty(root_.path()));
}

// A stop comes between two entries; what is left goes at the next removal.
TEST_F(StaleStorageTest, RemovalStopsBetweenEntriesAndTheRestGoesNextTime) {
    plantStorage(storage_, 20);
    const std::size_t before = entriesUnder(storage_);
    int looks = 0;
    EXPECT_FALSE(cgictl::removeTreeUntil(storage_, [&] { return ++looks > 10; }));
    ASSERT_TRUE(fs::exists(storage_));
    const std::size_t left = entriesUnder(storage_);
    EXPECT_LT(left, before);
    EXPECT_GT(left, before - 10);

    EXPECT_TRUE(cgictl::removeTreeUntil(storage_, [] { return false; }));
    EXPECT_FALSE(fs::exists(storage_));
}

TEST_F(StaleStorageTest, RemovalTakesSymbolicLinksAwayWithoutFollowingThem) {
    plantFile(root_.path() / "elsewhere" / "keep");
    fs::create_directories(storage_ / "ABCDEF");
    fs::create_directory_symlink(root_.path() / "elsewhere", storage_ / "ABCDEF" / "link");
    EXPECT_TRUE(cgictl::removeTreeUntil(storage_, [] { return false; }));
    EXPECT_FALSE(fs::exists(storage_));
    EXPECT_TRUE(fs::exists(root_.path() / "elsewhere" / "keep"));
}

}  // namespace
