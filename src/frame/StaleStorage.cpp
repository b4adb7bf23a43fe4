/*
 * Renames leftover session storage to a sibling name marked as stale, and lists such siblings for
 * later removal. Both functions build on the same name prefix, which is what lets the listing find
 * folders moved aside by processes with other pids. Moving raises on failure, while listing only
 * logs a warning and returns what it has.
 */
#include "frame/StaleStorage.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "trace/Log.h"

namespace cgictl {
namespace {

namespace fs = std::filesystem;

std::string staleNamePrefix(const fs::path& storage) { return storage.filename().string() + ".stale-"; }

// Whether anything has that name; raises on any failure to look other than "not found".
bool asideEntryExists(const fs::path& entry) {
    struct stat status {};
    // lstat does not follow symbolic links, so a link whose target is gone still counts as an
    // existing entry.
    if (::lstat(entry.c_str(), &status) == 0) {
        return true;
    }
    // errno is copied at once, before a later call can change it.
    const int error = errno;
    if (error == ENOENT) {
        return false;
    }
    throw fs::filesystem_error("can't look at the session storage's name", entry,
                               std::error_code(error, std::generic_category()));
}

}  // namespace

fs::path moveStorageAside(const fs::path& storage) {
    if (!asideEntryExists(storage)) {
        return {};
    }
    // For storage named "sessions" and pid 42 the candidates are "sessions.stale-42-0",
    // "sessions.stale-42-1" and so on.
    const std::string prefix = staleNamePrefix(storage) + std::to_string(::getpid()) + "-";
    for (unsigned n = 0; n < kAsideNames; ++n) {
        // rename(2) would put a folder in the place of an empty one: a name already there is passed over.
        const fs::path aside = storage.parent_path() / (prefix + std::to_string(n));
        if (!asideEntryExists(aside)) {
            fs::rename(storage, aside);
            return aside;
        }
    }
    throw fs::filesystem_error(
        "can't move the session storage aside: the first " + std::to_string(kAsideNames) + " names are taken", storage,
        storage.parent_path() / (prefix + "0"), std::make_error_code(std::errc::file_exists));
}

std::vector<fs::path> staleStorageFolders(const fs::path& storage) {
    std::vector<fs::path> stale;
    const std::string prefix = staleNamePrefix(storage);
    std::error_code error;
    // The error_code forms do not throw for an unreadable folder; they set `error`, which ends the
    // loop. Entries found before a failure are still returned.
    for (fs::directory_iterator entry(storage.parent_path(), error), end; !error && entry != end;
         entry.increment(error)) {
        // rfind with position 0 can match only at the start of the name, so this is a prefix test.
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

}  // namespace cgictl
