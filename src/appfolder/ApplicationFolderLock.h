#pragma once
// The hold of one process on its application folder: whatever it writes, removes or tells the web server in front
// follows from it, so that a second start beside a running one ends before it touches anything.

#include <filesystem>
#include <functional>
#include <vector>

#include "appfolder/FlockHolder.h"
#include "cctool/UniqueFd.h"

namespace cgictl {

// The name of the pid file in the application folder. While a process holds the folder, the file holds its pid
// (decimal, one line) for administrators; it is not the lock, and deleting it frees nothing.
inline constexpr const char* kApplicationFolderLockName = "quillon.lock";

// The hold alone on the application folder itself (FlockHolder.h: an exclusive flock on a descriptor of the folder,
// and its mark), held for the object's life: a deleted or replaced pid file cannot give the folder a second holder,
// and the kernel releases the hold when the process ends however it ends. A symbolic link as the folder's last
// component is followed (the folder is the administrator's setting). The hold belongs to the open folder, not to the
// process: a second object on the same folder, in this process or another, is refused. Not thread-safe.
class ApplicationFolderLock {
public:
    // Judges the folder the lock holds, by its descriptor, before anything is written into it; what it throws ends
    // the lock's construction.
    using FolderVet = std::function<void(int folderFd)>;

    // Makes `folder` when it is missing (private, 0700, whatever the umask; its missing parents with the umask's
    // mode), takes the lock, marks the folders above it (FlockHolder.h: markFoldersAbove), calls `vet` (when given) on
    // the locked folder, then writes this process's pid into the pid file. When another holder has the lock, raises
    // std::runtime_error beginning "the application folder <folder> is in use by process <pid>" and ending "; nothing
    // was changed", having made nothing (not even the pid file); the pid is the kernel's (/proc/locks, FlockHolder.h),
    // of whichever flock keeps the folder. A holder in another pid namespace, which /proc/locks does not show, is "a
    // process not visible from here (another pid namespace; its pid file says <pid>)". Another process's question about
    // the folder (FlockHolder.h) takes nothing, and so never makes the lock fail. What `vet` throws passes through, the
    // lock released and no pid file written. An entry at the pid file's name that is no regular file (a FIFO, a socket,
    // a device, a folder, a symbolic link) is refused at once, by the kind of the entry its open met, and never opened
    // to block: std::runtime_error naming the file and the entry's kind, ending "; nothing was changed", the lock
    // released. A folder on the way that a make or open finds no longer there (moved or removed since it was found or
    // made; the folder itself too, once open, when the pid file is made in it) is refused as one that went away
    // (FolderGoneAway.h: "the application folder <folder> went away while quillon started …"), the lock released.
    // Raises std::system_error when the folder cannot be made, opened or locked (a file system that takes no mark of
    // the hold, too), or the pid file opened otherwise.
    // `hold` is FolderHold::Alone, or AloneStarting for a start that takes more holds after this one (FlockHolder.h):
    // endStart says when it has them.
    explicit ApplicationFolderLock(const std::filesystem::path& folder, const FolderVet& vet = {},
                                   FolderHold hold = FolderHold::Alone);
    // Empties the pid file and releases the lock.
    ~ApplicationFolderLock();
    ApplicationFolderLock(const ApplicationFolderLock&) = delete;
    ApplicationFolderLock& operator=(const ApplicationFolderLock&) = delete;

    // Ends the start under way that an AloneStarting lock shows (FlockHolder.h: endFolderStart); raises
    // std::system_error when it cannot.
    void endStart();

    const std::filesystem::path& folder() const { return folder_; }
    // The locked folder, open for the object's life: whatever its path names later, this is the folder the lock
    // is on. Not to be closed by the caller.
    int folderFd() const { return folderFd_.get(); }

private:
    std::filesystem::path folder_;
    cctool::UniqueFd folderFd_;            // holds the lock
    std::vector<cctool::UniqueFd> above_;  // show that a folder below them is held (FlockHolder.h)
    cctool::UniqueFd pidFile_;
};

}  // namespace cgictl
