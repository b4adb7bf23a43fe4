/*
 * Deletes stale session folders on a background thread that starts with the object and is joined
 * by its destructor. The thread lists the folders once, removes them one after another, and sums
 * up failures in a single report at the end. The atomic stop flag is the only state the two
 * threads both use while one of them writes it.
 */
#include "frame/StaleStorageRemoval.h"

#include <cstdint>
#include <exception>
#include <string>
#include <utility>

#include "frame/StaleStorage.h"
#include "frame/TreeRemoval.h"
#include "platform/eventlog/EventLog.h"
#include "trace/Log.h"

namespace cgictl {

StaleStorageRemoval::StaleStorageRemoval(std::filesystem::path storage)
    : storage_(std::move(storage)), thread_([this] { removeAll(); }) {}

StaleStorageRemoval::~StaleStorageRemoval() {
    // The flag must be set before the join, or the destructor would wait for the whole removal.
    stop_.store(true);
    thread_.join();
}

void StaleStorageRemoval::removeAll() {
    // An exception leaving a thread's function ends the process through std::terminate, so
    // failures are logged here instead.
    try {
        const auto stopRequested = [this] { return stop_.load(); };
        std::string report;
        std::uint64_t foldersLeft = 0;
        for (const std::filesystem::path& stale : staleStorageFolders(storage_)) {
            QLOG_DEBUG << "remove stale session storage " << stale.string();
            const TreeRemoval removal = removeTreeUntil(stale, stopRequested);
            if (removal.stopped) {
                QLOG_DEBUG << "stale session storage left for the next start";
                // Returning here also drops a report already begun for an earlier folder.
                return;
            }
            // The counter rises only for folders with entries left, and the text is built for the
            // first of them. Three such folders give the first one's details plus "2 more".
            if (removal.left != 0 && foldersLeft++ == 0) {
                report = "stale session storage " + stale.string() +
                         " was not removed: " + std::to_string(removal.left) +
                         " entries left; the first that failed: " + removal.firstFailedEntry.string() + ": " +
                         removal.firstFailure;
            }
        }
        if (foldersLeft != 0) {
            if (foldersLeft > 1) {
                report += " (" + std::to_string(foldersLeft - 1) + " more stale folders were not removed either)";
            }
            QLOG_WARNING << report;
            platform::eventlog::reportEvent(platform::eventlog::EventType::Warning,
                                            report + "; the next start tries again");
        }
    } catch (const std::exception& e) {
        QLOG_ERROR << "can't remove stale session storage: " << e.what();
    }
}

}  // namespace cgictl
