#include "frame/StaleStorageRemoval.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "FolderTree.h"
#include "tests/support/Eventually.h"
#include "tests/support/TempDirectory.h"

namespace {

namespace fs = std::filesystem;
using cgictl::StaleStorageRemoval;
using frame_test::plantFile;
using frame_test::plantStorage;
using quillon_test::eventually;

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
    EXPECT_TRUE(eventually([&] { return !fs::exists(thisStart_) && !fs::exists(earlierStart_); }));
    for (int i = 0; i < 20; ++i) {
        EXPECT_TRUE(fs::exists(storage_ / ("LIVE" + std::to_string(i)) / "file")) << i;
    }
    EXPECT_TRUE(fs::exists(root_.path() / "PublishedPackage" / "package.exe"));
}

// A stop in the middle of the removal: the destruction ends it; the next start's removal takes the rest.
TEST_F(StaleStorageRemovalTest, AStopEndsTheRemovalAndTheNextStartTakesTheRest) {
    plantStorage(thisStart_, 2000);
    { const StaleStorageRemoval stopped(storage_); }
    const StaleStorageRemoval next(storage_);
    EXPECT_TRUE(eventually([&] { return !fs::exists(thisStart_); }));
}

}  // namespace
