#include "frame/ApplicationFolderOwner.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>

#include "FolderTree.h"
#include "FrameEnvironment.h"
#include "LockHoldingProcess.h"
#include "frame/options.h"

namespace {

namespace fs = std::filesystem;
using cgictl::ApplicationFolderOwner;
using frame_test::plantFile;

class ApplicationFolderOwnerTest : public ::testing::Test {
protected:
    fs::path application() const { return environment.applicationFolder(); }
    fs::path storage() const { return application() / "SidStorage"; }
    // The names of the entries of the application folder.
    std::set<std::string> applicationEntries() const {
        std::set<std::string> names;
        for (const fs::directory_entry& entry : fs::directory_iterator(application())) {
            names.insert(entry.path().filename().string());
        }
        return names;
    }
    static std::string stale(unsigned n) {
        return "SidStorage.stale-" + std::to_string(::getpid()) + "-" + std::to_string(n);
    }

    frame_test::FrameEnvironment environment;
    cgictl::Options options;
};

// The session folder lists the session ids: the application folder and the folders in it are private to the
// service's user, whatever the umask and the modes they had before.
TEST_F(ApplicationFolderOwnerTest, DataFoldersArePrivateToTheServicesUser) {
    fs::create_directories(storage());
    fs::permissions(application(), fs::perms(0755));
    const mode_t previous = ::umask(0022);
    {
        const ApplicationFolderOwner owner(options);
        for (const std::string folder : {"", "/SidStorage", "/PublishedPackage"}) {
            EXPECT_EQ(fs::perms::owner_all, fs::status(application().string() + folder).permissions()) << folder;
        }
    }
    ::umask(previous);
}

// What an earlier process left goes aside under a name of its own (an empty folder of the first name stays as it
// was); the process starts on a fresh storage, and the published packages stay.
TEST_F(ApplicationFolderOwnerTest, TheOldStorageGoesAsideAndAFreshOneIsMade) {
    plantFile(storage() / "ABCDEF" / "inner" / "file");
    plantFile(application() / "PublishedPackage" / "package.exe");
    fs::create_directories(application() / stale(0));

    const ApplicationFolderOwner owner(options);
    EXPECT_EQ(owner.sessionStorage(), storage());
    EXPECT_TRUE(fs::is_directory(storage()));
    EXPECT_TRUE(fs::is_empty(storage()));
    EXPECT_TRUE(fs::is_empty(application() / stale(0)));
    EXPECT_TRUE(fs::exists(application() / stale(1) / "ABCDEF" / "inner" / "file"));
    EXPECT_TRUE(fs::exists(application() / "PublishedPackage" / "package.exe"));
}

// The stop removes the process's own storage; stale ones are the background removal's, the packages stay.
TEST_F(ApplicationFolderOwnerTest, DestructionRemovesItsOwnStorageOnly) {
    plantFile(storage() / "OLD" / "file");
    plantFile(application() / "PublishedPackage" / "package.exe");
    {
        const ApplicationFolderOwner owner(options);
        plantFile(storage() / "ABCDEF" / "inner" / "file");
    }
    EXPECT_FALSE(fs::exists(storage()));
    EXPECT_TRUE(fs::exists(application() / stale(0) / "OLD" / "file"));
    EXPECT_TRUE(fs::exists(application() / "PublishedPackage" / "package.exe"));
}

// A stop whose removal outlasts its budget (a great many sessions on a slow disk) leaves the rest in place rather
// than outlast systemd's stop bound; the next start moves it aside with any other leftovers.
TEST_F(ApplicationFolderOwnerTest, WhatTheStopsBudgetLeavesGoesAsideAtTheNextStart) {
    {
        const ApplicationFolderOwner owner(options, std::chrono::milliseconds(0));
        plantFile(storage() / "A" / "file");
    }
    EXPECT_TRUE(fs::exists(storage() / "A" / "file"));

    const ApplicationFolderOwner next(options);
    EXPECT_TRUE(fs::is_empty(storage()));
    EXPECT_TRUE(fs::exists(application() / stale(0) / "A" / "file"));
}

TEST_F(ApplicationFolderOwnerTest, DestructionNeverRemovesAFolderOutsideTheApplicationFolder) {
    const std::string outside = environment.file("precious");
    fs::create_directories(outside + "/keep");
    options.set("SessionFolder", std::wstring(outside.begin(), outside.end()));
    { const ApplicationFolderOwner owner(options); }
    EXPECT_TRUE(fs::exists(outside + "/keep"));
    EXPECT_FALSE(fs::exists(storage()));
}

// A second start beside a running one: refused, it leaves the running process's sessions and folders as they were.
TEST_F(ApplicationFolderOwnerTest, AStartRefusedTheLockChangesNothing) {
    plantFile(storage() / "LIVE" / "file");
    const frame_test::LockHoldingProcess holder(application());
    ASSERT_TRUE(holder.held());
    const std::set<std::string> before = applicationEntries();

    EXPECT_THROW(ApplicationFolderOwner{options}, std::runtime_error);
    EXPECT_TRUE(fs::exists(storage() / "LIVE" / "file"));
    EXPECT_EQ(applicationEntries(), before);
}

}  // namespace
