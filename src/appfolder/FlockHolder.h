#pragma once
// Who holds a flock, as the kernel shows it in /proc/locks.

#include <sys/types.h>

#include <istream>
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

}  // namespace cgictl
