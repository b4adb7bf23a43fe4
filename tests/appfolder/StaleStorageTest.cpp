#include "appfolder/StaleStorage.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "FolderTree.h"
#include "tests/support/TempDirectory.h"

namespace {

namespace fs = std::filesystem;
using frame_test::plantFile;

class StaleStorageTest : public ::testing::Test {
protected:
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

}  // namespace
