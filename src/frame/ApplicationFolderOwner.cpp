/*
 * Prepares the application, package and session folders at construction and clears the session
 * folder away at destruction. The constructor's body runs after lock_ is built and the
 * destructor's before lock_ is destroyed, so both work on the folders while it exists. Removal at
 * exit has a time budget; what it leaves is moved aside, as the constructor does with earlier
 * session storage before making the folder anew.
 */
#include "frame/ApplicationFolderOwner.h"

#include <chrono>
#include <exception>
#include <string>

#include "frame/PrivateFolder.h"
#include "frame/StaleStorage.h"
#include "frame/TreeRemoval.h"
#include "trace/Log.h"

namespace cgictl {

// lock_ is built from folders_, so folders_ must stay declared before it in the class.
ApplicationFolderOwner::ApplicationFolderOwner(const ISessionOptions& options,
                                               std::chrono::milliseconds exitRemovalBudget)
    : folders_(checkedDataFolders(options)), lock_(folders_.application), exitRemovalBudget_(exitRemovalBudget) {
    makePrivateFolder(folders_.application);
    // A package folder elsewhere is the administrator's: its mode is theirs (a shared one may be meant).
    if (liesStrictlyInside(folders_.packages, folders_.application)) {
        makePrivateFolder(folders_.packages);
    } else {
        makeMissingFolderPrivate(folders_.packages);
    }
    moveStorageAside(folders_.sessions);
    makePrivateFolder(folders_.sessions);
}

ApplicationFolderOwner::~ApplicationFolderOwner() {
    try {
        const std::filesystem::path& storage = folders_.sessions;
        QLOG_DEBUG << "delete session's data folder: " << storage.string();
        // The steady clock keeps the budget unaffected by changes to the system time.
        const auto deadline = std::chrono::steady_clock::now() + exitRemovalBudget_;
        const TreeRemoval removal =
            removeTreeUntil(storage, [deadline] { return std::chrono::steady_clock::now() >= deadline; });
        if (removal.removed()) {
            return;
        }
        if (removal.stopped) {
            QLOG_WARNING << "the session's data folder " << storage.string() << " was not removed within "
                         << exitRemovalBudget_.count() << " ms";
        }
        if (!removal.firstFailure.empty()) {
            QLOG_WARNING << "can't remove " << removal.firstFailedEntry.string()
                         << " from the session's data folder: " << removal.firstFailure;
        }
        // Not inside the log statement: that is not evaluated when the trace is off.
        const std::filesystem::path aside = moveStorageAside(storage);
        QLOG_WARNING << "what is left of the session's data folder goes at the next start, from " << aside.string();
    } catch (const std::exception& e) {
        // Logging may throw as well, and an exception leaving a destructor would end the process.
        try {
            QLOG_WARNING << "the session's data folder stays where it is for the next start: " << e.what();
        } catch (...) {
        }
    } catch (...) {
        // The trace failed too: nothing is left to report through.
    }
}

}  // namespace cgictl
