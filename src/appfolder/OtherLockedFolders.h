#pragma once
// The folders other running processes hold locked, as every running quillon holds its application folder
// (ApplicationFolderLock.h) and the package folder it uses: a start whose folders lie in one of them, or hold one,
// would move aside and remove another quillon's sessions or packages, or have its own removed by it.

#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "appfolder/DataFolders.h"
#include "appfolder/FlockHolder.h"

namespace cgictl {

// A folder another process holds locked, and that process.
struct LockedFolder {
    pid_t pid = 0;                 // 0: the holder is not visible from here (another pid namespace)
    std::filesystem::path folder;  // as the kernel names it
    bool starting = false;         // held alone by a start still taking its other holds (FlockHolder.h)
};

// A folder as the kernel knows it: its device and inode.
using FolderKey = std::pair<dev_t, ino_t>;

// The folders other processes hold locked. holderOf and enclosing ask each folder itself when they are called
// (FlockHolder.h), so they see a holder in any pid namespace, and hold nothing while they ask; inside is the look
// taken when the object was made, and sees only holders visible from here. Thread-safe once made.
class OtherLockedFolders {
public:
    // Reads /proc/locks once and, to know where the locked folders lie, the open files (/proc/<pid>/fd) of each
    // process that holds a flock, looking at the folders among them that it locks: a few dozen system calls for
    // a few flocks, whatever the folders hold. A process whose open files this one may not read (another user's,
    // when this one is not root), or that /proc/locks does not show (another pid namespace's), is seen only by the
    // folder it locks (holderOf, enclosing), never below a folder of this one's (inside). Never throws.
    OtherLockedFolders();

    // The folder another process holds locked that the open folder `fd` is; none when no other process locks it.
    // A hold of `fd`'s own open file is not counted (FlockHolder.h), here and in enclosing.
    std::optional<LockedFolder> holderOf(int fd) const;
    // The folder another process holds locked that the open folder `fd` lies in, looked for through ".." up to the
    // root; `fd` itself too when `withItself`.
    std::optional<LockedFolder> enclosing(int fd, bool withItself) const;
    // A folder another process held locked when the object was made that lies strictly below the folder `folder`
    // (its stat), but those `spared`. A locked folder that was removed (its holder keeps it open: the kernel names
    // it "<path> (deleted)") lies below none; one moved lies below the folders of its new place.
    std::optional<LockedFolder> inside(const struct stat& folder, const std::vector<FolderKey>& spared = {}) const;

private:
    void lookAtOpenFolders(pid_t pid, const std::vector<HeldFlock>& flocks);

    // A locked folder whose place is known, with the device and inode of each folder above it.
    struct Placed {
        LockedFolder locked;
        dev_t device = 0;
        ino_t inode = 0;
        std::vector<FolderKey> above;
    };

    std::vector<Placed> placed_;
};

// Refuses a start whose folders nest with a folder another process holds locked: ApplicationFolder lies in one (or,
// when it does not exist yet, its nearest existing folder is or lies in one), SessionFolder or a folder between
// ApplicationFolder and it is one, ApplicationFolder or a PublishedPackageFolder outside it holds one (but the
// PublishedPackageFolder, which other quillons may share), or PublishedPackageFolder lies in one and is not itself
// held (the package folder of a running quillon, such as the default one a second instance shares, is; one that lies
// in the application folder of a quillon still starting is not judged until that start has taken its holds, as the
// start holds its package folder before it ends: the look each start takes once it holds its own judges it). Raises
// std::runtime_error naming the setting, its folder, the other folder and its holder's pid (or that the holder is
// not visible from here), ending in "; nothing was changed". ApplicationFolder itself locked by another is left to
// the lock's own refusal, and PublishedPackageFolder itself to the owner's hold on it. Looks at the folders'
// resolved paths (DataFolders.h); changes nothing.
void refuseNestedFolders(const OtherLockedFolders& others, const DataFolders& folders);

// The same for the folder `applicationFd` the lock holds, whatever its path names now: no folder above it, and none
// below it but the package folder, is locked by another process.
void refuseNestedLockedFolder(const OtherLockedFolders& others, const DataFolders& folders, int applicationFd);

}  // namespace cgictl
