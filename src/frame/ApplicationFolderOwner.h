#pragma once
// The one process that owns the application folder: it alone makes the data folders, renews the session storage
// and removes it at exit.

#include <chrono>
#include <filesystem>

#include "frame/ApplicationFolderLock.h"
#include "frame/OptionInterfaces.h"

namespace cgictl {

// Owned by main from before the first folder is made to after the last object that uses the session storage is
// gone. Not thread-safe; one per process.
class ApplicationFolderOwner {
public:
    // How long the stop may spend removing the session storage. Removing a folder costs a directory removal per
    // session (0.15 to 0.5 ms each on a busy ext4 disk): 100,000 sessions would outlast systemd's stop bound.
    static constexpr std::chrono::milliseconds kExitRemovalBudget{5000};

    // Takes the lock on the options' application folder (ApplicationFolderLock.h: raises when another process
    // holds it, having changed nothing), makes the application and published-package folders private (0700),
    // moves the session storage an earlier process left aside (StaleStorage.h) and makes a fresh private one.
    // Raises std::filesystem::filesystem_error when a folder cannot be made or the storage cannot be moved.
    explicit ApplicationFolderOwner(const ISessionOptions& options,
                                    std::chrono::milliseconds exitRemovalBudget = kExitRemovalBudget);
    // Removes this process's session storage with its contents for at most the exit removal budget (never throws;
    // a failure is logged), then releases the lock. What is left then stays in place: the next start moves it
    // aside with the rest of an earlier process's storage. The published packages stay.
    ~ApplicationFolderOwner();
    ApplicationFolderOwner(const ApplicationFolderOwner&) = delete;
    ApplicationFolderOwner& operator=(const ApplicationFolderOwner&) = delete;

    // The session folder the options name, without a trailing separator.
    const std::filesystem::path& sessionStorage() const { return storage_; }

private:
    ApplicationFolderLock lock_;
    std::filesystem::path storage_;
    std::chrono::milliseconds exitRemovalBudget_;
};

}  // namespace cgictl
