#include "appfolder/TreeRemoval.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "FolderTree.h"
#include "LockHoldingProcess.h"
#include "MountNamespace.h"
#include "cctool/UniqueFd.h"
#include "tests/support/TempDirectory.h"

namespace {

namespace fs = std::filesystem;
using cctool::UniqueFd;
using cgictl::removeTreeUntil;
using cgictl::TreeRemoval;
using frame_test::ChildAnswer;
using frame_test::inMountNamespaceOfItsOwn;
using frame_test::mountOrThrow;
using frame_test::plantFile;
using frame_test::plantStorage;

const auto neverStop = [] { return false; };

// What a removal did and what is left under `root`, as one text a test compares whole.
std::string summary(const TreeRemoval& removal, const fs::path& root) {
    std::string text = removal.stopped ? "stopped\n" : "";
    text += "left " + std::to_string(removal.left) + "\n";
    if (removal.heldByOthers != 0) {
        text += "held by others " + std::to_string(removal.heldByOthers) + "\n";
    }
    if (!removal.firstFailure.empty()) {
        text +=
            "first " + removal.firstFailedEntry.lexically_relative(root).string() + ": " + removal.firstFailure + "\n";
    }
    for (const std::string& path : frame_test::treeListing(root)) {
        text += path + "\n";
    }
    return text;
}

// How a removal is asked for: the tree at a path, the entry of a folder, some entries of a folder, or all of a
// folder's contents. Each but the first stays on the mount of the folder that holds what it removes.
enum class Way { Path, Name, Entries, Contents };

const char* nameOf(Way way) {
    switch (way) {
        case Way::Path:
            return "by path";
        case Way::Name:
            return "as an entry of its parent";
        case Way::Entries:
            return "as entries of the storage";
        case Way::Contents:
            return "as the storage's contents";
    }
    return "";
}

// The removal of `storage` (Path, Name) or of what it holds (Entries, Contents).
TreeRemoval removeStorage(Way way, const fs::path& storage) {
    const auto open = [](const fs::path& folder) {
        return UniqueFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    };
    switch (way) {
        case Way::Path:
            return removeTreeUntil(storage, neverStop);
        case Way::Name:
            return removeTreeUntil(open(storage.parent_path()).get(), storage.filename().string(), storage, neverStop);
        case Way::Entries: {
            std::vector<std::string> names;
            for (const fs::directory_entry& entry : fs::directory_iterator(storage)) {
                names.push_back(entry.path().filename().string());
            }
            return cgictl::removeEntriesUntil(open(storage).get(), names, storage, neverStop);
        }
        case Way::Contents:
            return cgictl::removeContentsUntil(open(storage).get(), storage, {}, neverStop);
    }
    return {};
}

class TreeRemovalTest : public ::testing::Test {
protected:
    static std::size_t entriesUnder(const fs::path& folder) {
        std::size_t count = 0;
        for (auto entry = fs::recursive_directory_iterator(folder); entry != fs::recursive_directory_iterator();
             ++entry) {
            ++count;
        }
        return count;
    }

    quillon_test::TempDirectory root_;
    const fs::path storage_ = root_.path() / "SidStorage";
};

// A stop comes between two entries; what is left goes at the next removal.
TEST_F(TreeRemovalTest, RemovalStopsBetweenEntriesAndTheRestGoesNextTime) {
    plantStorage(storage_, 20);
    const std::size_t before = entriesUnder(storage_);
    int looks = 0;
    const TreeRemoval stopped = removeTreeUntil(storage_, [&] { return ++looks > 10; });
    EXPECT_TRUE(stopped.stopped);
    EXPECT_FALSE(stopped.removed());
    ASSERT_TRUE(fs::exists(storage_));
    const std::size_t left = entriesUnder(storage_);
    EXPECT_LT(left, before);
    EXPECT_GT(left, before - 10);

    EXPECT_TRUE(removeTreeUntil(storage_, neverStop).removed());
    EXPECT_FALSE(fs::exists(storage_));
}

TEST_F(TreeRemovalTest, RemovalTakesSymbolicLinksAwayWithoutFollowingThem) {
    plantFile(root_.path() / "elsewhere" / "keep");
    fs::create_directories(storage_ / "ABCDEF");
    fs::create_directory_symlink(root_.path() / "elsewhere", storage_ / "ABCDEF" / "folder-link");
    fs::create_symlink(root_.path() / "elsewhere" / "keep", storage_ / "ABCDEF" / "file-link");
    fs::create_directory_symlink(root_.path() / "elsewhere", root_.path() / "top-link");
    for (const fs::path& entry : {storage_, root_.path() / "top-link"}) {
        EXPECT_TRUE(removeTreeUntil(entry, neverStop).removed()) << entry;
        EXPECT_FALSE(fs::exists(fs::symlink_status(entry))) << entry;
    }
    EXPECT_EQ(frame_test::treeListing(root_.path()), (std::set<std::string>{"elsewhere", "elsewhere/keep"}));
}

// One entry that cannot be removed (here an immutable file; a folder of another owner does the same when not run
// as root) no longer stops every later removal at the same place: its siblings go, and the result says what stayed.
TEST_F(TreeRemovalTest, AnEntryThatCannotBeRemovedIsPassedOver) {
    plantStorage(storage_, 200);
    const fs::path stuck = storage_ / "57" / "inner" / "chart.png";
    const frame_test::ImmutableFile immutable(stuck);
    if (!immutable.held()) {
        GTEST_SKIP() << "the file system refuses the immutable attribute";
    }
    const TreeRemoval removal = removeTreeUntil(storage_, neverStop);
    EXPECT_FALSE(removal.stopped);
    EXPECT_EQ(removal.left, 4u);  // the file and the three folders it keeps
    EXPECT_EQ(removal.firstFailedEntry, stuck);
    EXPECT_EQ(removal.firstFailure, "Operation not permitted");
    EXPECT_EQ(frame_test::treeListing(storage_), (std::set<std::string>{"57", "57/inner", "57/inner/chart.png"}));
}

// A folder holds more names than one read takes: each read starts again from the folder's start, passes over what
// stayed and takes the rest, even when a whole read's worth stayed.
TEST_F(TreeRemovalTest, AHugeFolderGoesPastWhatStaysInIt) {
    constexpr int kStuck = 1100;  // more than one read's 1,024 names, all of which stay
    for (int i = 0; i < 2600; ++i) {
        plantFile(storage_ / "big" / std::to_string(i));
    }
    const fs::path stuck = storage_ / "stuck";
    plantStorage(stuck, kStuck);
    // Nothing leaves an immutable folder, but what is in its folders does.
    const frame_test::ImmutableFile immutable(stuck);
    if (!immutable.held()) {
        GTEST_SKIP() << "the file system refuses the immutable attribute";
    }
    int looks = 0;
    // A walk that read the same names again would go round for ever: a stop ends it.
    const TreeRemoval removal = removeTreeUntil(storage_, [&] { return ++looks > 100000; });
    EXPECT_FALSE(removal.stopped) << "the walk went round in circles";
    EXPECT_EQ(removal.left, kStuck + 2u);  // each session folder, the immutable folder and the top
    EXPECT_EQ(removal.firstFailedEntry.parent_path(), stuck);
    EXPECT_EQ(removal.firstFailure, "Operation not permitted");
    std::set<std::string> emptied = {"stuck"};
    for (int i = 0; i < kStuck; ++i) {
        emptied.insert("stuck/" + std::to_string(i));
    }
    EXPECT_EQ(frame_test::treeListing(storage_), emptied);
}

// The folder being walked is moved out of the tree (a restore that swaps folders): its way up then leads
// elsewhere, and the walk ends there, removing nothing that the way up reaches. Its siblings stay with the rest.
TEST_F(TreeRemovalTest, AFolderMovedAwayDuringTheRemovalEndsItThere) {
    const fs::path outside = root_.path() / "outside";
    const struct {
        const char* under;  // where the two folders lie in the tree
        std::uint64_t left;
    } cases[] = {{"", 2}, {"a", 3}};
    for (const auto& c : cases) {
        const fs::path parent = storage_ / c.under;
        // The same names beside the moved folder's new place: a walk that went up there would take them.
        for (const char* name : {"b", "c"}) {
            plantFile(outside / name / "keep");
            for (int i = 0; i < 5; ++i) {
                plantFile(parent / name / ("f" + std::to_string(i)));
            }
        }
        std::string moved;
        const TreeRemoval removal = removeTreeUntil(storage_, [&] {
            for (const char* name : {"b", "c"}) {
                if (moved.empty() && fs::exists(parent / name) && entriesUnder(parent / name) < 5) {
                    moved = name;  // the walk is in there now
                    fs::rename(parent / name, outside / "moved");
                }
            }
            return false;
        });
        ASSERT_FALSE(moved.empty()) << c.under;
        const std::string sibling = moved == "b" ? "c" : "b";
        const std::string inTree = (fs::path("SidStorage") / c.under).lexically_normal().string();
        const std::string prefix = inTree.back() == '/' ? inTree : inTree + "/";
        std::string expected = "left " + std::to_string(c.left) + "\nfirst " + prefix + moved +
                               ": the folder was moved away during the removal\n";
        std::set<std::string> listing = {"outside",        "outside/b",     "outside/b/keep", "outside/c",
                                         "outside/c/keep", "outside/moved", "SidStorage",     prefix + sibling};
        if (*c.under != '\0') {
            listing.insert("SidStorage/a");
        }
        for (int i = 0; i < 5; ++i) {
            listing.insert(prefix + sibling + "/f" + std::to_string(i));
        }
        for (const std::string& path : listing) {
            expected += path + "\n";
        }
        EXPECT_EQ(summary(removal, root_.path()), expected) << c.under;
        fs::remove_all(outside);
        fs::remove_all(storage_);
    }
}

// What is mounted inside the tree is no part of it, as with rm --one-file-system: such a folder stays whole, is
// counted as left and named as the first failure; the rest goes. A removal by path stays on the top's own mount;
// any other stays on the mount of the folder holding what it removes, so an entry that is itself a mount point (a
// storage's session folder, a stale storage's aside name) is passed over whole too.
TEST_F(TreeRemovalTest, AMountInsideTheTreeIsPassedOver) {
    const std::string passedOver =
        "left 3\nfirst SidStorage/S1/mnt: it lies on another mount or file system\n"
        "SidStorage\nSidStorage/S1\nSidStorage/S1/mnt\nSidStorage/S1/mnt/keep\n"
        "elsewhere\nelsewhere/keep\n";
    const std::string entryPassedOver =
        "left 1\nfirst SidStorage/S1: it lies on another mount or file system\n"
        "SidStorage\nSidStorage/S1\nSidStorage/S1/keep\nelsewhere\nelsewhere/keep\n";
    const struct {
        const char* name;
        const char* mountedAt;
        const char* type;  // none for a bind mount of `elsewhere`, a folder of the same disk
        std::vector<const char*> plantedAfter;
        std::string expected;
        std::vector<Way> ways = {Way::Path};
    } cases[] = {
        {"a tmpfs in a session folder",
         "SidStorage/S1/mnt",
         "tmpfs",
         {"SidStorage/S1/mnt/keep"},
         passedOver,
         {Way::Path, Way::Name}},
        {"a bind mount in a session folder", "SidStorage/S1/mnt", nullptr, {}, passedOver, {Way::Path, Way::Name}},
        {"the top a mount point of its own",
         "SidStorage",
         "tmpfs",
         {"SidStorage/S3/report.xml", "SidStorage/S3/inner/chart.png"},
         "left 1\nfirst SidStorage: Device or resource busy\nSidStorage\nelsewhere\nelsewhere/keep\n"},
        {"a tmpfs at a session folder",
         "SidStorage/S1",
         "tmpfs",
         {"SidStorage/S1/keep"},
         entryPassedOver,
         {Way::Entries, Way::Contents}},
        {"a bind mount at a session folder",
         "SidStorage/S1",
         nullptr,
         {},
         entryPassedOver,
         {Way::Entries, Way::Contents}},
        {"a tmpfs at the top, an entry of its parent",
         "SidStorage",
         "tmpfs",
         {"SidStorage/S3/report.xml"},
         "left 1\nfirst SidStorage: it lies on another mount or file system\n"
         "SidStorage\nSidStorage/S3\nSidStorage/S3/report.xml\nelsewhere\nelsewhere/keep\n",
         {Way::Name}},
    };
    for (const auto& c : cases) {
        for (const Way way : c.ways) {
            plantFile(root_.path() / "elsewhere" / "keep");
            plantStorage(storage_, 2);
            plantFile(storage_ / "S1" / "report.xml");
            fs::create_directories(storage_ / "S1" / "mnt");
            const ChildAnswer answer = inMountNamespaceOfItsOwn([&] {
                if (c.type != nullptr) {
                    mountOrThrow("quillon-test", root_.path() / c.mountedAt, c.type, 0);
                } else {
                    mountOrThrow((root_.path() / "elsewhere").c_str(), root_.path() / c.mountedAt, nullptr, MS_BIND);
                }
                for (const char* file : c.plantedAfter) {
                    plantFile(root_.path() / file);
                }
                return summary(removeStorage(way, storage_), root_.path());
            });
            if (answer.refused) {
                GTEST_SKIP() << "this process may not mount: " << answer.text;
            }
            EXPECT_EQ(answer.text, c.expected) << c.name << ", " << nameOf(way);
            fs::remove_all(storage_);
        }
    }
}

// A folder that another process holds locked (another quillon's application folder, where a second quillon's
// ApplicationFolder lies in the first one's storage) is neither entered nor removed, whichever way the removal
// is asked for, at whatever depth, and from whatever pid namespace: run in a pid namespace of its own (a quillon in a
// container, whose /proc/locks leaves the holder outside out), the removal still passes the folder over, and says its
// holder is not visible from there. It stays whole, and so do the folders that hold it.
TEST_F(TreeRemovalTest, AFolderAnotherProcessHoldsLockedStaysWhole) {
    const struct {
        const char* name;
        const char* locked;  // under the storage
        std::uint64_t left;  // the locked folder and those that hold it, by path
    } cases[] = {
        {"a session folder's", "S1/app", 3},
        {"deeper", "S1/inner/app", 4},
        {"a session folder itself", "S1", 2},
    };
    for (const bool ownPidNamespace : {false, true}) {
        for (const auto& c : cases) {
            for (const Way way : {Way::Path, Way::Name, Way::Entries, Way::Contents}) {
                const std::string named = std::string(c.name) + ", " + nameOf(way) +
                                          (ownPidNamespace ? ", from a pid namespace of its own" : "");
                const bool entries = way == Way::Entries || way == Way::Contents;  // the storage itself: uncounted
                plantStorage(storage_, 3);
                const fs::path app = storage_ / c.locked;
                plantFile(app / "SidStorage" / "LIVE" / "file");
                plantFile(app / "fastcgi-cert.pem");
                const frame_test::LockHoldingProcess other(app);
                ASSERT_TRUE(other.held()) << named;
                const std::set<std::string> before = frame_test::treeListing(app);

                const auto removal = [&] { return summary(removeStorage(way, storage_), root_.path()); };
                std::string summed;
                if (ownPidNamespace) {
                    const ChildAnswer answer = frame_test::inPidNamespaceOfItsOwn(removal);
                    if (answer.refused) {
                        GTEST_SKIP() << "this process may not make a pid namespace: " << answer.text;
                    }
                    summed = answer.text;
                } else {
                    summed = removal();
                }
                const std::string expected = "left " + std::to_string(c.left - (entries ? 1 : 0)) +
                                             "\nheld by others 1\nfirst SidStorage/" + c.locked +
                                             ": another process holds it locked (" +
                                             (ownPidNamespace ? "not visible from here: another pid namespace"
                                                              : "pid " + std::to_string(other.pid())) +
                                             ")\n";
                EXPECT_EQ(summed.substr(0, expected.size()), expected) << named;
                EXPECT_EQ(frame_test::treeListing(app), before) << named;
                EXPECT_FALSE(fs::exists(storage_ / "0")) << named;
                fs::remove_all(storage_);
            }
        }
    }
}

// The folder whose entries are removed, or the entry named, held locked by another process: nothing is removed.
TEST_F(TreeRemovalTest, AStorageAnotherProcessHoldsLockedIsNotEntered) {
    for (const Way way : {Way::Path, Way::Name, Way::Contents}) {
        plantStorage(storage_, 3);
        const frame_test::LockHoldingProcess other(storage_);
        ASSERT_TRUE(other.held());
        const std::set<std::string> before = frame_test::treeListing(storage_);
        const TreeRemoval removal = removeStorage(way, storage_);
        EXPECT_EQ(removal.left, 1u) << nameOf(way);
        EXPECT_EQ(removal.heldByOthers, 1u) << nameOf(way);
        EXPECT_EQ(removal.firstFailedEntry, storage_) << nameOf(way);
        EXPECT_EQ(frame_test::treeListing(storage_), before) << nameOf(way);
        fs::remove_all(storage_);
    }
}

// A tree deeper than a path can name goes whole, and the walk holds a few descriptors whatever the depth.
TEST_F(TreeRemovalTest, ADeepTreeGoesWithAFewDescriptors) {
    constexpr int kDepth = 2500;  // "d/" 2,500 times: longer than any path the kernel takes
    fs::create_directories(storage_);
    {
        UniqueFd folder(::open(storage_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        for (int depth = 0; depth < kDepth && folder; ++depth) {
            ASSERT_EQ(::mkdirat(folder.get(), "d", 0700), 0) << depth;
            ASSERT_EQ(::close(::openat(folder.get(), "f", O_WRONLY | O_CREAT | O_CLOEXEC, 0600)), 0);
            folder.reset(::openat(folder.get(), "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        }
        ASSERT_TRUE(folder);
    }
    const auto openDescriptors = [] {
        std::size_t count = 0;
        for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) {
            ++count;
        }
        return count;
    };
    const std::size_t before = openDescriptors();
    std::size_t most = before;
    int looks = 0;
    const TreeRemoval removal = removeTreeUntil(storage_, [&] {
        // A walk that held a descriptor per level would hold hundreds at any of these looks.
        if (++looks % 100 == 0) {
            most = std::max(most, openDescriptors());
        }
        return false;
    });
    EXPECT_TRUE(removal.removed()) << removal.firstFailedEntry << ": " << removal.firstFailure;
    EXPECT_FALSE(fs::exists(storage_));
    EXPECT_LE(most, before + 3);
}

}  // namespace
