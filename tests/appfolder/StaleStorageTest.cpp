#include "appfolder/StaleStorage.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

// renameat2 as a file system that takes no rename flags has it (the NFS client, 9p, older FUSE): EINVAL for any flag.
int renameWithoutFlags(int fromFd, const char* from, int toFd, const char* to, unsigned flags) {
    if (flags != 0) {
        errno = EINVAL;
        return -1;
    }
    return ::renameat2(fromFd, from, toFd, to, 0);
}

class StaleStorageTest : public ::testing::Test {
protected:
    std::string aside(unsigned n) const {
        return "SidStorage.stale-" + std::to_string(::getpid()) + "-" + std::to_string(n);
    }
    // Removes every entry of the root folder, which stays the folder rootFd_ holds.
    void clear() const {
        for (const fs::directory_entry& entry : fs::directory_iterator(root_.path())) {
            fs::remove_all(entry.path());
        }
    }
    // The device and inode of the folder at `path`.
    static struct stat identityOf(const fs::path& path) {
        struct stat identity {};
        ::lstat(path.c_str(), &identity);
        return identity;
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

// On a file system that takes no rename flags the storage still goes aside, to the first name not taken: a look
// stands for RENAME_NOREPLACE, so no aside name is replaced, not even an empty folder, which a plain rename would.
TEST_F(StaleStorageTest, AStorageGoesAsideWhereTheFileSystemTakesNoRenameFlags) {
    const struct {
        const char* name;
        std::vector<std::string> taken;  // empty folders at aside names
        std::string expected;
    } cases[] = {
        {"no aside name taken", {}, aside(0)},
        {"the first two taken", {aside(0), aside(1)}, aside(2)},
    };
    for (const auto& c : cases) {
        plantFile(storage_ / "S" / "f");
        for (const std::string& name : c.taken) {
            fs::create_directory(root_.path() / name);
        }
        EXPECT_EQ(cgictl::moveStorageAside(rootFd_.get(), "SidStorage", storage_, renameWithoutFlags), c.expected)
            << c.name;
        EXPECT_TRUE(fs::exists(root_.path() / c.expected / "S" / "f")) << c.name;
        for (const std::string& name : c.taken) {
            EXPECT_TRUE(fs::is_empty(root_.path() / name)) << c.name << ": " << name;
        }
        EXPECT_FALSE(fs::exists(storage_)) << c.name;
        EXPECT_EQ(cgictl::moveStorageAside(rootFd_.get(), "SidStorage", storage_, renameWithoutFlags), "") << c.name;
        clear();
    }
}

// The stop moves its storage aside by name, so only while the name names the folder it holds: an entry at the name
// stays there, even one that takes it between the look and the rename (the rename's first call swaps it in).
TEST_F(StaleStorageTest, AFolderGoesAsideOnlyWhileItsNameNamesIt) {
    const fs::path moved = root_.path() / "SidStorage.kept";
    const fs::path other = root_.path() / "other";
    const auto swap = [&] {
        fs::rename(storage_, moved);
        fs::rename(other, storage_);
    };
    const struct {
        const char* name;
        bool swappedBefore;
        bool swappedInTheRename;
        bool flags;  // the file system takes rename flags
        std::set<std::string> after;
    } cases[] = {
        {"the name names it", false, false, true, {aside(0), aside(0) + "/S", "other", "other/LIVE"}},
        {"another entry has the name",
         true,
         false,
         true,
         {"SidStorage", "SidStorage/LIVE", "SidStorage.kept", "SidStorage.kept/S"}},
        {"another entry takes the name in between",
         false,
         true,
         true,
         {"SidStorage", "SidStorage/LIVE", "SidStorage.kept", "SidStorage.kept/S"}},
        {"the same without rename flags",
         false,
         true,
         false,
         {"SidStorage", "SidStorage/LIVE", "SidStorage.kept", "SidStorage.kept/S"}},
    };
    for (const auto& c : cases) {
        fs::create_directories(storage_ / "S");
        fs::create_directories(other / "LIVE");
        const struct stat held = identityOf(storage_);
        if (c.swappedBefore) {
            swap();
        }
        bool swapped = false;
        const cgictl::RenameAt rename = [&](int fromFd, const char* from, int toFd, const char* to, unsigned flags) {
            if (c.swappedInTheRename && !swapped) {
                swapped = true;
                swap();
            }
            return c.flags ? ::renameat2(fromFd, from, toFd, to, flags)
                           : renameWithoutFlags(fromFd, from, toFd, to, flags);
        };
        const std::string expected = c.after.count(aside(0)) != 0 ? aside(0) : "";
        EXPECT_EQ(
            cgictl::moveFolderAsideWhileNamed(rootFd_.get(), "SidStorage", storage_, held.st_dev, held.st_ino, rename),
            expected)
            << c.name;
        EXPECT_EQ(frame_test::treeListing(root_.path()), c.after) << c.name;
        clear();
    }
}

}  // namespace
