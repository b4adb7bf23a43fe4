#include "frame/StaleStorageRemoval.h"

#include <exception>
#include <utility>

#include "frame/StaleStorage.h"
#include "trace/Log.h"

namespace cgictl {

StaleStorageRemoval::StaleStorageRemoval(std::filesystem::path storage)
    : storage_(std::move(storage)), thread_([this] { removeAll(); }) {}

StaleStorageRemoval::~StaleStorageRemoval() {
    stop_.store(true);
    thread_.join();
}

void StaleStorageRemoval::removeAll() {
    try {
        const auto stopRequested = [this] { return stop_.load(); };
        for (const std::filesystem::path& stale : staleStorageFolders(storage_)) {
            QLOG_DEBUG << "remove stale session storage " << stale.string();
            if (!removeTreeUntil(stale, stopRequested) && stopRequested()) {
                QLOG_DEBUG << "stale session storage left for the next start";
                return;
            }
        }
    } catch (const std::exception& e) {
        QLOG_ERROR << "can't remove stale session storage: " << e.what();
    }
}

}  // namespace cgictl
