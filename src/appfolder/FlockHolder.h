#pragma once
// Who holds a folder, as a running quillon holds its application folder and the package folder it uses: the one place
// that answers it. A hold is a flock on a descriptor of the folder, which keeps a second holder out, and on that
// descriptor a mark that tells anyone who asks: a read lock of the open file (fcntl F_OFD_SETLK) on one byte of the
// folder, byte 0 for a hold alone and byte 1 for a shared one (byte 2 while a start that holds a folder alone takes
// its other holds), and byte 3 of each folder above it (markFoldersAbove), so that a folder that holds a held one shows
// it too. A question tests the marks (F_OFD_GETLK), which takes
// nothing: however long it takes, it never makes a hold fail and is never seen as one, and the kernel answers it
// whatever pid namespace the holder is in. Flocks and these locks never meet on Linux. A flock without a mark is no
// hold of quillon's: no question sees it. /proc/locks only names the holder (by its flock: a mark shows no pid), and it
// leaves out altogether a holder that has no pid in the pid namespace of the /proc it is read through (it never shows
// such a holder as pid 0).

#include <sys/types.h>

#include <istream>
#include <optional>
#include <string>
#include <vector>

#include "cctool/UniqueFd.h"

namespace cgictl {

// Whose hold counts.
enum class FolderHolders {
    Any,    // this process's own too
    Others  // another process's only: a hold of this process's (on another open file) counts as none
};

// The holder of a hold on the open folder `fd`: none when no other open file marks it (or, for Others, only this
// process does); else the holder's pid as /proc/locks shows it, another process's before this one's, and 0 when the
// folder is held but /proc/locks shows no holder of it (a process in another pid namespace, not visible from here).
// `fd` may be opened for reading or O_PATH (it is reopened then); a mark of `fd`'s own open file is not counted. A
// hold counts from its mark, which follows its flock: a holder between the two is not seen yet. Where the folder
// cannot be asked (it cannot be opened for reading), /proc/locks alone answers, and a holder not visible from here is
// not seen. One system call for a folder no one holds. Never throws.
std::optional<pid_t> folderHolderOf(int fd, FolderHolders holders);

// Whether another open file holds the open folder `fd`, by the folder's marks alone, whatever pid namespace its holder
// is in: a hold of this process's on another open file counts too. Reads /proc/locks only where the folder cannot be
// asked (folderHolderOf, Others). One system call for a folder no one holds. Never throws.
bool folderHeld(int fd);

// Whether another open file holds the open folder `fd` alone, as a quillon holds its application folder; a shared
// hold, as quillons hold the package folder they use, is not. Asked as folderHolderOf asks; false where the folder
// cannot be asked.
bool folderHeldAlone(int fd);

// How a hold keeps a folder.
enum class FolderHold {
    Alone,  // an exclusive flock, as a quillon holds its application folder
    // The same, taken by a start with more holds to take after it (a quillon's start, its package folder's): until
    // endFolderStart, a question sees the folder held alone by a start under way (folderHolderStarting), whose later
    // holds are not to be judged yet. Its mark of that, on byte 2, comes before the hold's own and goes after the
    // start's other holds are taken, so a question that sees the hold and then no start under way sees them too.
    AloneStarting,
    Shared  // a shared flock, as quillons hold the package folder they use: several may hold it
};

// Takes the hold `hold` on the open folder `fd` (opened for reading) for the life of `fd`'s open file, without waiting
// for a holder: its flock, then its mark, so that a mark is only ever seen while its flock keeps the folder. Returns
// none once held; else the holder that keeps the folder, named from the flock that refused this one (a flock without a
// mark too) as folderHolderOf names one: a holder that let go before /proc/locks was read is tried again, a few times.
// Raises std::system_error with `what` on any other failure, holding nothing: a folder that takes a flock but no mark
// (a file system without such locks) is refused as one that cannot be locked, since a hold no question sees would leave
// the folder to other quillons' starts and removals.
std::optional<pid_t> takeFolderHold(int fd, FolderHold hold, const std::string& what);

// Whether the hold alone on the open folder `fd` is a start's still under way (FolderHold::AloneStarting, not yet
// ended): ask it after folderHolderOf found the hold. Asked as folderHolderOf asks; false where the folder cannot be
// asked, or no start holds it so.
bool folderHolderStarting(int fd);

// Ends the start under way that the hold on the open folder `fd` shows (FolderHold::AloneStarting), once the holder
// holds all it takes: from then on it is a hold alone. Raises std::system_error with `what` when the mark cannot be
// dropped.
void endFolderStart(int fd, const std::string& what);

// Marks each folder above the open folder `fd`, up to the root (through ".."), as one below which a folder is held:
// a read lock of the open file on byte 3 of each. Returns the folders marked, open: the marks last as long as they
// do. A folder above that this process's user may not read is passed unmarked. Never throws.
std::vector<cctool::UniqueFd> markFoldersAbove(int fd);

// Whether another open file marks the open folder `fd` as one below which a folder is held (markFoldersAbove),
// whatever pid namespace its holder is in; false where the folder cannot be asked.
bool folderHoldsHeldBelow(int fd);

// How a refusal names the holder `pid` that folderHolderOf or takeFolderHold gave: "process <pid> (<its command
// name>)", or "a process not visible from here (another pid namespace)" for 0.
std::string folderHolderName(pid_t pid);

// One flock held (not waited for), as a line of /proc/locks shows it.
struct HeldFlock {
    pid_t pid = 0;
    dev_t device = 0;
    ino_t inode = 0;
};

// The FLOCK lines of `procLocks` (the text of /proc/locks: "3: FLOCK  ADVISORY  WRITE 1234 fe:00:10952812 0 EOF",
// major and minor in hex, the inode in decimal) that hold a lock; waiters' lines ("3: -> FLOCK ...") are left out.
std::vector<HeldFlock> heldFlocksIn(std::istream& procLocks);

// The pids of `flocks` on the file of inode `inode` whose device is one of `devices`, in their order.
std::vector<pid_t> flockPidsOn(const std::vector<HeldFlock>& flocks, const std::vector<dev_t>& devices, ino_t inode);

// The devices under which the kernel may show a flock on the open file `fd`: its stat device, and the device of
// its mount (/proc/self/mountinfo, through the mount id in /proc/self/fdinfo) when that differs. They differ on
// btrfs, where stat shows a subvolume's own device and /proc/locks the file system's. Never throws; what cannot
// be read is left out.
std::vector<dev_t> flockDevicesOf(int fd);

}  // namespace cgictl
