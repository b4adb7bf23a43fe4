#include "frame/DataFolders.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "frame/ApplicationFolderLock.h"
#include "frame/TextConversion.h"

namespace cgictl {
namespace {

namespace fs = std::filesystem;

// A folder named in the options, normalised, without the trailing separator that would leave it no file name.
fs::path normalFolder(const std::wstring& text) {
    const fs::path folder = fs::path(toUtf8(text)).lexically_normal();
    return folder.has_filename() || folder == folder.root_path() ? folder : folder.parent_path();
}

// The components of a normalised path, without the empty one a trailing separator leaves.
std::vector<fs::path> pathComponents(const fs::path& path) {
    std::vector<fs::path> parts;
    for (const fs::path& part : path.lexically_normal()) {
        if (!part.empty()) {
            parts.push_back(part);
        }
    }
    return parts;
}

bool sameFolder(const fs::path& one, const fs::path& other) { return pathComponents(one) == pathComponents(other); }

// Whether `path` is or lies in one of the names that the storage `sessions` is moved aside to ("<name>.stale-*",
// beside it): those are removed whole.
bool liesInAsideName(const fs::path& path, const fs::path& sessions) {
    const std::vector<fs::path> parts = pathComponents(path);
    const std::vector<fs::path> storageParts = pathComponents(sessions);
    if (storageParts.empty() || parts.size() < storageParts.size() ||
        !std::equal(storageParts.begin(), storageParts.end() - 1, parts.begin())) {
        return false;
    }
    return parts[storageParts.size() - 1].string().rfind(storageParts.back().string() + ".stale-", 0) == 0;
}

[[noreturn]] void refuse(const std::string& reason) { throw std::runtime_error(reason + "; nothing was changed"); }

}  // namespace

bool liesStrictlyInside(const fs::path& inner, const fs::path& outer) {
    const std::vector<fs::path> innerParts = pathComponents(inner);
    const std::vector<fs::path> outerParts = pathComponents(outer);
    // Normalisation leaves ".." only at the front of a path, so what follows a common start goes down.
    return !outerParts.empty() && innerParts.size() > outerParts.size() &&
           std::equal(outerParts.begin(), outerParts.end(), innerParts.begin());
}

DataFolders checkedDataFolders(const ISessionOptions& options) {
    const DataFolders folders{normalFolder(options.getApplicationFolder()), normalFolder(options.getSessionFolder()),
                              normalFolder(options.getPublishedPackageFolder())};
    const std::string sessions = "SessionFolder " + folders.sessions.string();
    const std::string application = "ApplicationFolder " + folders.application.string();
    if (!liesStrictlyInside(folders.sessions, folders.application)) {
        refuse(sessions + " does not lie inside " + application +
               ": the session storage is moved aside and removed with its contents");
    }
    if (sameFolder(folders.sessions, folders.packages) || liesStrictlyInside(folders.sessions, folders.packages) ||
        liesStrictlyInside(folders.packages, folders.sessions)) {
        refuse(sessions + " is, holds or lies inside PublishedPackageFolder " + folders.packages.string() +
               ": the session storage is moved aside and removed with its contents, the packages must stay");
    }
    if (liesInAsideName(folders.packages, folders.sessions)) {
        refuse("PublishedPackageFolder " + folders.packages.string() + " lies where " + sessions + " is moved aside (" +
               folders.sessions.filename().string() + ".stale-*) and removed");
    }
    for (const char* file : {kApplicationFolderLockName, kCertificateFileName}) {
        if (sameFolder(folders.sessions, folders.application / file)) {
            refuse(sessions + " is the file " + file + " of " + application);
        }
    }
    return folders;
}

}  // namespace cgictl
