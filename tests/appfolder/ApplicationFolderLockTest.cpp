#include "appfolder/ApplicationFolderLock.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "LockHoldingProcess.h"
#include "LoopingProcess.h"
#include "MountNamespace.h"
#include "appfolder/FlockHolder.h"
#include "cctool/UniqueFd.h"
#include "tests/support/TempDirectory.h"

namespace {

namespace fs = std::filesystem;
using cgictl::ApplicationFolderLock;
using frame_test::LockHoldingProcess;
using testing::EndsWith;
using testing::HasSubstr;
using testing::StartsWith;

// The refusal's text when a lock on `folder` is tried; empty when the lock was taken.
std::string refusalOf(const fs::path& folder) {
    try {
        const ApplicationFolderLock lock(folder);
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "";
}

class ApplicationFolderLockTest : public ::testing::Test {
protected:
    fs::path lockFile() const { return folder_ / "quillon.lock"; }
    std::string lockFileText() const { return quillon_test::readFile(lockFile()); }
    std::string refusal() const { return refusalOf(folder_); }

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

// A folder the lock makes is private at once, whatever the umask: made open to its group, the folder rules would
// refuse it at the next start.
TEST_F(ApplicationFolderLockTest, AMissingFolderIsMadePrivateWhateverTheUmask) {
    const mode_t previous = ::umask(0002);
    { const ApplicationFolderLock lock(folder_); }
    ::umask(previous);
    EXPECT_EQ(fs::status(folder_).permissions(), fs::perms::owner_all);
}

// The folder the lock holds is judged before anything is written into it: refused, the lock writes no pid file and
// lets the folder go.
TEST_F(ApplicationFolderLockTest, AFolderItsJudgeRefusesGetsNoPidFileAndStaysFree) {
    struct stat judged {};
    const auto refuse = [&](int folderFd) {
        ::fstat(folderFd, &judged);
        throw std::runtime_error("refused");
    };
    EXPECT_THROW(ApplicationFolderLock(folder_, refuse), std::runtime_error);
    struct stat folder {};
    ASSERT_EQ(::stat(folder_.c_str(), &folder), 0);
    EXPECT_EQ(judged.st_ino, folder.st_ino);
    EXPECT_FALSE(fs::exists(lockFile()));
    EXPECT_EQ(refusal(), "");
}

// A folder removed between its open and the pid file (empty, it went with the removal of a storage it lay in, moved
// aside by another quillon's start) is refused as one that went away, having made nothing.
TEST_F(ApplicationFolderLockTest, AFolderRemovedOnceOpenIsRefusedAsGoneAway) {
    fs::create_directories(folder_);
    std::string text;
    try {
        const ApplicationFolderLock lock(folder_, [&](int) { fs::remove(folder_); });
    } catch (const std::runtime_error& error) {
        text = error.what();
    }
    EXPECT_EQ(text, "the application folder " + folder_.string() +
                        " went away while quillon started (No such file or directory): it or a folder on its way was "
                        "moved or removed after quillon found it; nothing was changed");
    EXPECT_FALSE(fs::exists(folder_));
}

// Only quillon makes the pid file, and only as a regular file: any other entry at its name is refused at once,
// named with its kind, never opened to block the start (a FIFO's open waits for a reader, holding the lock all the
// while, so that every later start is refused "in use"); the entry stays as it was and the lock is free again.
TEST_F(ApplicationFolderLockTest, AnEntryAtThePidFilesNameThatIsNoFileIsRefusedAtOnce) {
    const auto special = [](mode_t type, dev_t device = 0) {
        return [type, device](const fs::path& at) { return ::mknod(at.c_str(), type | 0600, device) == 0; };
    };
    const struct {
        const char* name;
        std::function<bool(const fs::path& at)> make;  // false: this process may not make it
        const char* kind;
    } cases[] = {
        {"a FIFO", special(S_IFIFO), "a FIFO"},
        {"a socket", special(S_IFSOCK), "a socket"},
        {"a device", special(S_IFCHR, makedev(1, 3)), "a character device"},
        {"a folder", [](const fs::path& at) { return fs::create_directory(at); }, "a folder"},
        {"a link to a file",
         [](const fs::path& at) {
             std::ofstream(at.string() + ".target") << "x";
             fs::create_symlink(at.string() + ".target", at);
             return true;
         },
         "a symbolic link"},
    };
    fs::create_directories(folder_);
    for (const auto& c : cases) {
        if (!c.make(lockFile())) {
            std::printf("NOTE: %s is left out: this process may not make it\n", c.name);
            continue;
        }
        const fs::file_status before = fs::symlink_status(lockFile());
        auto attempt = std::async(std::launch::async, [this] { return refusal(); });
        if (attempt.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            // A reader lets the blocked open end.
            const cctool::UniqueFd reader(::open(lockFile().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
            attempt.wait();
            ADD_FAILURE() << c.name << ": the lock blocked in the pid file's open";
            fs::remove_all(lockFile());
            continue;
        }
        const std::string text = attempt.get();
        EXPECT_THAT(text, StartsWith("the pid file " + lockFile().string() + " is " + c.kind + ", not a regular file"))
            << c.name;
        EXPECT_THAT(text, EndsWith("; nothing was changed")) << c.name;
        EXPECT_EQ(fs::symlink_status(lockFile()).type(), before.type()) << c.name;
        fs::remove_all(lockFile());
        EXPECT_EQ(refusal(), "") << c.name << ": the lock was not let go";
        fs::remove(lockFile());
    }
}

// /proc/locks names a file by the device the kernel keeps for its file system, which on btrfs is not the one stat
// shows (each subvolume has a device of its own): the holder is found under either device, never a waiter, and
// never a lock on another file.
TEST(FlockHolderTest, TheHolderIsFoundUnderTheStatDeviceOrTheMountsDevice) {
    const std::string locks =
        "1: POSIX  ADVISORY  WRITE 300 00:2d:256 0 EOF\n"
        "2: FLOCK  ADVISORY  WRITE 100 00:2d:256 0 EOF\n"
        "2: -> FLOCK  ADVISORY  WRITE 200 00:31:256 0 EOF\n"
        "3: FLOCK  ADVISORY  WRITE 400 fe:01:256 0 EOF\n"
        "4: FLOCK  ADVISORY  WRITE 500 00:2d:257 0 EOF\n";
    const dev_t subvolume = makedev(0, 0x31);
    const dev_t fileSystem = makedev(0, 0x2d);
    const struct {
        const char* name;
        std::vector<dev_t> devices;
        ino_t inode;
        pid_t holder;
    } cases[] = {
        {"btrfs, stat's device alone", {subvolume}, 256, 0},
        {"btrfs, with the mount's device", {subvolume, fileSystem}, 256, 100},
        {"ext4, one device", {makedev(0xfe, 1)}, 256, 400},
        {"another file", {fileSystem}, 258, 0},
    };
    for (const auto& c : cases) {
        std::istringstream text(locks);
        const std::vector<pid_t> pids = cgictl::flockPidsOn(cgictl::heldFlocksIn(text), c.devices, c.inode);
        EXPECT_EQ(pids.empty() ? 0 : pids.front(), c.holder) << c.name;
    }
}

// The devices of an open file start with its stat device; the mount's joins it only when it differs.
TEST(FlockHolderTest, TheDevicesOfAFileStartWithItsStatDevice) {
    const quillon_test::TempDirectory folder;
    const cctool::UniqueFd fd(::open(folder.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat identity {};
    ASSERT_EQ(::fstat(fd.get(), &identity), 0);
    const std::vector<dev_t> devices = cgictl::flockDevicesOf(fd.get());
    ASSERT_FALSE(devices.empty());
    EXPECT_EQ(devices.front(), identity.st_dev);
    EXPECT_LE(devices.size(), 2u);
}

}  // namespace

// The holder of a folder is what a start or a removal must leave alone: another process's hold is found on the open
// folder (its application folder's, or a package folder it holds shared), this process's own only when asked for,
// and one released before the question is not.
TEST(FlockHolderTest, AnotherProcesssHoldIsFoundAndThisProcesssOwnOnlyWhenAskedFor) {
    const quillon_test::TempDirectory root;
    const fs::path theirs = root.path() / "theirs";
    const fs::path shared = root.path() / "shared";
    const fs::path ours = root.path() / "ours";
    const fs::path released = root.path() / "released";
    fs::create_directories(shared);
    const LockHoldingProcess holder(theirs);
    // The hold a quillon takes on the package folder it uses, which others may share.
    const LockHoldingProcess sharer([&] {
        auto fd = std::make_shared<cctool::UniqueFd>(::open(shared.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (cgictl::takeFolderHold(fd->get(), cgictl::FolderHold::Shared, "shared")) {
            throw std::runtime_error("held by another");
        }
        return std::shared_ptr<const void>(fd);
    });
    LockHoldingProcess gone(released);
    ASSERT_TRUE(holder.held() && sharer.held() && gone.held());
    ASSERT_TRUE(gone.release());
    const ApplicationFolderLock own(ours);
    const pid_t self = ::getpid();
    const struct {
        fs::path folder;
        std::optional<pid_t> others;
        std::optional<pid_t> any;
    } cases[] = {{theirs, holder.pid(), holder.pid()},
                 {shared, sharer.pid(), sharer.pid()},
                 {ours, std::nullopt, self},
                 {released, std::nullopt, std::nullopt},
                 {root.path(), std::nullopt, std::nullopt}};
    for (const auto& c : cases) {
        const cctool::UniqueFd fd(::open(c.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        const cctool::UniqueFd place(::open(c.folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        EXPECT_EQ(cgictl::folderHolderOf(fd.get(), cgictl::FolderHolders::Others), c.others) << c.folder;
        EXPECT_EQ(cgictl::folderHolderOf(fd.get(), cgictl::FolderHolders::Any), c.any) << c.folder;
        EXPECT_EQ(cgictl::folderHolderOf(place.get(), cgictl::FolderHolders::Others), c.others)
            << c.folder << ", O_PATH";
    }
}

// A quillon's start holds its application folder before its package folder: a question sees the hold at once, and
// a start under way with it until the start says it has ended; a hold taken alone never shows one.
TEST(FlockHolderTest, AStartUnderWayShowsWithItsHoldUntilItEnds) {
    const quillon_test::TempDirectory root;
    const struct {
        const char* name;
        cgictl::FolderHold hold;
        bool ended;
        bool starting;
    } cases[] = {
        {"under-way", cgictl::FolderHold::AloneStarting, false, true},
        {"ended", cgictl::FolderHold::AloneStarting, true, false},
        {"alone", cgictl::FolderHold::Alone, false, false},
    };
    for (const auto& c : cases) {
        const fs::path folder = root.path() / c.name;
        const LockHoldingProcess holder([&] {
            auto lock = std::make_shared<ApplicationFolderLock>(folder, ApplicationFolderLock::FolderVet(), c.hold);
            if (c.ended) {
                lock->endStart();
            }
            return std::shared_ptr<const void>(lock);
        });
        ASSERT_TRUE(holder.held()) << c.name;
        const cctool::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        EXPECT_EQ(cgictl::folderHolderOf(fd.get(), cgictl::FolderHolders::Others), holder.pid()) << c.name;
        EXPECT_TRUE(cgictl::folderHeldAlone(fd.get())) << c.name;
        EXPECT_EQ(cgictl::folderHolderStarting(fd.get()), c.starting) << c.name;
    }
}

// A process in another pid namespace has no pid in this one's, and the kernel leaves its flock out of this one's
// /proc/locks altogether: the folder itself still says it is held, and the holder is said not to be visible. Run the
// other way round (the question in a pid namespace of its own, the holder outside), as a quillon in a container sees
// a quillon outside it.
TEST(FlockHolderTest, AHolderOutsideThisPidNamespaceIsFoundAndSaidNotVisible) {
    const quillon_test::TempDirectory root;
    const fs::path folder = root.path() / "theirs";
    const LockHoldingProcess holder(folder);
    ASSERT_TRUE(holder.held());
    const frame_test::ChildAnswer answer = frame_test::inPidNamespaceOfItsOwn([&]() -> std::string {
        const cctool::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        struct stat identity {};
        if (!fd || ::fstat(fd.get(), &identity) != 0) {
            return "can't open the folder";
        }
        std::ifstream locks("/proc/locks");
        const std::vector<dev_t> devices = cgictl::flockDevicesOf(fd.get());
        if (!cgictl::flockPidsOn(cgictl::heldFlocksIn(locks), devices, identity.st_ino).empty()) {
            return "/proc/locks shows the holder here: the fixture shows nothing";
        }
        const std::optional<pid_t> holderSeen = cgictl::folderHolderOf(fd.get(), cgictl::FolderHolders::Others);
        if (holderSeen != std::optional<pid_t>(0)) {
            return "the holder seen: " + testing::PrintToString(holderSeen);
        }
        const std::string refused = refusalOf(folder);
        const std::string said =
            "is in use by a process not visible from here (another pid namespace; its pid file "
            "says " +
            std::to_string(holder.pid()) + ") ";
        return refused.find(said) != std::string::npos ? "" : "the lock's refusal: " + refused;
    });
    if (answer.refused) {
        GTEST_SKIP() << "this process may not make a pid namespace: " << answer.text;
    }
    EXPECT_EQ(answer.text, "");
    EXPECT_THAT(refusalOf(folder), HasSubstr("is in use by process " + std::to_string(holder.pid()) + " "));
}

// A child process that asks who holds `folder` again and again, `pause` between two questions, for the object's life.
class AskingProcess {
public:
    explicit AskingProcess(const fs::path& folder, std::chrono::microseconds pause = std::chrono::microseconds(100))
        : loop_([folder, pause, fd = -1]() mutable {
              if (fd < 0) {
                  fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
              }
              cgictl::folderHolderOf(fd, cgictl::FolderHolders::Others);
              if (pause.count() > 0) {
                  ::usleep(static_cast<useconds_t>(pause.count()));
              }
              return true;
          }) {}

    pid_t pid() const { return loop_.pid(); }

private:
    frame_test::LoopingProcess loop_;
};

// Questions hold a folder for microseconds: another process asking about a folder without pause never makes a lock
// on it fail, exclusive (the application folder's) or shared (a package folder's), and never finds it held by the
// other questions alone.
TEST(FlockHolderTest, QuestionsNeverMakeALockFailNorSeeEachOther) {
    const quillon_test::TempDirectory root;
    const fs::path folder = root.path() / "asked";
    fs::create_directories(folder);
    // A removal asks each folder it comes to once; these ask the one folder again and again.
    const AskingProcess one(folder);
    const AskingProcess other(folder);
    int refused = 0;
    int heldSeen = 0;
    for (int start = 0; start < 300; ++start) {
        try {
            const ApplicationFolderLock lock(folder);
        } catch (const std::runtime_error&) {
            ++refused;
        }
        const cctool::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        heldSeen += cgictl::folderHolderOf(fd.get(), cgictl::FolderHolders::Others) ? 1 : 0;
        heldSeen += cgictl::takeFolderHold(fd.get(), cgictl::FolderHold::Shared, "shared") ? 1 : 0;
    }
    EXPECT_EQ(refused, 0);
    EXPECT_EQ(heldSeen, 0);
}

// A question holds nothing at any moment, however long it takes: caught anywhere in its course (its process stopped,
// as a process descheduled on a loaded machine, or traced), it neither makes a lock on the folder fail, exclusive or
// shared, nor is it seen as a holder.
TEST(FlockHolderTest, AQuestionCaughtAtAnyMomentHoldsNothing) {
    const quillon_test::TempDirectory root;
    const fs::path folder = root.path() / "asked";
    fs::create_directories(folder);
    const AskingProcess asker(folder, std::chrono::microseconds(0));
    ASSERT_GT(asker.pid(), 0);
    std::vector<std::string> seen;
    for (int moment = 0; moment < 50 && seen.size() < 5; ++moment) {
        // Each moment lands elsewhere in the questions' course.
        ::usleep(static_cast<useconds_t>(200 + 37 * moment));
        ASSERT_EQ(::kill(asker.pid(), SIGSTOP), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(asker.pid(), &status, WUNTRACED), asker.pid());
        const cctool::UniqueFd asked(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (const std::optional<pid_t> holder = cgictl::folderHolderOf(asked.get(), cgictl::FolderHolders::Any)) {
            seen.push_back("moment " + std::to_string(moment) + ": held by " + std::to_string(*holder));
        }
        const std::string refusal = refusalOf(folder);
        if (!refusal.empty()) {
            seen.push_back("moment " + std::to_string(moment) + ": " + refusal);
        }
        const cctool::UniqueFd shared(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (cgictl::takeFolderHold(shared.get(), cgictl::FolderHold::Shared, "shared")) {
            seen.push_back("moment " + std::to_string(moment) + ": the shared hold was refused");
        }
        ASSERT_EQ(::kill(asker.pid(), SIGCONT), 0);
    }
    EXPECT_THAT(seen, testing::IsEmpty());
}
