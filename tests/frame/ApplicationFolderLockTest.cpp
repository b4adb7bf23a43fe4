#include "frame/ApplicationFolderLock.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>

#include "LockHoldingProcess.h"
#include "tests/support/TempDirectory.h"

namespace {

namespace fs = std::filesystem;
using cgictl::ApplicationFolderLock;
using frame_test::LockHoldingProcess;
using testing::EndsWith;
using testing::HasSubstr;
using testing::StartsWith;

class ApplicationFolderLockTest : public ::testing::Test {
protected:
    fs::path lockFile() const { return folder_ / "quillon.lock"; }
    std::string lockFileText() const { return quillon_test::readFile(lockFile()); }
    // The refusal's text when a lock on the folder is tried; empty when the lock was taken.
    std::string refusal() const {
        try {
            const ApplicationFolderLock lock(folder_);
        } catch (const std::runtime_error& error) {
            return error.what();
        }
        return "";
    }

    quillon_test::TempDirectory root_;
    const fs::path folder_ = root_.path() / "CorvaneLab" / "Quillon";
};

TEST_F(ApplicationFolderLockTest, ASecondProcessIsRefusedWithTheFolderAndTheHoldersPid) {
    const LockHoldingProcess holder(folder_);
    ASSERT_TRUE(holder.held());
    const std::string text = refusal();
    EXPECT_THAT(text, StartsWith("the application folder " + folder_.string() + " is in use by process " +
                                 std::to_string(holder.pid()) + " "));
    EXPECT_THAT(text, EndsWith("; nothing was changed"));
    EXPECT_EQ(lockFileText(), std::to_string(holder.pid()) + "\n");
}

// The lock is on the folder itself: whatever becomes of the pid file (a clean-up by hand, a restore from backup),
// a second holder is refused, named by the kernel, and the file is left as it was found.
TEST_F(ApplicationFolderLockTest, APidFileDeletedOrChangedGivesNoSecondHolder) {
    const LockHoldingProcess holder(folder_);
    ASSERT_TRUE(holder.held());
    const struct {
        const char* name;
        std::function<void()> change;
        bool fileLeft;
    } cases[] = {
        {"deleted", [&] { fs::remove(lockFile()); }, false},
        {"another pid in it", [&] { std::ofstream(lockFile(), std::ios::trunc) << "999999\n"; }, true},
        {"emptied", [&] { std::ofstream(lockFile(), std::ios::trunc); }, true},
    };
    for (const auto& c : cases) {
        c.change();
        const std::string before = lockFileText();
        EXPECT_THAT(refusal(), HasSubstr(" is in use by process " + std::to_string(holder.pid()) + " ")) << c.name;
        EXPECT_EQ(fs::exists(lockFile()), c.fileLeft) << c.name;
        EXPECT_EQ(lockFileText(), before) << c.name;
    }
}

// A hold belongs to the open folder, not to the process: a second one in the same process is refused too.
TEST_F(ApplicationFolderLockTest, ASecondHoldInTheSameProcessIsRefused) {
    const ApplicationFolderLock first(folder_);
    EXPECT_THAT(refusal(), HasSubstr(" is in use by process " + std::to_string(::getpid()) + " "));
    EXPECT_EQ(lockFileText(), std::to_string(::getpid()) + "\n");
}

TEST_F(ApplicationFolderLockTest, TheLockIsFreeOnceItsHolderIsDestroyed) {
    LockHoldingProcess holder(folder_);
    ASSERT_TRUE(holder.held());
    ASSERT_TRUE(holder.release());  // the holder lives on
    {
        const ApplicationFolderLock lock(folder_);
        EXPECT_EQ(lockFileText(), std::to_string(::getpid()) + "\n");
    }
    EXPECT_EQ(lockFileText(), "");
}

}  // namespace
