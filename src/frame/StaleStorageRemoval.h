#pragma once
// The removal of stale session storage (StaleStorage.h) on a thread of its own.

#include <atomic>
#include <filesystem>
#include <thread>

namespace cgictl {

// From construction, removes every stale folder beside `storage` (staleStorageFolders), one entry at a time, on
// a thread of its own; `storage` itself is never touched. An entry that cannot be removed is passed over; when
// the removal has gone through every stale folder and some entries stayed, it says so once in the journal
// (platform/eventlog, Warning) with the stale folder, the count left and the first failure, and the next start
// tries them again. Destruction stops the removal after the entry under way and waits for the thread: whatever
// is left goes at the next start, and nothing reaches the journal (a stop is no failure). Create it once the
// trace is set up.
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
