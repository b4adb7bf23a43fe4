#include "frame/StaleStorage.h"

#include <unistd.h>

#include <string>
#include <system_error>

#include "trace/Log.h"

namespace cgictl {
namespace {

namespace fs = std::filesystem;

std::string staleNamePrefix(const fs::path& storage) { return storage.filename().string() + ".stale-"; }

bool entryExists(const fs::path& entry) {
    std::error_code error;
    return fs::symlink_status(entry, error).type() != fs::file_type::not_found;
}

}  // namespace

fs::path moveStorageAside(const fs::path& storage) {
    if (!entryExists(storage)) {
        return {};
    }
    const std::string prefix = staleNamePrefix(storage) + std::to_string(::getpid()) + "-";
    for (unsigned n = 0;; ++n) {
        // rename(2) would put a folder in the place of an empty one: a name already there is passed over.
        const fs::path aside = storage.parent_path() / (prefix + std::to_string(n));
        if (!entryExists(aside)) {
            fs::rename(storage, aside);
            return aside;
        }
    }
}

std::vector<fs::path> staleStorageFolders(const fs::path& storage) {
    std::vector<fs::path> stale;
    const std::string prefix = staleNamePrefix(storage);
    std::error_code error;
    for (fs::directory_iterator entry(storage.parent_path(), error), end; !error && entry != end;
         entry.increment(error)) {
        if (entry->path().filename().string().rfind(prefix, 0) == 0) {
            stale.push_back(entry->path());
        }
    }
    if (error) {
        QLOG_WARNING << "can't list " << storage.parent_path().string()
                     << " for stale session storage: " << error.message();
    }
    return stale;
}

bool removeTreeUntil(const fs::path& entry, const std::function<bool()>& stopRequested) {
    if (stopRequested()) {
        return false;
    }
    std::error_code error;
    const fs::file_status status = fs::symlink_status(entry, error);
    if (status.type() == fs::file_type::not_found) {
        return true;
    }
    if (status.type() == fs::file_type::directory) {
        for (fs::directory_iterator inner(entry, error), end; !error && inner != end; inner.increment(error)) {
            if (!removeTreeUntil(inner->path(), stopRequested)) {
                return false;
            }
        }
    }
    if (!error) {
        fs::remove(entry, error);
    }
    if (error) {
        QLOG_WARNING << "can't remove " << entry.string() << ": " << error.message();
        return false;
    }
    return true;
}

}  // namespace cgictl
