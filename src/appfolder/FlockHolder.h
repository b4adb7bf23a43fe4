#pragma once
// Who holds a flock on a folder: the one place that answers it. The folder itself is asked first, with a flock of
// the asker's own: the kernel refuses it whenever another open file holds one, whatever pid namespace its process
// is in. /proc/locks only names the holder, and it leaves out altogether a holder that has no pid in the pid
// namespace of the /proc it is read through (it never shows such a holder as pid 0).

#include <sys/types.h>

#include <istream>
#include <optional>
#include <string>
#include <vector>

namespace cgictl {

// Whose flock counts.
enum class FlockHolders {
    Any,    // this process's own too
    Others  // another process's only: a flock of this process's (on another open file) counts as none
};

// The holder of a flock on the open folder `fd`: none when no other open file holds one (or, for Others, only this
// process does); else the holder's pid as /proc/locks shows it, another process's before this one's, and 0 when the
// folder is held but /proc/locks shows no holder of it (a process in another pid namespace, not visible from here).
// `fd` may be opened for reading or O_PATH (it is reopened then), and its open file must hold no flock of this
// process's: the question takes one on it, and drops it at once. A question asked at the instant another process
// asks the same folder, or takes its own lock there, finds it held: it asks again for a few milliseconds before it
// says so. Where the folder cannot be asked (it cannot be opened for reading), /proc/locks alone answers, and a
// holder not visible from here is not seen. Two system calls for a folder no one holds. Never throws.
std::optional<pid_t> flockHolderOf(int fd, FlockHolders holders);

// Whether another open file holds a flock alone (exclusive) on the open folder `fd`, as a quillon holds its
// application folder; a shared one, as quillons hold the package folder they use, is not. Asked with a shared flock
// of its own, dropped at once, past other questions as takeFlockPastQuestions. False where the folder cannot be asked.
bool flockHeldAlone(int fd);

// Takes the flock `operation` (LOCK_EX or LOCK_SH) on `fd` without waiting for a holder: true once held, false when
// another open file keeps the folder. Another process's question (flockHolderOf) holds a folder for microseconds:
// the flock is tried again for about a tenth of a second before it gives up, so that no question makes a lock
// fail. Raises std::system_error with `what` on any other failure.
bool takeFlockPastQuestions(int fd, int operation, const std::string& what);

// How a refusal names the holder `pid` that flockHolderOf gave: "process <pid> (<its command name>)", or "a process
// not visible from here (another pid namespace)" for 0.
std::string flockHolderName(pid_t pid);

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
