#include "appfolder/MadeFolders.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>

#include "FolderTree.h"
#include "LockHoldingProcess.h"
#include "appfolder/FlockHolder.h"
#include "cctool/UniqueFd.h"
#include "tests/support/TempDirectory.h"

namespace {

namespace fs = std::filesystem;

cctool::UniqueFd openFolder(const fs::path& folder) {
    return cctool::UniqueFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// A start refused after it made its package folder's way removes what it made, the last made first, and only what is
// still empty and held by no other process: another quillon sharing the folder may have put packages in it, or taken
// its hold, meanwhile. A folder that was there before is not the start's, and what lies above a folder kept stays.
TEST(MadeFoldersTest, ARefusedStartRemovesOnlyTheEmptyFoldersItMadeThatNoOneElseHolds) {
    const struct {
        const char* name;
        // What happens to the last folder made before the removal; `other` holds what another process holds.
        std::function<void(const fs::path& last, std::optional<frame_test::LockHoldingProcess>& other)> meanwhile;
        std::set<std::string> left;  // under the base folder
    } cases[] = {
        {"nothing meanwhile", [](const fs::path&, auto&) {}, {"there"}},
        {"a package put in it",
         [](const fs::path& last, auto&) { frame_test::plantFile(last / "package.exe"); },
         {"there", "there/a", "there/a/b", "there/a/b/package.exe"}},
        {"its hold taken by another",
         // as another quillon holds the package folder it shares
         [](const fs::path& last, std::optional<frame_test::LockHoldingProcess>& other) {
             other.emplace([last] {
                 auto fd = std::make_shared<cctool::UniqueFd>(openFolder(last));
                 if (cgictl::takeFolderHold(fd->get(), cgictl::FolderHold::Shared, "shared")) {
                     throw std::runtime_error("held by another");
                 }
                 return std::shared_ptr<const void>(fd);
             });
         },
         {"there", "there/a", "there/a/b"}},
    };
    for (const auto& c : cases) {
        const quillon_test::TempDirectory base;
        fs::create_directory(base.path() / "there");
        cgictl::MadeFolders made;
        // A folder found there is not made; the next is made by its path, the last in an open folder.
        EXPECT_EQ(made.make(AT_FDCWD, base.file("there"), 0777), EEXIST) << c.name;
        EXPECT_EQ(made.make(AT_FDCWD, base.file("there/a"), 0777), 0) << c.name;
        const cctool::UniqueFd a = openFolder(base.path() / "there" / "a");
        EXPECT_EQ(made.make(a.get(), "b", 0700), 0) << c.name;
        std::optional<frame_test::LockHoldingProcess> other;
        c.meanwhile(base.path() / "there" / "a" / "b", other);
        made.removeEmpty();
        EXPECT_EQ(frame_test::treeListing(base.path()), c.left) << c.name;
    }
}

}  // namespace
