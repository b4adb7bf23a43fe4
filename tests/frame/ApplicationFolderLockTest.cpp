#include "frame/ApplicationFolderLock.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "LockHoldingProcess.h"
#include "tests/support/TempDirectory.h"

namespace {

namespace fs = std::filesystem;
using cgictl::ApplicationFolderLock;
using frame_test::LockHoldingProcess;
using testing::HasSubstr;

class ApplicationFolderLockTest : public ::testing::Test {
protected:
    std::string lockFileText() const { return quillon_test::readFile(folder_ / "quillon.lock"); }

    quillon_test::TempDirectory root_;
    const fs::path folder_ = root_.path() / "CorvaneLab" / "Quillon";
};

TEST_F(ApplicationFolderLockTest, ASecondProcessIsRefusedWithTheFolderAndTheHoldersPid) {
    const LockHoldingProcess holder(folder_);
    ASSERT_TRUE(holder.held());
    try {
        const ApplicationFolderLock lock(folder_);
        FAIL() << "the second process took the lock";
    } catch (const std::runtime_error& error) {
        EXPECT_THAT(error.what(), HasSubstr("application folder " + folder_.string()));
        EXPECT_THAT(error.what(), HasSubstr("process " + std::to_string(holder.pid()) + " "));
    }
    EXPECT_EQ(lockFileText(), std::to_string(holder.pid()) + "\n");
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
