#include "frame/ApplicationFolderOwner.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>

#include "FolderTree.h"
#include "FrameEnvironment.h"
#include "LockHoldingProcess.h"
#include "frame/options.h"
#include "tests/support/TraceCapture.h"

namespace {

namespace fs = std::filesystem;
using cgictl::ApplicationFolderOwner;
using frame_test::plantFile;

std::wstring wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// What a test plants stands for what an earlier quillon left, made under its umask (main.cpp): a stale storage is
// private, as the folder rules require of an existing one.
class QuillonUmask {
public:
    QuillonUmask() : previous_(::umask(0077)) {}
    ~QuillonUmask() { ::umask(previous_); }
    QuillonUmask(const QuillonUmask&) = delete;
    QuillonUmask& operator=(const QuillonUmask&) = delete;

private:
    mode_t previous_;
};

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

    QuillonUmask umask;
    frame_test::FrameEnvironment environment;
    cgictl::Options options;
};

// The session folder lists the session ids: the application folder and the folders in it are private to the
// service's user, whatever the umask and the modes they had before.
TEST_F(ApplicationFolderOwnerTest, DataFoldersArePrivateToTheServicesUser) {
    fs::create_directories(application());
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

// A package folder the administrator made elsewhere keeps the mode they gave it; one the start makes, or one in
// the application folder, is private.
TEST_F(ApplicationFolderOwnerTest, ThePackageFolderIsMadePrivateUnlessItExistsElsewhere) {
    const struct {
        const char* name;
        std::string folder;
        std::optional<fs::perms> existing;
        fs::perms after;
    } cases[] = {
        {"elsewhere, shared", environment.file("shared"), fs::perms(01777), fs::perms(01777)},
        {"elsewhere, missing", environment.file("made/packages"), std::nullopt, fs::perms::owner_all},
        {"inside, open", application().string() + "/Packages", fs::perms(0755), fs::perms::owner_all},
    };
    const mode_t previous = ::umask(0022);
    for (const auto& c : cases) {
        if (c.existing) {
            fs::create_directories(c.folder);
            fs::permissions(c.folder, *c.existing);
        }
        options.set("PublishedPackageFolder", wide(c.folder));
        { const ApplicationFolderOwner owner(options); }
        EXPECT_EQ(fs::status(c.folder).permissions(), c.after) << c.name;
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

// Another ApplicationFolder (a second instance on the same data root) takes its session storage with it: the
// storage it renews is its own, and the default folder's live sessions are not touched.
TEST_F(ApplicationFolderOwnerTest, AnotherApplicationFolderTakesTheSessionStorageWithIt) {
    const fs::path other = environment.file("other");
    plantFile(storage() / "LIVE" / "file");
    plantFile(other / "SidStorage" / "LEFT" / "file");
    options.set("ApplicationFolder", wide(other.string()));

    const ApplicationFolderOwner owner(options);
    EXPECT_EQ(owner.sessionStorage(), other / "SidStorage");
    EXPECT_TRUE(fs::is_empty(other / "SidStorage"));
    EXPECT_TRUE(fs::exists(other / stale(0) / "LEFT" / "file"));
    // The package folder is not moved: both instances publish into the default one.
    EXPECT_EQ(frame_test::treeListing(application()),
              (std::set<std::string>{"SidStorage", "SidStorage/LIVE", "SidStorage/LIVE/file", "PublishedPackage"}));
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

// A stop whose removal outlasts its budget (a great many sessions) moves the rest aside in one rename rather than
// lengthen the outage; the next start's removal takes it, and starts on a fresh storage.
// The trace is off at first, as it is at the default TraceLevel.
TEST_F(ApplicationFolderOwnerTest, WhatTheStopsBudgetLeavesGoesAsideInOneRename) {
    {
        const ApplicationFolderOwner owner(options, std::chrono::milliseconds(0));
        plantFile(storage() / "A" / "file");
    }
    EXPECT_FALSE(fs::exists(storage()));
    EXPECT_TRUE(fs::exists(application() / stale(0) / "A" / "file"));

    quillon_test::TraceCapture trace(cctrace::Level::Debug);
    {
        const ApplicationFolderOwner next(options, std::chrono::milliseconds(0));
        EXPECT_TRUE(fs::is_empty(storage()));
        EXPECT_TRUE(fs::exists(application() / stale(0) / "A" / "file"));
        plantFile(storage() / "B" / "file");
    }
    EXPECT_TRUE(fs::exists(application() / stale(1) / "B" / "file"));
    EXPECT_TRUE(trace.contains("was not removed within 0 ms")) << trace.joined();
}

// An entry the stop cannot remove is passed over: the rest goes, what stays goes aside, and the trace says which
// entry failed and why, not that time ran out.
TEST_F(ApplicationFolderOwnerTest, AnEntryTheStopCannotRemoveGoesAsideWithoutTheRest) {
    quillon_test::TraceCapture trace(cctrace::Level::Debug);
    std::optional<frame_test::ImmutableFile> immutable;
    {
        const ApplicationFolderOwner owner(options, std::chrono::seconds(60));
        frame_test::plantStorage(storage(), 20);
        immutable.emplace(storage() / "7" / "report.xml");
        if (!immutable->held()) {
            GTEST_SKIP() << "the file system refuses the immutable attribute";
        }
    }
    EXPECT_FALSE(fs::exists(storage()));
    EXPECT_EQ(frame_test::treeListing(application() / stale(0)), (std::set<std::string>{"7", "7/report.xml"}));
    EXPECT_TRUE(trace.contains("can't remove " + (storage() / "7" / "report.xml").string() +
                               " from the session's data folder: Operation not permitted"))
        << trace.joined();
    EXPECT_FALSE(trace.contains("was not removed within"));
}

// A second start beside a running one: refused, it leaves the running process's sessions and folders as they
// were, even when the pid file was deleted meanwhile.
TEST_F(ApplicationFolderOwnerTest, AStartRefusedTheLockChangesNothing) {
    plantFile(storage() / "LIVE" / "file");
    const frame_test::LockHoldingProcess holder(application());
    ASSERT_TRUE(holder.held());
    for (const bool pidFileDeleted : {false, true}) {
        if (pidFileDeleted) {
            fs::remove(application() / "quillon.lock");
        }
        const std::set<std::string> before = applicationEntries();
        EXPECT_THROW(ApplicationFolderOwner{options}, std::runtime_error) << pidFileDeleted;
        EXPECT_TRUE(fs::exists(storage() / "LIVE" / "file")) << pidFileDeleted;
        EXPECT_EQ(applicationEntries(), before) << pidFileDeleted;
    }
}

}  // namespace
