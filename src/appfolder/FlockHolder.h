#pragma once
// Who holds a flock, as the kernel shows it in /proc/locks.

#include <sys/types.h>

#include <sys/stat.h>

#include <istream>
#include <optional>
#include <vector>

namespace cgictl {

// The pid on the first FLOCK line of `procLocks` (the text of /proc/locks: "3: FLOCK  ADVISORY  WRITE 1234
// fe:00:10952812 0 EOF", major and minor in hex, the inode in decimal) whose inode is `inode` and whose device is
// one of `devices`; a waiter's line ("3: -> FLOCK ...") is never taken. 0 when no line matches, or the holder is
// not visible from here (the kernel shows 0).
pid_t flockHolderIn(std::istream& procLocks, const std::vector<dev_t>& devices, ino_t inode);

// The devices under which the kernel may show a flock on the open file `fd`: its stat device, and the device of
// its mount (/proc/self/mountinfo, through the mount id in /proc/self/fdinfo) when that differs. They differ on
// btrfs, where stat shows a subvolume's own device and /proc/locks the file system's. Never throws; what cannot
// be read is left out.
std::vector<dev_t> flockDevicesOf(int fd);

// The pid of the process whose flock is on the open file `fd`, as /proc/locks shows it; 0 when none is shown.
pid_t flockHolderOf(int fd);

// One flock held (not waited for), as a line of /proc/locks shows it.
struct HeldFlock {
    pid_t pid = 0;  // 0: the holder is not visible from here
    dev_t device = 0;
    ino_t inode = 0;
};

// The FLOCK lines of `procLocks` that hold a lock; waiters' lines are left out.
std::vector<HeldFlock> heldFlocksIn(std::istream& procLocks);

// The files that processes other than this one held a flock on when the object was made: every running quillon's
// application folder among them (ApplicationFolderLock.h), so that no removal or start of this one touches another's.
// A lock taken later is not seen; the look is one read of /proc/locks. Thread-safe once made.
class FlocksOfOthers {
public:
    // Reads /proc/locks; holds nothing when it cannot (never throws).
    FlocksOfOthers();
    // From the text of /proc/locks, as the process `self` reads it.
    FlocksOfOthers(std::istream& procLocks, pid_t self);

    // The pid of another process that holds a flock on the open file `fd` (0 when that process is not visible from
    // here), or none. `identity` is the file's fstat. Costs a compare per flock held by others, and a look at the
    // file's mount only when its inode is among them.
    std::optional<pid_t> holderOf(int fd, const struct stat& identity) const;

private:
    std::vector<HeldFlock> flocks_;
};

}  // namespace cgictl
