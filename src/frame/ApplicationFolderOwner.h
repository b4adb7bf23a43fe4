#pragma once
// The one process that owns the application folder: it alone makes the data folders, renews the session storage
// and removes it at exit.

#include <chrono>
#include <filesystem>

#include "frame/ApplicationFolderLock.h"
#include "frame/DataFolders.h"
#include "frame/OptionInterfaces.h"

namespace cgictl {

// Owned by main from before the first folder is made to after the last object that uses the session storage is
// gone. Not thread-safe; one per process.
class ApplicationFolderOwner {
public:
    // How long the stop may spend removing the session storage before it moves the rest aside. The front answers
    // 503 from the stop until the next start listens, so the stop must not grow with the sessions: a folder's
    // removal costs 0.15 to 0.5 ms on a busy ext4 disk, so 250 ms still removes the few hundred sessions of a
    // small service whole, and leaves more to the next start's removal in the background, after one rename.
    static constexpr std::chrono::milliseconds kExitRemovalBudget{250};

    // Checks the folder options (DataFolders.h: raises having made nothing), takes the lock on the application
    // folder (ApplicationFolderLock.h: raises when another process holds it, having changed nothing), makes the
    // application folder private (0700) and the published-package folder private when it is missing or lies
    // inside the application folder (an existing one elsewhere keeps its mode), moves the session storage an
    // earlier process left aside (StaleStorage.h) and makes a fresh private one. Raises
    // std::filesystem::filesystem_error when a folder cannot be made or the storage cannot be moved aside.
    explicit ApplicationFolderOwner(const ISessionOptions& options,
                                    std::chrono::milliseconds exitRemovalBudget = kExitRemovalBudget);
    // Removes this process's session storage with its contents for at most the exit removal budget, then moves
    // whatever is left (time ran out, or entries could not be removed) aside in one rename for the next start's
    // removal, and releases the lock. Never throws; failures are traced. The published packages stay.
    ~ApplicationFolderOwner();
    ApplicationFolderOwner(const ApplicationFolderOwner&) = delete;
    ApplicationFolderOwner& operator=(const ApplicationFolderOwner&) = delete;

    // The session storage: SessionFolder, normalised, without a trailing separator. Every session's own folder
    // lies directly in it.
    const std::filesystem::path& sessionStorage() const { return folders_.sessions; }
    // The application folder it locked: ApplicationFolder, normalised, without a trailing separator.
    const std::filesystem::path& applicationFolder() const { return folders_.application; }

private:
    DataFolders folders_;
    ApplicationFolderLock lock_;
    std::chrono::milliseconds exitRemovalBudget_;
};

}  // namespace cgictl
