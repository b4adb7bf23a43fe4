#pragma once
// The one process that owns the application folder: it alone makes the data folders, renews the session storage
// and removes it at exit.

#include <filesystem>

#include "frame/ApplicationFolderLock.h"
#include "frame/OptionInterfaces.h"

namespace cgictl {

// Owned by main from before the first folder is made to after the last object that uses the session storage is
// gone. Not thread-safe; one per process.
class ApplicationFolderOwner {
public:
    // Takes the lock on the options' application folder (ApplicationFolderLock.h: raises when another process
    // holds it, having changed nothing), makes the application and published-package folders private (0700),
    // moves the session storage an earlier process left aside (StaleStorage.h) and makes a fresh private one.
    // Raises std::filesystem::filesystem_error when a folder cannot be made or the storage cannot be moved.
    explicit ApplicationFolderOwner(const ISessionOptions& options);
    // Removes this process's session storage with its contents (never throws; a failure is logged), then
    // releases the lock. The published packages stay.
    ~ApplicationFolderOwner();
    ApplicationFolderOwner(const ApplicationFolderOwner&) = delete;
    ApplicationFolderOwner& operator=(const ApplicationFolderOwner&) = delete;

    // The session folder the options name, without a trailing separator.
    const std::filesystem::path& sessionStorage() const { return storage_; }

private:
    ApplicationFolderLock lock_;
    std::filesystem::path storage_;
};

}  // namespace cgictl
