#include "appfolder/ApplicationFolderOwner.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "BeforeMarksQuestion.h"
#include "FlockProgram.h"
#include "FolderTree.h"
#include "LockHoldingProcess.h"
#include "MountNamespace.h"
#include "SwitchingProcess.h"
#include "appfolder/ApplicationFolderLock.h"
#include "appfolder/DataFolders.h"
#include "appfolder/FlockHolder.h"
#include "appfolder/StaleStorageRemoval.h"
#include "appfolder/StorageFailureJournal.h"
#include "appfolder/TraceablePath.h"
#include "frame/options.h"
#include "tests/frame/FrameEnvironment.h"
#include "tests/support/Eventually.h"
#include "tests/support/TempDirectory.h"
#include "tests/support/TraceCapture.h"
#include "trace/TraceManager.h"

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

const std::string kSid(32, 'A');

// The journal's lines, kept in memory. Thread-safe.
class JournalLines {
public:
    cgictl::StorageFailureJournal journal{std::chrono::steady_clock::now,
                                          [this](const std::string& line) { add(line); }};

    std::vector<std::string> lines() const {
        const std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }
    bool has(const std::string& fragment) const {
        for (const std::string& line : lines()) {
            if (line.find(fragment) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

private:
    void add(const std::string& line) {
        const std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back(line);
    }

    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// The level of the first trace record that contains `fragment`; Unknown when none does.
cctrace::Level levelOf(const quillon_test::TraceCapture& trace, const std::string& fragment) {
    for (const cctrace::TraceRecord& record : trace.records()) {
        if (record.text().find(fragment) != std::string::npos) {
            return static_cast<cctrace::Level>(record.level());
        }
    }
    return cctrace::Level::Unknown;
}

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
    // The designed path of a stop with many sessions: information, not a warning.
    EXPECT_EQ(levelOf(trace, "was not removed within 0 ms"), cctrace::Level::Info) << trace.joined();
    EXPECT_EQ(levelOf(trace, "what is left of the session's data folder goes at the next start"), cctrace::Level::Info);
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

// The application folder renamed under a running owner (by hand, or a restore that swaps it), and a second owner
// started at the path: the first one's stop removes its own storage, in the renamed folder, and never the second
// one's live sessions.
TEST_F(ApplicationFolderOwnerTest, TheStopRemovesTheStorageItMadeWhereverItsPathPointsNow) {
    const fs::path renamed = application().string() + ".moved";
    std::optional<ApplicationFolderOwner> first(std::in_place, options);
    plantFile(storage() / "FIRST" / "file");
    fs::rename(application(), renamed);

    const ApplicationFolderOwner second(options);
    plantFile(storage() / "LIVE" / "file");
    first.reset();

    EXPECT_TRUE(fs::exists(storage() / "LIVE" / "file"));
    EXPECT_FALSE(fs::exists(renamed / "SidStorage"));
    EXPECT_TRUE(fs::exists(renamed / "quillon.lock"));
}

// The storage alone renamed, and a folder put at its name: the stop empties the storage it made where it went and
// leaves what now has its name alone.
TEST_F(ApplicationFolderOwnerTest, TheStopLeavesWhatTakesTheStoragesNameAlone) {
    const fs::path renamed = application() / "SidStorage.kept";
    {
        const ApplicationFolderOwner owner(options);
        plantFile(storage() / "OWN" / "file");
        fs::rename(storage(), renamed);
        plantFile(storage() / "OTHER" / "file");
    }
    EXPECT_TRUE(fs::exists(storage() / "OTHER" / "file"));
    EXPECT_TRUE(fs::is_directory(renamed));
    EXPECT_TRUE(fs::is_empty(renamed));
}

// A running process makes a session's folder with one mkdir in the storage it made, and nothing more: when its
// paths no longer name the folders it holds, it refuses, says so in the journal, and re-creates nothing.
TEST_F(ApplicationFolderOwnerTest, ASessionFolderIsMadeOnlyInTheStorageItMade) {
    const struct {
        const char* name;
        std::function<void(const fs::path& application, const fs::path& storage)> change;
        fs::path moved;  // the folder the journal names; empty: the folder is made
        const char* reason;
    } cases[] = {
        {"nothing changed", [](const fs::path&, const fs::path&) {}, {}, ""},
        {"storage removed", [](const fs::path&, const fs::path& storage) { fs::remove_all(storage); }, storage(),
         "No such file or directory"},
        {"storage replaced by a file",
         [](const fs::path&, const fs::path& storage) {
             fs::remove_all(storage);
             plantFile(storage);
         },
         storage(), "it names another entry"},
        {"application folder renamed",
         [](const fs::path& application, const fs::path&) { fs::rename(application, application.string() + ".x"); },
         application(), "No such file or directory"},
        {"application folder swapped",
         [](const fs::path& application, const fs::path& storage) {
             fs::rename(application, application.string() + ".x");
             fs::create_directories(storage);
         },
         application(), "it names another entry"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        JournalLines journal;
        std::set<std::string> after;
        {
            ApplicationFolderOwner owner(options, ApplicationFolderOwner::kExitRemovalBudget,
                                         cgictl::FolderWatch{std::chrono::hours(1), &journal.journal});
            c.change(application(), storage());
            const std::set<std::string> before = frame_test::treeListing(environment.file(""));
            if (c.moved.empty()) {
                EXPECT_TRUE(owner.makeSessionFolder(kSid));
                EXPECT_FALSE(owner.makeSessionFolder(kSid));
                EXPECT_EQ(fs::status(storage() / kSid).permissions(), fs::perms::owner_all);
                EXPECT_TRUE(journal.lines().empty());
                continue;
            }
            EXPECT_THROW(owner.makeSessionFolder(kSid), cgictl::SessionFolderError);
            EXPECT_EQ(frame_test::treeListing(environment.file("")), before);
            ASSERT_EQ(journal.lines().size(), 1u);
            EXPECT_EQ(journal.lines()[0], "the folder this process locked is no longer at " + c.moved.string() + ": " +
                                              c.reason + "; quillon makes no new session until it is restarted");
        }
        fs::remove_all(environment.file(""));
        fs::create_directories(environment.file(""));
    }
}

// The watch notices a move by itself, without a login, and the refusal holds once the folder is back.
TEST_F(ApplicationFolderOwnerTest, TheWatchSaysInTheJournalThatTheFolderMoved) {
    const fs::path renamed = application().string() + ".moved";
    JournalLines journal;
    const ApplicationFolderOwner owner(options, ApplicationFolderOwner::kExitRemovalBudget,
                                       cgictl::FolderWatch{std::chrono::milliseconds(10), &journal.journal});
    fs::rename(application(), renamed);
    EXPECT_TRUE(quillon_test::within(std::chrono::seconds(60), [&] {
        return journal.has("the folder this process locked is no longer at " + application().string());
    })) << testing::PrintToString(journal.lines());
    fs::rename(renamed, application());
    EXPECT_THROW(owner.makeSessionFolder(kSid), cgictl::SessionFolderError);
    EXPECT_FALSE(fs::exists(storage() / kSid));
}

// A look at a path that fails otherwise than by the folder's going (EACCES here, as a network disk's ESTALE or EIO)
// may pass: it refuses the logins while it lasts and says so once, and the first look that succeeds lets them in
// again, with no restart. Reproduced as a user other than root, whom a folder's mode cannot shut out.
TEST_F(ApplicationFolderOwnerTest, ALookThatFailsWithoutAMoveIsSaidOnceAndTriedAgain) {
    const fs::path guarded = application().parent_path();
    const frame_test::ChildAnswer answer = frame_test::inMountNamespaceOfItsOwn([&]() -> std::string {
        const uid_t nobody = 65534;
        fs::create_directories(guarded);
        const fs::path top = fs::path(environment.dataRoot()).parent_path();
        for (fs::path folder = guarded;; folder = folder.parent_path()) {
            if (::chown(folder.c_str(), nobody, nobody) != 0) {
                return "can't give " + folder.string() + " to nobody";
            }
            if (folder == top) {
                break;
            }
        }
        if (::setgroups(0, nullptr) != 0 || ::setresgid(nobody, nobody, nobody) != 0 ||
            ::setresuid(nobody, nobody, nobody) != 0) {
            throw frame_test::MountRefused("this process may not become nobody");
        }
        JournalLines journal;
        const ApplicationFolderOwner owner(options, ApplicationFolderOwner::kExitRemovalBudget,
                                           cgictl::FolderWatch{std::chrono::hours(1), &journal.journal});
        fs::permissions(guarded, fs::perms::none);
        for (int login = 0; login < 2; ++login) {
            try {
                owner.makeSessionFolder(kSid);
                return "a login was let in while the look failed";
            } catch (const cgictl::SessionFolderError&) {
            }
        }
        fs::permissions(guarded, fs::perms::owner_all);
        try {
            if (!owner.makeSessionFolder(kSid)) {
                return "the session's folder was there before";
            }
        } catch (const cgictl::SessionFolderError& error) {
            return std::string("once the look succeeded again, a login was still refused: ") + error.what();
        }
        const std::string said = "can't tell whether the folder this process locked is still at " +
                                 application().string() + ": Permission denied";
        const std::vector<std::string> lines = journal.lines();
        if (lines.size() != 1 || lines[0].find(said) != 0) {
            return "the journal said: " + testing::PrintToString(lines);
        }
        return "";
    });
    if (answer.refused) {
        GTEST_SKIP() << "this process may not run as another user: " << answer.text;
    }
    EXPECT_EQ(answer.text, "");
}

// What the mounted-storage case saw, in the child that mounts it: empty when all held.
std::string mountedStorageCase(const cgictl::Options& options, const fs::path& storage) {
    fs::create_directories(storage);
    frame_test::mountOrThrow("tmpfs", storage, "tmpfs", 0, "mode=0700");
    const auto isMountPoint = [&] {
        struct stat folder {};
        struct stat parent {};
        return ::stat(storage.c_str(), &folder) == 0 && ::stat(storage.parent_path().c_str(), &parent) == 0 &&
               folder.st_dev != parent.st_dev;
    };
    frame_test::plantStorage(storage / "OLD", 50);
    plantFile(storage / ".hidden");
    {
        ApplicationFolderOwner owner(options);
        if (!isMountPoint() || !fs::exists(storage / "OLD")) {
            return "the start moved or emptied the mounted storage";
        }
        if (!owner.makeSessionFolder(kSid)) {
            return "the session folder was there before";
        }
        {
            const cgictl::StaleStorageRemoval removal(owner.staleStorage());
            if (!quillon_test::within(std::chrono::seconds(60), [&] {
                    return !fs::exists(storage / "OLD") && !fs::exists(storage / ".hidden");
                })) {
                return "the leftovers were not removed";
            }
        }
        if (!fs::is_directory(storage / kSid)) {
            return "the new session's folder went with the leftovers";
        }
        plantFile(storage / kSid / "report.xml");
    }
    if (!isMountPoint() || !fs::is_empty(storage)) {
        return "the stop did not leave the mount empty in place";
    }
    return {};
}

// A tmpfs (or a disk) mounted at SessionFolder: the start keeps it in place, what a killed process left goes in
// the background while new sessions come, and the stop empties it.
TEST_F(ApplicationFolderOwnerTest, AStorageThatIsAMountPointWorks) {
    const frame_test::ChildAnswer answer =
        frame_test::inMountNamespaceOfItsOwn([&] { return mountedStorageCase(options, storage()); });
    if (answer.refused) {
        GTEST_SKIP() << "this process may not mount: " << answer.text;
    }
    EXPECT_EQ(answer.text, "");
}

// A disk mounted at SessionFolder has its checker's "lost+found" at its root: neither a start's removal of what was
// left nor the stop takes it, and nothing is said of it.
TEST_F(ApplicationFolderOwnerTest, AMountedDisksLostAndFoundStays) {
    const frame_test::ChildAnswer answer = frame_test::inMountNamespaceOfItsOwn([&]() -> std::string {
        fs::create_directories(storage());
        frame_test::mountOrThrow("tmpfs", storage(), "tmpfs", 0, "mode=0700");
        plantFile(storage() / "lost+found" / "#1234");
        plantFile(storage() / "OLD" / "file");
        {
            const ApplicationFolderOwner owner(options);
            const cgictl::StaleStorageRemoval removal(owner.staleStorage());
            if (!quillon_test::within(std::chrono::seconds(60), [&] { return !fs::exists(storage() / "OLD"); })) {
                return "the leftovers were not removed";
            }
        }
        return fs::exists(storage() / "lost+found" / "#1234") ? "" : "lost+found went";
    });
    if (answer.refused) {
        GTEST_SKIP() << "this process may not mount: " << answer.text;
    }
    EXPECT_EQ(answer.text, "");
}

// A storage on a read-only disk, private already: the start changes no mode that is as it must be, so it starts (and
// the logins are refused by the disk, as they must be).
TEST_F(ApplicationFolderOwnerTest, AStoragePrivateAlreadyOnAReadOnlyDiskStarts) {
    const frame_test::ChildAnswer answer = frame_test::inMountNamespaceOfItsOwn([&]() -> std::string {
        fs::create_directories(storage());
        frame_test::mountOrThrow("tmpfs", storage(), "tmpfs", MS_RDONLY, "mode=0700");
        try {
            const ApplicationFolderOwner owner(options);
            if (owner.makeSessionFolder(kSid)) {
                return "a session's folder was made on a read-only disk";
            }
        } catch (const cgictl::SessionFolderError&) {
            return "";
        } catch (const std::exception& error) {
            return std::string("the start failed: ") + error.what();
        }
        return "";
    });
    if (answer.refused) {
        GTEST_SKIP() << "this process may not mount: " << answer.text;
    }
    EXPECT_EQ(answer.text, "");
}

// Every entry under `root` (the root itself as ".") with its type and mode, links not followed: what a refused start
// must leave as it was.
std::map<std::string, std::string> entriesWithModes(const fs::path& root) {
    const auto described = [](const fs::path& path) {
        const fs::file_status status = fs::symlink_status(path);
        return std::to_string(static_cast<int>(status.type())) + " " +
               std::to_string(static_cast<unsigned>(status.permissions()));
    };
    std::map<std::string, std::string> entries{{".", described(root)}};
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
        entries[entry.path().lexically_relative(root).string()] = described(entry.path());
    }
    return entries;
}

// A folder with the mode given, holding a live session's file in its session storage of the mode given.
void plantApplicationFolder(const fs::path& folder, fs::perms mode, fs::perms storageMode) {
    plantFile(folder / "SidStorage" / "LIVE" / "file");
    fs::permissions(folder / "SidStorage", storageMode);
    fs::permissions(folder, mode);
}

// The folder rules looked at the folder a link named; the lock then holds whatever the link names now (a
// deployment's "current" link switched while quillon starts). The rules hold for what the lock holds: a start on a
// folder they refuse is refused with their message, having changed nothing. Each case runs in a child chrooted to a
// jail of its own, where /current names /good when the rules look, so that a link may name the root folder.
TEST_F(ApplicationFolderOwnerTest, TheFolderRulesHoldForTheFolderTheLockHolds) {
    const auto relink = [](const char* target) {
        fs::remove("/current");
        fs::create_symlink(target, "/current");
    };
    const struct {
        const char* name;
        std::function<void()> change;
        const char* refusal;
    } cases[] = {
        {"switched to a folder everyone may write to", [&] { relink("/shared"); },
         "ApplicationFolder /current is writable by others (mode 1777)"},
        {"switched to a team's folder", [&] { relink("/team"); },
         "ApplicationFolder /current is writable by its group (mode 2775)"},
        {"switched to the root folder", [&] { relink("/"); }, "ApplicationFolder /current is the root folder"},
        {"switched to a folder whose storage is open", [&] { relink("/open"); },
         "SessionFolder /current/SidStorage is open to group or others (mode 0755)"},
        {"the storage replaced by a link",
         [] {
             fs::rename("/good/SidStorage", "/good/kept");
             fs::create_symlink("/good/kept", "/good/SidStorage");
         },
         "SessionFolder /current/SidStorage is a symbolic link"},
        {"a link put at the package folder", [] { fs::create_symlink("/shared", "/good/PublishedPackage"); },
         "PublishedPackageFolder /current/PublishedPackage is a symbolic link now"},
        {"the storage replaced by a file",
         [] {
             fs::rename("/good/SidStorage", "/good/kept");
             plantFile("/good/SidStorage");
         },
         "SessionFolder /current/SidStorage is a file, not a folder"},
        {"the storage replaced by a FIFO",
         [] {
             fs::rename("/good/SidStorage", "/good/kept");
             ::mkfifo("/good/SidStorage", 0600);
         },
         "SessionFolder /current/SidStorage is a FIFO, not a folder"},
        {"the storage replaced by a link to a file",
         [] {
             fs::rename("/good/SidStorage", "/good/kept");
             plantFile("/good/notes");
             fs::create_symlink("/good/notes", "/good/SidStorage");
         },
         "SessionFolder /current/SidStorage is a symbolic link to a file (/good/notes), not a folder"},
    };
    int jail = 0;
    for (const auto& c : cases) {
        const fs::path root = environment.file("jail-" + std::to_string(jail++));
        fs::create_directories(root);
        const frame_test::ChildAnswer answer = frame_test::inMountNamespaceOfItsOwn([&]() -> std::string {
            if (::chroot(root.c_str()) != 0 || ::chdir("/") != 0) {
                throw frame_test::MountRefused(std::string("chroot: ") + std::strerror(errno));
            }
            plantApplicationFolder("/good", fs::perms::owner_all, fs::perms::owner_all);
            plantApplicationFolder("/shared", fs::perms(01777), fs::perms(0755));
            plantApplicationFolder("/team", fs::perms(02775), fs::perms::owner_all);
            plantApplicationFolder("/open", fs::perms::owner_all, fs::perms(0755));
            plantFile("/SidStorage/LIVE/file");
            fs::create_symlink("/good", "/current");
            cgictl::Options jailed;
            jailed.set("ApplicationFolder", L"/current");
            jailed.set("PublishedPackageFolder", L"/current/PublishedPackage");
            const cgictl::DataFolders checked = cgictl::checkedDataFolders(jailed);
            c.change();
            const std::map<std::string, std::string> before = entriesWithModes("/");
            try {
                const ApplicationFolderOwner owner(checked);
                return "accepted";
            } catch (const std::runtime_error& error) {
                const std::string text = error.what();
                if (text.find(c.refusal) == std::string::npos ||
                    text.find("; nothing was changed") == std::string::npos) {
                    return "refused otherwise: " + text;
                }
            }
            return entriesWithModes("/") == before ? "" : "the refused start changed the folders";
        });
        if (answer.refused) {
            GTEST_SKIP() << "this process may not chroot: " << answer.text;
        }
        EXPECT_EQ(answer.text, "") << c.name;
    }
}

// What a start in this process said: "accepted", or "refused: <what>".
// A start under way that holds its package folder and ends a moment later, on a thread of its own, as a quillon's
// start does once it has made its way there.
class StartEndingLater {
public:
    StartEndingLater(std::shared_ptr<cgictl::ApplicationFolderLock> lock, fs::path packages)
        : lock_(std::move(lock)), ending_([this, packages = std::move(packages)] {
              std::this_thread::sleep_for(std::chrono::milliseconds(300));
              packages_.reset(::open(packages.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
              cgictl::takeFolderHold(packages_.get(), cgictl::FolderHold::Shared, "the package folder");
              lock_->endStart();
          }) {}
    ~StartEndingLater() { ending_.join(); }
    StartEndingLater(const StartEndingLater&) = delete;
    StartEndingLater& operator=(const StartEndingLater&) = delete;

private:
    std::shared_ptr<cgictl::ApplicationFolderLock> lock_;
    cctool::UniqueFd packages_;
    std::thread ending_;
};

std::string startOutcome(const cgictl::Options& options) {
    try {
        const ApplicationFolderOwner owner(options);
        return "accepted";
    } catch (const std::runtime_error& error) {
        return std::string("refused: ") + error.what();
    }
}

// `text` with {A} standing for the folder `a` and {pid} for `pid`.
std::string expanded(std::string text, const std::string& a, pid_t pid) {
    for (auto at = text.find("{A}"); at != std::string::npos; at = text.find("{A}")) {
        text.replace(at, 3, a);
    }
    const auto at = text.find("{pid}");
    return at == std::string::npos ? text : text.replace(at, 5, std::to_string(pid));
}

// Two quillons whose folders nest move aside and remove each other's sessions and packages: a start whose folders lie
// in a folder another process holds locked (as a running quillon holds its application folder and the package folder
// it uses), or hold one, is refused, naming that folder and its holder's pid, and changes nothing; a quillon in a
// pid namespace of its own sees a holder outside it the same way, and says it is not visible from there. A second
// instance beside the first may still share the first's package folder, in either start order.
TEST_F(ApplicationFolderOwnerTest, AStartWhoseFoldersNestWithAnotherRunningQuillonsIsRefused) {
    const struct {
        const char* name;
        const char* locked;         // the other's application folder
        const char* otherPackages;  // nullptr: the other holds its application folder's lock alone; else it is a
                                    // running quillon whose PublishedPackageFolder this is
        const char* live;           // a live file of the other's
        const char* application;
        const char* sessions;  // nullptr: the default
        const char* packages;  // nullptr: the default
        const char* refusal;   // empty: accepted
        bool ownPidNamespace;  // the start runs in a pid namespace of its own, the other outside it
    } cases[] = {
        {"an application folder in the other's, a storage shared", "{A}", nullptr, "{A}/sub/S/LIVE/file", "{A}/sub",
         "{A}/sub/S", nullptr, "ApplicationFolder {A}/sub lies in {A}, which process {pid}", false},
        {"a storage in the other's application folder, shared", "{A}/sub", nullptr, "{A}/sub/S/LIVE/file", "{A}",
         "{A}/sub/S", nullptr, "SessionFolder {A}/sub/S lies in {A}/sub, which process {pid}", false},
        {"an application folder in the other's storage", "{A}", nullptr, "{A}/SidStorage/LIVE/file", "{A}/SidStorage/B",
         nullptr, nullptr, "ApplicationFolder {A}/SidStorage/B lies in {A}, which process {pid}", false},
        {"an application folder whose storage holds the other's", "{A}/SidStorage/B", nullptr,
         "{A}/SidStorage/B/SidStorage/LIVE/file", "{A}", nullptr, nullptr,
         "ApplicationFolder {A} holds {A}/SidStorage/B, which process {pid}", false},
        {"a storage that is the other's application folder", "{A}/S", nullptr, "{A}/S/SidStorage/LIVE/file", "{A}",
         "{A}/S", nullptr, "SessionFolder {A}/S is {A}/S, which process {pid}", false},
        {"a package folder elsewhere that holds the other's", "{A}/packages/B", nullptr,
         "{A}/packages/B/SidStorage/LIVE/file", "{A}/app", nullptr, "{A}/packages",
         "PublishedPackageFolder {A}/packages holds {A}/packages/B, which process {pid}", false},
        {"a package folder in a running quillon's storage", "{A}/one", "{A}/one/PublishedPackage",
         "{A}/one/SidStorage/LIVE/file", "{A}/two", nullptr, "{A}/one/SidStorage/pkg",
         "PublishedPackageFolder {A}/one/SidStorage/pkg lies in {A}/one, which process {pid}", false},
        {"an application folder whose storage holds a running quillon's package folder", "{A}/one",
         "{A}/two/SidStorage/pkg", "{A}/two/SidStorage/pkg/package.exe", "{A}/two", nullptr, nullptr,
         "ApplicationFolder {A}/two holds {A}/two/SidStorage/pkg, which process {pid}", false},
        {"a package folder that is a running quillon's application folder", "{A}/one", nullptr,
         "{A}/one/SidStorage/LIVE/file", "{A}/two", nullptr, "{A}/one",
         "PublishedPackageFolder {A}/one is {A}/one, which process {pid}", false},
        {"a second instance beside, sharing the package folder", "{A}/one", "{A}/one/PublishedPackage",
         "{A}/one/SidStorage/LIVE/file", "{A}/two", nullptr, "{A}/one/PublishedPackage", "", false},
        {"a second instance beside, whose package folder the first shares", "{A}/one", "{A}/two/PublishedPackage",
         "{A}/one/SidStorage/LIVE/file", "{A}/two", nullptr, "{A}/two/PublishedPackage", "", false},
        {"an application folder in the other's, from a pid namespace of its own", "{A}", nullptr, "{A}/sub/S/LIVE/file",
         "{A}/sub", "{A}/sub/S", nullptr,
         "ApplicationFolder {A}/sub lies in {A}, which a process not visible from here (another pid namespace)", true},
        {"a storage in the other's application folder, from a pid namespace of its own", "{A}/sub", nullptr,
         "{A}/sub/S/LIVE/file", "{A}", "{A}/sub/S", nullptr,
         "SessionFolder {A}/sub/S lies in {A}/sub, which a process not visible from here (another pid namespace)",
         true},
        {"a second instance beside, sharing the package folder, from a pid namespace of its own", "{A}/one",
         "{A}/one/PublishedPackage", "{A}/one/SidStorage/LIVE/file", "{A}/two", nullptr, "{A}/one/PublishedPackage", "",
         true},
        {"a second instance beside, whose package folder the first shares, from a pid namespace of its own", "{A}/one",
         "{A}/two/PublishedPackage", "{A}/one/SidStorage/LIVE/file", "{A}/two", nullptr, "{A}/two/PublishedPackage", "",
         true},
        {"an application folder whose storage holds the other's, from a pid namespace of its own", "{A}/SidStorage/B",
         nullptr, "{A}/SidStorage/B/SidStorage/LIVE/file", "{A}", nullptr, nullptr,
         "ApplicationFolder {A} holds {A}/SidStorage/B, which a process not visible from here", true},
        {"a package folder elsewhere that holds the other's, from a pid namespace of its own", "{A}/packages/B",
         nullptr, "{A}/packages/B/SidStorage/LIVE/file", "{A}/app", nullptr, "{A}/packages",
         "PublishedPackageFolder {A}/packages holds {A}/packages/B, which a process not visible from here", true},
        {"an application folder whose storage holds a running quillon's package folder, from a pid namespace of its "
         "own",
         "{A}/one", "{A}/two/SidStorage/pkg", "{A}/two/SidStorage/pkg/package.exe", "{A}/two", nullptr, nullptr,
         "ApplicationFolder {A}/two holds {A}/two/SidStorage/pkg, which a process not visible from here", true},
        {"a package folder in a running quillon's storage, from a pid namespace of its own", "{A}/one",
         "{A}/one/PublishedPackage", "{A}/one/SidStorage/LIVE/file", "{A}/two", nullptr, "{A}/one/SidStorage/pkg",
         "PublishedPackageFolder {A}/one/SidStorage/pkg lies in {A}/one, which a process not visible from here", true},
    };
    int round = 0;
    for (const auto& c : cases) {
        const std::string a = environment.file("nest-" + std::to_string(round++));
        const auto expand = [&](const std::string& text, pid_t pid = 0) { return expanded(text, a, pid); };
        cgictl::Options theirs;
        theirs.set("ApplicationFolder", wide(expand(c.locked)));
        if (c.otherPackages != nullptr) {
            theirs.set("PublishedPackageFolder", wide(expand(c.otherPackages)));
        }
        const frame_test::LockHoldingProcess other =
            c.otherPackages == nullptr ? frame_test::LockHoldingProcess(expand(c.locked))
                                       : frame_test::LockHoldingProcess(
                                             [&] { return std::make_shared<const ApplicationFolderOwner>(theirs); });
        ASSERT_TRUE(other.held()) << c.name;
        plantFile(expand(c.live));
        cgictl::Options nested;
        nested.set("ApplicationFolder", wide(expand(c.application)));
        if (c.sessions != nullptr) {
            nested.set("SessionFolder", wide(expand(c.sessions)));
        }
        if (c.packages != nullptr) {
            nested.set("PublishedPackageFolder", wide(expand(c.packages)));
        }
        const std::set<std::string> before = frame_test::treeListing(a);
        std::string outcome;
        if (c.ownPidNamespace) {
            const frame_test::ChildAnswer answer =
                frame_test::inPidNamespaceOfItsOwn([&] { return startOutcome(nested); });
            if (answer.refused) {
                GTEST_SKIP() << "this process may not make a pid namespace: " << answer.text;
            }
            outcome = answer.text;
        } else {
            outcome = startOutcome(nested);
        }
        if (std::string(c.refusal).empty()) {
            EXPECT_EQ(outcome, "accepted") << c.name;
        } else {
            EXPECT_THAT(outcome, testing::StartsWith("refused: ")) << c.name;
            EXPECT_THAT(outcome, testing::HasSubstr(expand(c.refusal, other.pid()))) << c.name;
            EXPECT_THAT(outcome, testing::EndsWith("; nothing was changed")) << c.name;
            EXPECT_EQ(frame_test::treeListing(a), before) << c.name;
        }
        EXPECT_TRUE(fs::exists(expand(c.live))) << c.name;
    }
}

// A quillon's start holds its application folder, then its package folder, and says its start has ended only then:
// meanwhile another start whose package folder lies in that application folder waits for that end, and is judged by
// what the first holds then (it may be the package folder the first holds next, as a second instance shares the
// default one); every other folder that nests with it is refused at once, as once its start has ended.
TEST_F(ApplicationFolderOwnerTest, APackageFolderInAStartingQuillonsFolderIsJudgedOnceItsStartHasEnded) {
    enum class Other {
        Ended,         // its start ended before
        EndsMeanwhile  // it holds its package folder and ends its start a moment after this start began
    };
    const struct {
        const char* name;
        Other other;
        const char* application;
        const char* packages;  // nullptr: the default
        const char* refusal;   // empty: accepted
    } cases[] = {
        {"its package folder, held as its start ends", Other::EndsMeanwhile, "{A}/two", "{A}/one/PublishedPackage", ""},
        {"another folder in it, its start ending meanwhile", Other::EndsMeanwhile, "{A}/two", "{A}/one/other",
         "PublishedPackageFolder {A}/one/other lies in {A}/one, which process {pid}"},
        {"its package folder, once its start has ended without it", Other::Ended, "{A}/two", "{A}/one/PublishedPackage",
         "PublishedPackageFolder {A}/one/PublishedPackage lies in {A}/one, which process {pid}"},
        {"an application folder in it", Other::EndsMeanwhile, "{A}/one/sub", nullptr,
         "ApplicationFolder {A}/one/sub lies in {A}/one, which process {pid}"},
        {"a package folder that is its application folder", Other::EndsMeanwhile, "{A}/two", "{A}/one",
         "PublishedPackageFolder {A}/one is {A}/one, which process {pid}"},
    };
    int round = 0;
    for (const auto& c : cases) {
        const std::string a = environment.file("starting-" + std::to_string(round++));
        const auto expand = [&](const std::string& text, pid_t pid = 0) { return expanded(text, a, pid); };
        const fs::path package = a + "/one/PublishedPackage/package.exe";
        plantFile(package);
        const frame_test::LockHoldingProcess other([&]() -> std::shared_ptr<const void> {
            auto lock = std::make_shared<cgictl::ApplicationFolderLock>(
                a + "/one", cgictl::ApplicationFolderLock::FolderVet(), cgictl::FolderHold::AloneStarting);
            if (c.other == Other::Ended) {
                lock->endStart();
                return lock;
            }
            return std::make_shared<const StartEndingLater>(std::move(lock), a + "/one/PublishedPackage");
        });
        ASSERT_TRUE(other.held()) << c.name;
        cgictl::Options options;
        options.set("ApplicationFolder", wide(expand(c.application)));
        if (c.packages != nullptr) {
            options.set("PublishedPackageFolder", wide(expand(c.packages)));
        }
        const std::set<std::string> before = frame_test::treeListing(a + "/one");
        const std::string outcome = startOutcome(options);
        if (std::string(c.refusal).empty()) {
            EXPECT_EQ(outcome, "accepted") << c.name;
        } else {
            EXPECT_THAT(outcome, testing::HasSubstr(expand(c.refusal, other.pid()))) << c.name;
            EXPECT_THAT(outcome, testing::EndsWith("; nothing was changed")) << c.name;
            EXPECT_EQ(frame_test::treeListing(a + "/one"), before) << c.name;
        }
        EXPECT_TRUE(fs::exists(package)) << c.name;
    }
}

// A quillon's start in a child process that waits for a byte on `go` before it starts, as a service started beside
// another at the same moment, in a pid namespace of its own when asked (as in a container, its /proc its own); it says
// how the start went ("ran", or "refused: <what>") and runs until the object's end.
class StartAtTheSignal {
public:
    StartAtTheSignal(const cgictl::Options& options, int go, bool ownPidNamespace = false) {
        int reports[2];
        int commands[2];
        if (::pipe2(reports, O_CLOEXEC) != 0 || ::pipe2(commands, O_CLOEXEC) != 0) {
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(reports[0]);
            ::close(commands[1]);
            if (ownPidNamespace) {
                startInPidNamespace(options, go, reports[1], commands[0]);
            }
            start(options, go, reports[1], commands[0]);
        }
        ::close(reports[1]);
        ::close(commands[0]);
        reports_.reset(reports[0]);
        commands_.reset(commands[1]);
    }
    ~StartAtTheSignal() {
        commands_.reset();  // the child stops once it reads the end
        if (pid_ > 0) {
            ::waitpid(pid_, nullptr, 0);
        }
    }
    StartAtTheSignal(const StartAtTheSignal&) = delete;
    StartAtTheSignal& operator=(const StartAtTheSignal&) = delete;

    pid_t pid() const { return pid_; }
    // How the start went, once it did.
    std::string outcome() const {
        std::string text;
        char byte = 0;
        while (::read(reports_.get(), &byte, 1) == 1 && byte != '\n') {
            text += byte;
        }
        return text;
    }

private:
    [[noreturn]] static void start(const cgictl::Options& options, int go, int reports, int commands) {
        char byte = 0;
        [[maybe_unused]] ssize_t got = ::read(go, &byte, 1);
        std::optional<ApplicationFolderOwner> owner;
        std::string report;
        try {
            owner.emplace(options);
            report = "ran";
        } catch (const std::exception& error) {
            report = std::string("refused: ") + error.what();
        }
        report += '\n';
        [[maybe_unused]] const ssize_t put = ::write(reports, report.data(), report.size());
        got = ::read(commands, &byte, 1);
        owner.reset();
        ::_exit(0);
    }

    // The start as the first process of a pid namespace of its own, with a /proc of that namespace.
    [[noreturn]] static void startInPidNamespace(const cgictl::Options& options, int go, int reports, int commands) {
        if (::unshare(CLONE_NEWNS | CLONE_NEWPID) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            const std::string report = std::string("no pid namespace: ") + std::strerror(errno) + "\n";
            [[maybe_unused]] const ssize_t put = ::write(reports, report.data(), report.size());
            ::_exit(1);
        }
        const pid_t first = ::fork();
        if (first == 0) {
            ::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr);
            start(options, go, reports, commands);
        }
        ::waitpid(first, nullptr, 0);
        ::_exit(0);
    }

    pid_t pid_ = -1;
    cctool::UniqueFd reports_;
    cctool::UniqueFd commands_;
};

// A second instance's holds on the package folder it shares with the default quillon, as its start takes them: the
// folder made where missing, held shared and the folders above it marked.
frame_test::LockHoldingProcess::Hold packageHolds(const fs::path& packages) {
    return [packages] {
        struct Holds {
            cctool::UniqueFd folder;
            std::vector<cctool::UniqueFd> above;
        };
        auto holds = std::make_shared<Holds>();
        fs::create_directories(packages);
        holds->folder.reset(::open(packages.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!holds->folder ||
            cgictl::takeFolderHold(holds->folder.get(), cgictl::FolderHold::Shared, "the package folder")) {
            throw std::runtime_error("the package folder was not held");
        }
        holds->above = cgictl::markFoldersAbove(holds->folder.get());
        return std::shared_ptr<const void>(std::move(holds));
    };
}

// On a fresh data root the default quillon's start looks for held folders below its application folder before it
// makes its package folder there; a second instance sharing that folder may make, hold and mark it right before one
// of those looks asks the marks, after the start looked at its path. The folder found held is judged as the one its
// path names then, so the default runs, each of them in or out of a pid namespace of its own.
TEST_F(ApplicationFolderOwnerTest, ThePackageFolderASecondInstanceHoldsAsTheDefaultLooksIsItsOwn) {
    const struct {
        const char* name;
        int question;  // the look's question of the application folder's marks the second instance's holds precede
        bool startOwnPidNamespace;
        bool otherOwnPidNamespace;
    } cases[] = {
        {"before the first question", 1, false, false},
        {"before the second question", 2, false, false},
        {"before the first question, the start in a pid namespace of its own", 1, true, false},
        {"before the second question, the start in a pid namespace of its own", 2, true, false},
        {"before the first question, the second instance in a pid namespace of its own", 1, false, true},
        {"before the second question, the second instance in a pid namespace of its own", 2, false, true},
        {"before the first question, each in a pid namespace of its own", 1, true, true},
        {"before the second question, each in a pid namespace of its own", 2, true, true},
    };
    int round = 0;
    for (const auto& c : cases) {
        const fs::path application = environment.file("fresh-" + std::to_string(round++)) + "/CorvaneLab/Quillon";
        const fs::path packages = application / "PublishedPackage";
        cgictl::Options fresh;
        fresh.set("ApplicationFolder", wide(application.string()));
        fresh.set("PublishedPackageFolder", wide(packages.string()));
        frame_test::LockHoldingProcess other(packageHolds(packages), {true, c.otherOwnPidNamespace});
        char taken = 0;
        const auto start = [&] {
            frame_test::beforeMarksQuestion(application, c.question, [&] { taken = other.take(); });
            const std::string outcome = startOutcome(fresh);
            frame_test::beforeMarksQuestion({}, 0, {});
            return taken == 'h' ? outcome : "the second instance took no hold: " + std::string(1, taken ? taken : '-');
        };
        std::string outcome;
        if (c.startOwnPidNamespace) {
            const frame_test::ChildAnswer answer = frame_test::inPidNamespaceOfItsOwn(start);
            if (answer.refused) {
                GTEST_SKIP() << "this process may not make a pid namespace: " << answer.text;
            }
            outcome = answer.text;
        } else {
            outcome = start();
        }
        if (outcome == "the second instance took no hold: n") {
            GTEST_SKIP() << "this process may not make a pid namespace";
        }
        EXPECT_EQ(outcome, "accepted") << c.name;
        const cctool::UniqueFd held(::open(packages.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        EXPECT_TRUE(held && cgictl::folderHeld(held.get())) << c.name << ": the package folder is not the one held";
    }
}

// A start refused for a folder that nests with another's lets go of its application folder at once, under way still;
// another start's look may ask that folder's marks meanwhile (held, then under way, then held alone). A folder whose
// holder let go while it was asked is not held, and what is left of the answers is no running quillon's hold with no
// visible holder: the start runs.
TEST_F(ApplicationFolderOwnerTest, AFolderWhoseHolderLetsGoAsTheLookAsksItIsNotHeld) {
    using frame_test::MarksQuestion;
    const struct {
        const char* name;
        const char* held;  // the application folder of the start that lets go
        const char* application;
        const char* packages;    // nullptr: the default
        MarksQuestion question;  // the look's first question of the held folder that its holder's letting go precedes
    } cases[] = {
        {"an application folder in it, let go before the question whether a start is under way", "{A}", "{A}/sub",
         nullptr, MarksQuestion::Starting},
        {"an application folder in it, let go before the question whether it is held alone", "{A}", "{A}/sub", nullptr,
         MarksQuestion::HeldAlone},
        {"an application folder whose storage holds it, let go before the question whether a start is under way",
         "{A}/SidStorage/B", "{A}", nullptr, MarksQuestion::Starting},
        {"an application folder whose storage holds it, let go before the question whether it is held alone",
         "{A}/SidStorage/B", "{A}", nullptr, MarksQuestion::HeldAlone},
        {"a package folder in it, let go before the question whether a start is under way", "{A}/one", "{A}/two",
         "{A}/one/other", MarksQuestion::Starting},
    };
    int round = 0;
    for (const auto& c : cases) {
        const std::string a = environment.file("letting-go-" + std::to_string(round++));
        const auto expand = [&](const std::string& text) { return expanded(text, a, 0); };
        const fs::path held = expand(c.held);
        frame_test::LockHoldingProcess refused([&] {
            return std::make_shared<const cgictl::ApplicationFolderLock>(
                held, cgictl::ApplicationFolderLock::FolderVet(), cgictl::FolderHold::AloneStarting);
        });
        ASSERT_TRUE(refused.held()) << c.name;
        cgictl::Options options;
        options.set("ApplicationFolder", wide(expand(c.application)));
        if (c.packages != nullptr) {
            options.set("PublishedPackageFolder", wide(expand(c.packages)));
        }
        bool letGo = false;
        const auto letGoNow = [&] { letGo = refused.release(); };
        frame_test::beforeMarksQuestion(held, 1, letGoNow, c.question);
        const std::string outcome = startOutcome(options);
        frame_test::beforeMarksQuestion({}, 0, {});
        ASSERT_TRUE(letGo) << c.name << ": the look asked no such question, or the holder did not let go";
        EXPECT_EQ(outcome, "accepted") << c.name;
    }
}

// Two quillons whose folders nest, started at the same moment, in one pid namespace or either in one of its own: each
// shows its holds before it looks at the others' a second time, so at most one of them runs, one refused for the
// other's holds names them, and neither's running folder is moved or removed (the outer one's start moves its storage
// aside, which holds the inner one's application folder). Of a default quillon and one whose package folder lies in
// its application folder, exactly one runs: the outer one never waits, and the inner one waits for the outer one's
// start to end. Each layout is a case of its own, so that the program's shards share them on a loaded machine.
enum class Namespace { Shared, Outer, Inner };  // which start has a pid namespace of its own
struct NestedLayout {
    const char* name;
    bool packages;  // the inner one's package folder lies in the outer one's application folder; else its
                    // application folder lies in the outer one's storage
    Namespace own;
};
class NestedStartsTest : public ApplicationFolderOwnerTest, public ::testing::WithParamInterface<NestedLayout> {};

TEST_P(NestedStartsTest, OfTwoNestedStartsAtTheSameMomentOneRunsAtMost) {
    const NestedLayout& c = GetParam();
    int bothRefused = 0;
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(std::string(c.name) + ", round " + std::to_string(round));
        const fs::path outer = environment.file("together-" + std::to_string(round));
        const fs::path inner =
            c.packages ? fs::path(environment.file("beside-" + std::to_string(round))) : outer / "SidStorage" / "B";
        const fs::path innerPackages = outer / "other";
        fs::create_directories(inner);
        cgictl::Options outerOptions;
        outerOptions.set("ApplicationFolder", wide(outer.string()));
        cgictl::Options innerOptions;
        innerOptions.set("ApplicationFolder", wide(inner.string()));
        if (c.packages) {
            outerOptions.set("PublishedPackageFolder", wide((outer / "PublishedPackage").string()));
            innerOptions.set("PublishedPackageFolder", wide(innerPackages.string()));
        }
        int go[2];
        ASSERT_EQ(::pipe2(go, O_CLOEXEC), 0);
        const cctool::UniqueFd goRead(go[0]);
        const cctool::UniqueFd goWrite(go[1]);
        const StartAtTheSignal one(outerOptions, goRead.get(), c.own == Namespace::Outer);
        const StartAtTheSignal two(innerOptions, goRead.get(), c.own == Namespace::Inner);
        ASSERT_EQ(::write(goWrite.get(), "gg", 2), 2);
        const std::string outcomes[] = {one.outcome(), two.outcome()};
        if (outcomes[0].rfind("no pid namespace", 0) == 0 || outcomes[1].rfind("no pid namespace", 0) == 0) {
            GTEST_SKIP() << "this process may not make a pid namespace";
        }
        const StartAtTheSignal* const starts[] = {&one, &two};
        const fs::path folders[] = {outer, inner};
        const bool ownNamespace[] = {c.own == Namespace::Outer, c.own == Namespace::Inner};
        EXPECT_FALSE(outcomes[0] == "ran" && outcomes[1] == "ran");
        const bool neither = outcomes[0] != "ran" && outcomes[1] != "ran";
        bothRefused += neither ? 1 : 0;
        if (c.packages) {
            EXPECT_FALSE(neither) << outcomes[0] << "\n" << outcomes[1];
        }
        for (int i = 0; i < 2; ++i) {
            if (outcomes[i] == "ran") {
                // Its own pid, in the namespace it ran in.
                EXPECT_EQ(quillon_test::readFile(folders[i] / "quillon.lock"),
                          (ownNamespace[i] ? "1" : std::to_string(starts[i]->pid())) + "\n");
                EXPECT_TRUE(fs::is_directory(i == 0 && c.packages   ? outer / "PublishedPackage"
                                             : i == 1 && c.packages ? innerPackages
                                                                    : folders[i]));
                continue;
            }
            // The package folder both share may be made by the one refused: it stays for the other.
            EXPECT_THAT(outcomes[i], testing::AnyOf(testing::EndsWith("; nothing was changed"),
                                                    testing::HasSubstr("; nothing was changed but ")));
            if (outcomes[i].find("holds locked") == std::string::npos) {
                // The inner one may come after the outer one moved the storage it lies in aside, and find no
                // folder.
                EXPECT_THAT(outcomes[i], testing::HasSubstr(" went away while quillon started ("));
                continue;
            }
            // Named by the folder the other one locked, even when it let go meanwhile, refused in turn; by its
            // pid where it is visible from here.
            const fs::path innerHeld = c.packages ? innerPackages : inner;
            const std::string named =
                i == 0       ? "holds " + innerHeld.string()
                : c.packages ? "PublishedPackageFolder " + innerPackages.string() + " lies in " + outer.string()
                             : "lies in " + outer.string();
            if (c.own == Namespace::Shared) {
                EXPECT_THAT(outcomes[i],
                            testing::HasSubstr(named + ", which process " + std::to_string(starts[1 - i]->pid())));
            } else {
                EXPECT_THAT(outcomes[i], testing::HasSubstr(named + ", which "));
            }
        }
    }
    // Two nested application folders may both be refused, each having seen the other's lock; that is rare.
    RecordProperty("both_refused", bothRefused);
}
INSTANTIATE_TEST_SUITE_P(
    Layouts, NestedStartsTest,
    ::testing::Values(
        NestedLayout{"application folders", false, Namespace::Shared},
        NestedLayout{"application folders, the outer one in a pid namespace of its own", false, Namespace::Outer},
        NestedLayout{"application folders, the inner one in a pid namespace of its own", false, Namespace::Inner},
        NestedLayout{"a package folder", true, Namespace::Shared},
        NestedLayout{"a package folder, the outer one in a pid namespace of its own", true, Namespace::Outer},
        NestedLayout{"a package folder, the inner one in a pid namespace of its own", true, Namespace::Inner}));

// A mount inside the session storage, or at an aside name, is no part of what the stop or a start's removal of the
// leftovers removes: its contents stay, and the trace names it ("it lies on another mount or file system"). A storage
// that is itself a mount point still has its own contents removed.
struct MountInside {
    const char* name;
    std::function<void(const fs::path& application)> beforeTheStart;
    std::function<void(const fs::path& application)> whileRunning;
    bool backgroundRemoval;  // waits for the start's removal of what was left, which names the mount in its report
    std::string kept;        // the folder, relative to the application folder, that must still hold "keep"
    bool keptAside = false;  // `kept` lies under the name the stop moved the storage aside to
};

// What the case saw, in the child that mounts: empty when all held.
std::string mountInsideCase(const MountInside& c, const cgictl::Options& options, const fs::path& application) {
    fs::create_directories(application);
    c.beforeTheStart(application);
    quillon_test::TraceCapture trace(cctrace::Level::Warning);
    {
        const ApplicationFolderOwner owner(options);
        plantFile(application / "SidStorage" / kSid / "report.xml");
        c.whileRunning(application);
        if (c.backgroundRemoval) {
            const cgictl::StaleStorageRemoval removal(owner.staleStorage());
            if (!quillon_test::within(std::chrono::seconds(60),
                                      [&] { return trace.contains("stale session storage"); })) {
                return "the start's removal did not end";
            }
        }
    }
    const fs::path base =
        c.keptAside ? application / ("SidStorage.stale-" + std::to_string(::getpid()) + "-0") : application;
    if (!fs::exists(base / c.kept / "keep")) {
        return "the mount's contents went: " + trace.joined();
    }
    if (!trace.contains(": it lies on another mount or file system")) {
        return "the mount was not named: " + trace.joined();
    }
    return {};
}

TEST_F(ApplicationFolderOwnerTest, AMountInsideTheStorageIsNeitherEnteredNorRemoved) {
    const fs::path outside = environment.file("outside");
    const auto nothing = [](const fs::path&) {};
    const auto mountedStorage = [](const fs::path& application) {
        fs::create_directories(application / "SidStorage");
        frame_test::mountOrThrow("tmpfs", application / "SidStorage", "tmpfs", 0, "mode=0700");
    };
    // A tmpfs at the folder `name` of the storage, holding "keep".
    const auto tmpfsAt = [](const char* name) {
        return [name](const fs::path& application) {
            const fs::path at = application / "SidStorage" / name;
            fs::create_directories(at);
            frame_test::mountOrThrow("tmpfs", at, "tmpfs", 0, "mode=0700");
            plantFile(at / "keep");
        };
    };
    const MountInside cases[] = {
        {"the stop of a storage that is a mount point, a tmpfs in it", mountedStorage, tmpfsAt("S1"), false,
         "SidStorage/S1"},
        {"the stop of a storage that is a mount point, a bind mount in it", mountedStorage,
         [&outside](const fs::path& application) {
             plantFile(outside / "keep");
             fs::create_directories(application / "SidStorage" / "S1");
             frame_test::mountOrThrow(outside.c_str(), application / "SidStorage" / "S1", nullptr, MS_BIND);
         },
         false, "SidStorage/S1"},
        {"the stop of a storage renamed under it, a tmpfs in it", nothing,
         [&tmpfsAt](const fs::path& application) {
             tmpfsAt("S1")(application);
             fs::rename(application / "SidStorage", application / "SidStorage.kept");
         },
         false, "SidStorage.kept/S1"},
        {"the start's removal of what a storage that is a mount point held, a tmpfs among it",
         [&](const fs::path& application) {
             mountedStorage(application);
             tmpfsAt("S1")(application);
             plantFile(application / "SidStorage" / "OLD" / "file");
         },
         nothing, true, "SidStorage/S1"},
        {"the start's removal of a tmpfs at an aside name",
         [](const fs::path& application) {
             const fs::path aside = application / "SidStorage.stale-1-0";
             fs::create_directories(aside);
             frame_test::mountOrThrow("tmpfs", aside, "tmpfs", 0, "mode=0700");
             plantFile(aside / "keep");
         },
         nothing, true, "SidStorage.stale-1-0"},
        {"the stop of a storage, a tmpfs in a session folder", nothing, tmpfsAt("S1/inner"), false, "S1/inner", true},
    };
    for (const MountInside& c : cases) {
        const frame_test::ChildAnswer answer =
            frame_test::inMountNamespaceOfItsOwn([&] { return mountInsideCase(c, options, application()); });
        if (answer.refused) {
            GTEST_SKIP() << "this process may not mount: " << answer.text;
        }
        EXPECT_EQ(answer.text, "") << c.name;
        fs::remove_all(environment.file(""));
        fs::create_directories(environment.file(""));
    }
}

// A second quillon whose ApplicationFolder lies in the first one's storage (or is it): the first one's stop neither
// removes nor moves its folder, its certificate or its live sessions, and traces which folder stayed and whose it is.
// The first one's own sessions go.
TEST_F(ApplicationFolderOwnerTest, AnotherQuillonsFolderInTheStorageStaysWholeThroughTheStop) {
    const struct {
        const char* name;
        std::string other;  // the other quillon's application folder, relative to the application folder
        bool ownFileGoes;
    } cases[] = {
        {"in the storage", "SidStorage/app", true},
        {"in a session's folder", "SidStorage/" + kSid + "/app", true},
        {"the storage itself", "SidStorage", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path other = application() / c.other;
        quillon_test::TraceCapture trace(cctrace::Level::Info);
        JournalLines journal;
        // The watch sleeps while the other process forks off: a fork beside a thread that holds no lock is safe.
        std::optional<ApplicationFolderOwner> first(std::in_place, options, ApplicationFolderOwner::kExitRemovalBudget,
                                                    cgictl::FolderWatch{std::chrono::hours(1), &journal.journal});
        plantFile(storage() / kSid / "report.xml");
        plantFile(other / "SidStorage" / "LIVE" / "report.xml");
        plantFile(other / "fastcgi-cert.pem");
        const frame_test::LockHoldingProcess holder(other);
        ASSERT_TRUE(holder.held());
        const std::set<std::string> before = frame_test::treeListing(other);
        first.reset();

        EXPECT_EQ(frame_test::treeListing(other), before);
        EXPECT_NE(fs::exists(storage() / kSid / "report.xml"), c.ownFileGoes);
        EXPECT_FALSE(fs::exists(application() / stale(0)));
        // A session's folder shows by its id's first characters.
        EXPECT_TRUE(trace.contains("can't remove " + cgictl::traceablePath(other.string()) +
                                   " from the session's data folder: another process holds it locked (pid " +
                                   std::to_string(holder.pid()) + ")"))
            << trace.joined();
        fs::remove_all(storage());
    }
}

// Another program's flock on a folder in the storage bears no quillon's mark, so the stop removes that folder; the
// program keeps it open, removed, and the next start runs while the program lives. A folder still in the tree, moved
// aside by the stop with the rest, still refuses the next start under its new name, whatever that name reads like.
TEST_F(ApplicationFolderOwnerTest, AProgramsFlockOnAFolderInTheStorageRefusesTheNextStartOnlyWhileItIsInTheTree) {
    const struct {
        const char* name;
        std::string folder;  // in the storage
        std::chrono::milliseconds stopBudget;
        std::string refusal;  // empty: the next start runs
    } cases[] = {
        {"removed by the stop", "keep", ApplicationFolderOwner::kExitRemovalBudget, ""},
        {"moved aside by the stop, named as the kernel names a removed folder", "keep (deleted)",
         std::chrono::milliseconds(0),
         "ApplicationFolder " + application().string() + " holds " + (application() / stale(0)).string() +
             "/keep (deleted), which process {pid} (flock) holds locked"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = storage() / c.folder;
        std::optional<ApplicationFolderOwner> first(std::in_place, options, c.stopBudget);
        fs::create_directories(folder);
        const frame_test::FlockProgram program(folder);
        ASSERT_TRUE(program.held());
        first.reset();

        std::string refusal = c.refusal;
        if (const auto at = refusal.find("{pid}"); at != std::string::npos) {
            refusal.replace(at, 5, std::to_string(program.pid()));
        }
        const std::string outcome = startOutcome(options);
        if (refusal.empty()) {
            EXPECT_EQ(outcome, "accepted");
        } else {
            EXPECT_THAT(outcome, testing::HasSubstr(refusal));
        }
        fs::remove_all(application());
    }
}

// A trace sink that runs `act` once, on the thread that traces, at the first record that holds `fragment`: a hook
// into the middle of the stop's removal, which traces each entry it cannot remove as it passes it over.
class ActAtTrace final : public cctrace::ITraceSink {
public:
    ActAtTrace(std::string fragment, std::function<void()> act)
        : fragment_(std::move(fragment)), act_(std::move(act)) {}
    void write(const cctrace::TraceRecord& record) override {
        if (record.text().find(fragment_) != std::string::npos && !acted_.exchange(true)) {
            act_();
        }
    }
    int getLevel() const override { return static_cast<int>(cctrace::Level::Debug); }

private:
    const std::string fragment_;
    const std::function<void()> act_;
    std::atomic<bool> acted_{false};
};

// Every trace record goes to `sink` for the object's life.
class TracingTo {
public:
    explicit TracingTo(std::shared_ptr<cctrace::ITraceSink> sink)
        : previousConfigurator_(cctrace::TraceManager::instance().getConfigurator()),
          previousEnabled_(cctrace::traceEnabled.load()) {
        cctrace::TraceManager::instance().setConfigurator(
            std::make_shared<quillon_test::OneSinkConfigurator>(std::move(sink)));
        cctrace::traceEnabled.store(true);
    }
    ~TracingTo() {
        cctrace::TraceManager::instance().setConfigurator(previousConfigurator_);
        cctrace::traceEnabled.store(previousEnabled_);
    }
    TracingTo(const TracingTo&) = delete;
    TracingTo& operator=(const TracingTo&) = delete;

private:
    std::shared_ptr<cctrace::ITraceConfigurator> previousConfigurator_;
    bool previousEnabled_;
};

// The storage swapped for another folder (a restore's, another quillon's live storage) before the stop or while the
// stop removes it: the stop empties the storage it holds where it went, and what has the name now stays whole at
// it, neither removed nor moved aside. An entry the stop cannot remove keeps the storage from going, so that the
// stop acts on the name after its removal.
TEST_F(ApplicationFolderOwnerTest, AStorageSwappedBeforeOrDuringTheStopLeavesWhatTakesItsNameWhole) {
    const fs::path kept = application() / "SidStorage.kept";
    const fs::path other = application() / "other";
    const auto swap = [&] {
        fs::rename(storage(), kept);
        fs::rename(other, storage());
    };
    for (const bool duringTheRemoval : {false, true}) {
        SCOPED_TRACE(duringTheRemoval ? "during the removal" : "before the stop");
        std::optional<frame_test::ImmutableFile> immutable;
        {
            const TracingTo hook(
                std::make_shared<ActAtTrace>("can't remove " + (storage() / "7" / "report.xml").string(), [&] {
                    if (duringTheRemoval) {
                        swap();
                    }
                }));
            const ApplicationFolderOwner owner(options, std::chrono::seconds(60));
            frame_test::plantStorage(storage(), 20);
            immutable.emplace(storage() / "7" / "report.xml");
            if (!immutable->held()) {
                GTEST_SKIP() << "the file system refuses the immutable attribute";
            }
            plantFile(other / "LIVE" / "report.xml");
            if (!duringTheRemoval) {
                swap();
            }
        }
        EXPECT_EQ(frame_test::treeListing(storage()), (std::set<std::string>{"LIVE", "LIVE/report.xml"}));
        EXPECT_EQ(frame_test::treeListing(kept), (std::set<std::string>{"7", "7/report.xml"}));
        EXPECT_FALSE(fs::exists(application() / stale(0)));
        immutable.reset();
        fs::remove_all(storage());
        fs::remove_all(kept);
    }
}

// A folder on the way to the storage, or a package folder in the application folder, switched for a file, a FIFO or a
// link right after the check on the locked folder passed it: the start is refused naming the setting and what is
// there now, having changed nothing (the application folder keeps its mode, nothing is made or moved aside).
TEST_F(ApplicationFolderOwnerTest, AWaySwitchedAfterTheLocksCheckIsRefusedNamingItsSetting) {
    const fs::path data = application() / "data";
    const fs::path packages = application() / "PublishedPackage";
    const struct {
        const char* name;
        std::function<void()> change;
        std::string refusal;
    } cases[] = {
        {"a folder on the way to the storage replaced by a file",
         [&] {
             fs::rename(data, application() / "data.kept");
             plantFile(data);
         },
         "SessionFolder " + (data / "S").string() + " leads through " + data.string() +
             ", which is a file now, not a folder"},
        {"a folder on the way to the storage replaced by a link",
         [&] {
             fs::rename(data, application() / "data.kept");
             fs::create_symlink(application() / "data.kept", data);
         },
         "SessionFolder " + (data / "S").string() + " leads through " + data.string() +
             ", which is a symbolic link now, not a folder"},
        {"the package folder replaced by a FIFO",
         [&] {
             fs::rename(packages, application() / "kept");
             ::mkfifo(packages.c_str(), 0600);
         },
         "PublishedPackageFolder " + packages.string() + " is a FIFO now, not a folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::create_directories(application());
        fs::permissions(application(), fs::perms(0755));
        plantFile(data / "S" / "LIVE" / "file");
        plantFile(packages / "package.exe");
        options.set("SessionFolder", wide((data / "S").string()));
        std::map<std::string, std::string> before;
        const auto switchWay = [&] {
            c.change();
            before = entriesWithModes(application());
        };
        try {
            const TracingTo hook(
                std::make_shared<ActAtTrace>("this process holds the lock on the application folder", switchWay));
            const ApplicationFolderOwner owner(options);
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& error) {
            EXPECT_THAT(error.what(), testing::HasSubstr(c.refusal));
            EXPECT_THAT(error.what(), testing::EndsWith("; nothing was changed"));
        }
        EXPECT_FALSE(before.empty()) << "the start went past the lock without a word";
        EXPECT_EQ(entriesWithModes(application()), before);
        fs::remove_all(application());
    }
}

// An entry switched back and forth as starts open it, for what another entry had its name a moment before: a folder
// on the way to the storage and a file or a link, the pid file and a FIFO. A start that refuses names what its open
// met, never what a second look found back at the name ("a folder now, not a folder"), and refuses in the rules' own
// words, having changed nothing, never with the error of an open that met another entry than the one looked at.
TEST_F(ApplicationFolderOwnerTest, AnEntrySwitchedAsTheStartOpensItIsNamedByWhatTheOpenMet) {
    const fs::path data = application() / "data";
    const fs::path pidFile = application() / "quillon.lock";
    const fs::path other = application() / "other";
    const struct {
        const char* name;
        fs::path entry;
        std::function<void()> makeOther;  // the entry that takes turns with it, made at `other`
        const char* notSaid;              // what a second look after the open would say
    } cases[] = {
        {"a folder on the way to the storage and a file", data, [&] { plantFile(other); }, "which is a folder now"},
        {"a folder on the way to the storage and a link", data,
         [&] {
             fs::create_directories(application() / "elsewhere");
             fs::create_symlink(application() / "elsewhere", other);
         },
         "which is a folder now"},
        {"the pid file and a FIFO", pidFile, [&] { ::mkfifo(other.c_str(), 0600); }, "No such device or address"},
    };
    options.set("SessionFolder", wide((data / "S").string()));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::create_directories(data);
        fs::permissions(application(), fs::perms(0700));
        plantFile(pidFile);
        c.makeOther();
        std::vector<std::string> wrong;
        int refused = 0;
        {
            const frame_test::SwitchingProcess switching(c.entry, other);
            ASSERT_TRUE(switching.switching());
            // On a loaded machine the switches may meet few starts: more starts until one was met. Twenty starts met
            // show what a met start says.
            for (int start = 0; (start < 300 || refused == 0) && refused < 20 && start < 3000 && wrong.size() < 5;
                 ++start) {
                try {
                    const ApplicationFolderOwner owner(options);
                } catch (const std::system_error& error) {
                    wrong.push_back(error.what());
                } catch (const std::runtime_error& error) {
                    ++refused;
                    const std::string text = error.what();
                    if (text.find(c.notSaid) != std::string::npos ||
                        !testing::Value(text, testing::EndsWith("; nothing was changed"))) {
                        wrong.push_back(text);
                    }
                }
            }
            EXPECT_TRUE(switching.switching());
        }
        EXPECT_THAT(wrong, testing::IsEmpty());
        // The switches met the starts: some refusals name the other entry.
        EXPECT_GT(refused, 0);
        fs::remove_all(application());
    }
}

// A folder on the way to the application folder that goes away as the start looks at it and opens it (the storage it
// lay in moved aside by another quillon's start, and a fresh one made at its name): the start runs, or is refused
// saying that the folder went away, having changed nothing; never with the bare error of an open that found nothing.
TEST_F(ApplicationFolderOwnerTest, AFolderThatGoesAwayAsTheStartOpensItIsRefusedSayingSo) {
    const fs::path way = environment.file("way");
    const fs::path fresh = environment.file("fresh");
    fs::create_directories(way / "B");
    fs::create_directories(fresh);
    // What a start made in the fresh folder goes after it, so that the application folder stays missing there.
    const cctool::UniqueFd freshFolder(::open(fresh.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    const fs::path madeInFresh = "/proc/self/fd/" + std::to_string(freshFolder.get()) + "/B";
    options.set("ApplicationFolder", wide((way / "B").string()));
    std::vector<std::string> wrong;
    int refused = 0;
    {
        const frame_test::SwitchingProcess switching(way, fresh);
        ASSERT_TRUE(switching.switching());
        // Twenty starts met show what a met start says.
        for (int start = 0; start < 300 && refused < 20 && wrong.size() < 5; ++start) {
            const std::string outcome = startOutcome(options);
            if (outcome != "accepted") {
                ++refused;
                if (outcome.find(" went away while quillon started (") == std::string::npos ||
                    !testing::Value(outcome, testing::EndsWith("; nothing was changed"))) {
                    wrong.push_back(outcome);
                }
            }
            fs::remove_all(madeInFresh);
        }
        EXPECT_TRUE(switching.switching());
    }
    EXPECT_THAT(wrong, testing::IsEmpty());
    // The switches met the starts: some found the folder gone.
    EXPECT_GT(refused, 0);
}

}  // namespace
