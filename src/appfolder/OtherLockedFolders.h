#pragma once
// The folders other running processes hold locked, as every running quillon holds its application folder
// (ApplicationFolderLock.h) and the package folder it uses: a start whose folders lie in one of them, or hold one,
// would move aside and remove another quillon's sessions or packages, or have its own removed by it.

#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "appfolder/DataFolders.h"
#include "appfolder/FlockHolder.h"
#include "cctool/UniqueFd.h"

namespace cgictl {

// A folder another process holds locked, and that process.
struct LockedFolder {
    std::filesystem::path folder;  // as the kernel names it
    bool starting = false;         // held alone by a start still taking its other holds (FlockHolder.h)
    // The holder, where the look that found the folder knew it; else asked of the folder when a refusal names it, so
    // that a look that finds a folder free, or held as it may be, never reads /proc/locks.
    std::optional<pid_t> pid;
    std::shared_ptr<const cctool::UniqueFd> open;  // the folder, to ask its holder by
};

// How a refusal names the holder of `locked` (FlockHolder.h: folderHolderName).
std::string holderNameOf(const LockedFolder& locked);

// A folder as the kernel knows it: its device and inode.
using FolderKey = std::pair<dev_t, ino_t>;

// The folders other processes hold locked, as far as a start with `folders` can meet them. holderOf and enclosing
// ask each folder's marks when they are called (FlockHolder.h: folderHeld), and inside follows the marks of the
// folders above a held one down to it, so they see a holder in any pid namespace and hold nothing while they ask;
// inside also looks at the folders that the holders visible from here held locked with a flock alone (a program's,
// not quillon's) when the object was made, where they lie when it is called. Thread-safe once made.
class OtherLockedFolders {
public:
    // `ownFd`: the folder this process holds alone (its application folder, once locked), whose hold is no other's;
    // `ownPackagesFd`: the package folder this process holds shared, asked through that descriptor so that only the
    // others' holds count; -1 for none. Reads /proc/locks once and, to know where the flocks without a quillon's mark
    // lie, the open files (/proc/<pid>/fd) of each process that holds one on a file system the folders' ways lie on
    // (the device of ApplicationFolder and of a PublishedPackageFolder outside it, or of their nearest existing
    // folders, and of the mounts below them), looking at the folders among them that it locks; a flock that `earlier`
    // (an earlier look of the same start) looked at, and that is still held, is taken from it. A process whose open
    // files this one may not read (another user's, when this one is not root), or that /proc/locks does not show
    // (another pid namespace's), is seen only by the marks. Never throws.
    explicit OtherLockedFolders(const DataFolders& folders, int ownFd = -1, int ownPackagesFd = -1,
                                const OtherLockedFolders* earlier = nullptr);

    // The folder another process holds locked that the open folder `fd` is; none when no other process locks it, or
    // its holder lets go while it is asked.
    // A hold of `fd`'s own open file, or of the folder this process holds alone, is not counted (FlockHolder.h), here
    // and in enclosing.
    std::optional<LockedFolder> holderOf(int fd) const;
    // The folder another process holds locked that the open folder `fd` lies in, looked for through ".." up to the
    // root; `fd` itself too when `withItself`.
    std::optional<LockedFolder> enclosing(int fd, bool withItself) const;
    // A folder another process holds locked that lies strictly below the open folder `fd`, but the one the path
    // `spared` names once that folder is found held (its hold; what lies below it still counts): found through the
    // marks of the folders above it, from `fd` down, or, for one the object found among its holder's open files,
    // through ".." from it when called. A locked folder removed since (its holder keeps it open) lies below none; one
    // moved since counts where it lies now, if it lay below `fd` when the object was made.
    std::optional<LockedFolder> inside(int fd, const std::filesystem::path& spared = {}) const;

private:
    void lookAtOpenFolders(pid_t pid, const std::vector<HeldFlock>& flocks);
    // Takes what `earlier` found of `flock` when it looked at it; false when it did not.
    bool takenFrom(const OtherLockedFolders& earlier, const HeldFlock& flock);
    // The folder `fd` asks through: the package folder this process holds is asked through its own hold.
    int asked(int fd) const;
    // The first held folder below `fd`, but the one `spared` names, found by the marks (FlockHolder.h:
    // markFoldersAbove).
    std::optional<LockedFolder> markedBelow(int fd, const std::filesystem::path& spared) const;

    // A locked folder found among its holder's open files, held open.
    struct Placed {
        pid_t pid = 0;
        std::shared_ptr<const cctool::UniqueFd> open;
        FolderKey key;
        FolderKey flock;   // as /proc/locks shows it
        std::string path;  // as the kernel named it then
    };
    // A flock looked for among its holder's open files: its holder, device and inode as /proc/locks shows them.
    using Examined = std::tuple<pid_t, dev_t, ino_t>;

    std::vector<dev_t> devices_;  // those the start's folders' ways lie on
    std::optional<FolderKey> own_;
    std::optional<FolderKey> ownPackages_;
    int ownPackagesFd_ = -1;
    std::vector<Placed> placed_;
    std::set<Examined> examined_;
};

// How long a look waits for a start under way (FlockHolder.h) to end before it judges a package folder that lies in
// that start's application folder: a start takes well under a second, and many on a loaded machine.
inline constexpr std::chrono::seconds kStartUnderWayWait{30};

// Refuses a start whose folders nest with a folder another process holds locked: ApplicationFolder lies in one (or,
// when it does not exist yet, its nearest existing folder is or lies in one), SessionFolder or a folder between
// ApplicationFolder and it is one, ApplicationFolder or a PublishedPackageFolder outside it holds one (but the
// PublishedPackageFolder, which other quillons may share), or PublishedPackageFolder lies in one and is not itself
// held (the package folder of a running quillon, such as the default one a second instance shares, is). One that
// lies in the application folder of a quillon still starting is judged once that start has ended, since the start
// holds its package folder before it ends: the look waits for it up to kStartUnderWayWait, and is refused saying so
// past that. Raises
// std::runtime_error naming the setting, its folder, the other folder and its holder's pid (or that the holder is
// not visible from here), ending in "; nothing was changed". ApplicationFolder itself locked by another is left to
// the lock's own refusal, and PublishedPackageFolder itself to the owner's hold on it. Looks at the folders'
// resolved paths (DataFolders.h); changes nothing.
void refuseNestedFolders(const OtherLockedFolders& others, const DataFolders& folders);

// The same for the folder `applicationFd` the lock holds, whatever its path names now: no folder above it, and none
// below it but the package folder, is locked by another process.
void refuseNestedLockedFolder(const OtherLockedFolders& others, const DataFolders& folders, int applicationFd);

}  // namespace cgictl
