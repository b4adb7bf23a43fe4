#pragma once
// The hold of one process on its application folder: whatever it writes, removes or tells the web server in front
// follows from it, so that a second start beside a running one ends before it touches anything.

#include <sys/types.h>

#include <filesystem>

namespace cgictl {

// The name of the lock file in the application folder. While a process holds it, the file holds its pid
// (decimal, one line) for administrators; the kernel releases the hold when the process ends however it ends.
inline constexpr const char* kApplicationFolderLockName = "quillon.lock";

// An exclusive fcntl write lock on the folder's lock file, held for the object's life. Not thread-safe; one
// object per folder in a process (fcntl locks belong to the process, so a second object in the same process would
// not be refused, and its destruction would release the first one's hold).
class ApplicationFolderLock {
public:
    // Makes `folder` (with its parents) when it is missing, then takes the lock and writes this process's pid
    // into the file. Raises std::runtime_error naming the folder and the pid of the process that holds the lock
    // when another one does (nothing in the folder is changed then), and std::system_error when the folder or
    // the file cannot be made or locked.
    explicit ApplicationFolderLock(const std::filesystem::path& folder);
    // Empties the file and releases the lock.
    ~ApplicationFolderLock();
    ApplicationFolderLock(const ApplicationFolderLock&) = delete;
    ApplicationFolderLock& operator=(const ApplicationFolderLock&) = delete;

    const std::filesystem::path& folder() const { return folder_; }

private:
    std::filesystem::path folder_;
    int fd_;
};

}  // namespace cgictl
