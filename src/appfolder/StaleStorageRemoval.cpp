/*
 * Works through the stale folders on a background thread and sums up what stayed behind in a
 * single journal line. removeAll() first takes the folders that staleStorageNames() finds for the
 * storage, then the listed leftovers inside it, and hands each result to a LeftReport local to the
 * thread. The destructor reaches the thread through stop_, which the removals ask through a
 * callback. A stop returns before the report is written, so failures gathered until then are
 * dropped with it.
 */
#include "appfolder/StaleStorageRemoval.h"

#include <cstdint>
#include <exception>
#include <string>
#include <utility>

#include "appfolder/StaleStorage.h"
#include "appfolder/TreeRemoval.h"
#include "platform/eventlog/EventLog.h"
#include "trace/Log.h"

namespace cgictl {
namespace {

// What the removal left, for one journal line at its end.
class LeftReport {
public:
    void add(const std::filesystem::path& folder, const TreeRemoval& removal) {
        if (removal.left == 0) {
            return;
        }
        // The first folder with something left is kept in detail; later ones only raise the count,
        // so the line stays short.
        if (foldersLeft_++ == 0) {
            firstFolder_ = folder;
            first_ = removal;
        }
    }
    // Writes the line when anything was left.
    void write() const {
        if (foldersLeft_ == 0) {
            return;
        }
        std::string report =
            "stale session storage " + firstFolder_.string() + " was not removed: " + std::to_string(first_.left) +
            (first_.left == 1 ? " entry" : " entries") +
            " left; the first that failed: " + first_.firstFailedEntry.string() + ": " + first_.firstFailure;
        // With three folders left, the line describes the first and adds "2 more stale folders
        // were"; with two, "1 more stale folder was".
        if (foldersLeft_ > 1) {
            report += " (" + std::to_string(foldersLeft_ - 1) +
                      (foldersLeft_ == 2 ? " more stale folder was" : " more stale folders were") +
                      " not removed either)";
        }
        QLOG_WARNING << report;
        platform::eventlog::reportEvent(platform::eventlog::EventType::Warning,
                                        report + "; the next start tries again");
    }

private:
    std::uint64_t foldersLeft_ = 0;
    std::filesystem::path firstFolder_;
    TreeRemoval first_;
};

}  // namespace

StaleStorageRemoval::StaleStorageRemoval(StaleStorage stale)
    : stale_(std::move(stale)), thread_([this] { removeAll(); }) {}

StaleStorageRemoval::~StaleStorageRemoval() {
    // Set before the join, which would otherwise wait for the whole removal.
    stop_.store(true);
    thread_.join();
}

void StaleStorageRemoval::removeAll() {
    // A std::exception leaving the thread's function would end the process through std::terminate.
    try {
        const auto stopRequested = [this] { return stop_.load(); };
        LeftReport report;
        for (const std::string& name : staleStorageNames(stale_.parent.get(), stale_.storageName)) {
            const std::filesystem::path shown = stale_.parentShown / name;
            QLOG_DEBUG << "remove stale session storage " << shown.string();
            const TreeRemoval removal = removeTreeUntil(stale_.parent.get(), name, shown, stopRequested);
            if (removal.stopped) {
                QLOG_DEBUG << "stale session storage left for the next start";
                return;
            }
            report.add(shown, removal);
        }
        // The list may be null or empty; the storage's descriptor is then not used.
        if (stale_.leftovers && !stale_.leftovers->empty()) {
            const std::filesystem::path storage = stale_.parentShown / stale_.storageName;
            QLOG_DEBUG << "remove what an earlier process left in " << storage.string();
            const TreeRemoval removal =
                removeEntriesUntil(stale_.storage.get(), *stale_.leftovers, storage, stopRequested);
            if (removal.stopped) {
                QLOG_DEBUG << "stale session storage left for the next start";
                return;
            }
            report.add(storage, removal);
        }
        report.write();
    } catch (const std::exception& e) {
        QLOG_ERROR << "can't remove stale session storage: " << e.what();
    }
}

}  // namespace cgictl
