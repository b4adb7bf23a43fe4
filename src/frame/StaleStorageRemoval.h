#pragma once
// The removal of stale session storage (StaleStorage.h) on a thread of its own.

#include <atomic>
#include <filesystem>
#include <thread>

namespace cgictl {

// From construction, removes every stale folder beside `storage` (staleStorageFolders), one entry at a time, on
// a thread of its own; `storage` itself is never touched. Destruction stops the removal after the entry under
// way and waits for the thread: whatever is left goes at the next start. Create it once the trace is set up.
class StaleStorageRemoval {
public:
    explicit StaleStorageRemoval(std::filesystem::path storage);
    ~StaleStorageRemoval();
    StaleStorageRemoval(const StaleStorageRemoval&) = delete;
    StaleStorageRemoval& operator=(const StaleStorageRemoval&) = delete;

private:
    void removeAll();

    const std::filesystem::path storage_;
    std::atomic<bool> stop_{false};
    std::thread thread_;  // last: it reads the members above
};

}  // namespace cgictl
