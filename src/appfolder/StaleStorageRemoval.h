#pragma once
// The removal of stale session storage (StaleStorage.h) on a thread of its own.

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cctool/UniqueFd.h"

namespace cgictl {

// Where the stale session storage lies, as the start found it: by descriptor, so that the removal reaches only the
// folders the start locked and made, whatever their paths name later.
struct StaleStorage {
    // The storage's parent folder: every "<storageName>.stale-*" entry in it is stale.
    cctool::UniqueFd parent;
    // Its path, as failures name it.
    std::filesystem::path parentShown;
    std::string storageName;
    // The storage itself, and what an earlier process left in it when it could not be moved aside (a mount
    // point): only these entries are removed, never one made after the start. `storage` may be empty when
    // `leftovers` is.
    cctool::UniqueFd storage;
    std::shared_ptr<const std::vector<std::string>> leftovers;
};

// From construction, removes the stale storage, one entry at a time, on a thread of its own: every stale folder
// beside the storage, and the storage's leftovers. No other entry is touched, nor the storage itself. An entry
// that cannot be removed is passed over, and so is, whole, a folder that lies on another mount than the folder
// holding it (a stale folder or a leftover that is itself a mount point too) or that another process holds locked
// when the removal comes to it (another quillon's application folder): TreeRemoval.h. When the removal has gone through
// them all and some entries stayed, it says so once in the journal (platform/eventlog, Warning) with the stale
// folder, the count left and the first failure, and the next start tries them again. Destruction stops the removal
// after the entry under way and waits for the thread: whatever is left goes at the next start, and nothing reaches
// the journal (a stop is no failure). Create it once the trace is set up.
class StaleStorageRemoval {
public:
    explicit StaleStorageRemoval(StaleStorage stale);
    ~StaleStorageRemoval();
    StaleStorageRemoval(const StaleStorageRemoval&) = delete;
    StaleStorageRemoval& operator=(const StaleStorageRemoval&) = delete;

private:
    void removeAll();

    const StaleStorage stale_;
    std::atomic<bool> stop_{false};
    std::thread thread_;  // last: it reads the members above
};

}  // namespace cgictl
