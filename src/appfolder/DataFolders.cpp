#include "appfolder/DataFolders.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "appfolder/ApplicationFolderLock.h"
#include "frame/TextConversion.h"
#include "frame/options.h"

namespace cgictl {
namespace {

namespace fs = std::filesystem;

// How each folder is named in a refusal: its setting and value, and the path with its links resolved where that
// differs.
struct FolderNames {
    std::string application;
    std::string sessions;
    std::string packages;
};

[[noreturn]] void refuse(const std::string& reason) { throw std::runtime_error(reason + "; nothing was changed"); }

// A path without the trailing separator that would leave it no file name.
fs::path withoutTrailingSeparator(const fs::path& folder) {
    return folder.has_filename() || folder == folder.root_path() ? folder : folder.parent_path();
}

// A folder named in the options, normalised. An empty value would name the current folder of whoever reads it.
fs::path typedFolder(const char* setting, const std::wstring& text) {
    if (text.empty()) {
        refuse(std::string(setting) +
               " is set to an empty value: name a folder, or remove the setting to use its default");
    }
    return withoutTrailingSeparator(fs::path(toUtf8(text)).lexically_normal());
}

// The folder with the links of its existing part resolved; what does not exist yet follows as text.
fs::path resolvedFolder(const char* setting, const fs::path& folder) {
    std::error_code error;
    const fs::path resolved = fs::weakly_canonical(folder, error);
    if (error) {
        refuse("can't resolve the links of " + std::string(setting) + " " + folder.string() + ": " + error.message());
    }
    return withoutTrailingSeparator(resolved);
}

std::string nameOf(const char* setting, const fs::path& typed, const fs::path& resolved) {
    const std::string name = std::string(setting) + " " + typed.string();
    return resolved == typed ? name : name + " (" + resolved.string() + " with its links resolved)";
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

bool isRootFolder(const fs::path& folder) { return folder.has_root_directory() && !folder.has_relative_path(); }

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

// The rules on where the folders lie, for one form of their paths (as typed or with links resolved).
void checkPlacement(const DataFolders& folders, const FolderNames& names) {
    if (isRootFolder(folders.application)) {
        refuse(names.application +
               " is the root folder: the session storage in it is moved aside and removed with its contents");
    }
    if (!liesStrictlyInside(folders.sessions, folders.application)) {
        refuse(names.sessions + " does not lie inside " + names.application +
               ": the session storage is moved aside and removed with its contents");
    }
    if (sameFolder(folders.sessions, folders.packages) || liesStrictlyInside(folders.sessions, folders.packages) ||
        liesStrictlyInside(folders.packages, folders.sessions)) {
        refuse(names.sessions + " is, holds or lies inside " + names.packages +
               ": the session storage is moved aside and removed with its contents, the packages must stay");
    }
    if (liesInAsideName(folders.packages, folders.sessions)) {
        refuse(names.packages + " lies where " + names.sessions + " is moved aside (" +
               folders.sessions.filename().string() + ".stale-*) and removed");
    }
    for (const char* file : {kApplicationFolderLockName, kCertificateFileName}) {
        if (sameFolder(folders.sessions, folders.application / file)) {
            refuse(names.sessions + " is the file " + file + " of " + names.application);
        }
    }
}

// What is at the storage's path itself (not followed when it is a link); not_found when nothing is.
fs::file_status storageStatus(const fs::path& sessions) {
    std::error_code error;
    const fs::file_status status = fs::symlink_status(sessions, error);
    if (error && status.type() != fs::file_type::not_found) {
        refuse("can't look at SessionFolder " + sessions.string() + ": " + error.message());
    }
    return status;
}

// The storage is moved aside and removed as what its path names: a link would go, and a plain folder take its
// place on the application folder's disk, while the sessions it led to stayed.
void refuseLinkedStorage(const fs::path& sessions) {
    if (fs::is_symlink(storageStatus(sessions))) {
        refuse("SessionFolder " + sessions.string() +
               " is a symbolic link: the session storage is moved aside and removed at each start, so it must be a "
               "folder (to keep the sessions on another disk, mount that disk at " +
               sessions.string() + ")");
    }
}

std::string octalMode(fs::perms permissions) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(permissions & fs::perms::mask));
    return text;
}

// Every storage quillon makes, and so every one a killed quillon leaves, is 0700; any access for group or others
// (even reading, which lists the session ids) marks a folder quillon did not make, such as /home or a shared one
// named by mistake.
void refuseOpenStorage(const fs::path& sessions) {
    const fs::file_status status = storageStatus(sessions);
    const fs::perms shared = status.permissions() & (fs::perms::group_all | fs::perms::others_all);
    if (fs::is_directory(status) && shared != fs::perms::none) {
        refuse("SessionFolder " + sessions.string() + " is open to group or others (mode " +
               octalMode(status.permissions()) +
               "), as the private session storage that quillon makes (0700) never is: a folder it did not make is "
               "not moved aside and removed (if the folder is meant for the sessions, make it 0700)");
    }
}

// The start makes its application folder private (0700): one that others may write to (/tmp, a shared folder named
// by mistake) would be taken from everyone else, so it is refused rather than changed. Its link is followed, as the
// lock follows it; a missing folder is made private.
void refuseSharedApplicationFolder(const fs::path& application) {
    std::error_code error;
    const fs::file_status status = fs::status(application, error);
    if (fs::is_directory(status) && (status.permissions() & fs::perms::others_write) != fs::perms::none) {
        refuse("ApplicationFolder " + application.string() + " is writable by others (mode " +
               octalMode(status.permissions()) +
               "), as a shared folder is: quillon makes its application folder private (0700), which would shut the "
               "others out");
    }
}

}  // namespace

bool liesStrictlyInside(const fs::path& inner, const fs::path& outer) {
    const std::vector<fs::path> innerParts = pathComponents(inner);
    const std::vector<fs::path> outerParts = pathComponents(outer);
    // Normalisation leaves ".." only at the front of a path, so what follows a common start goes down.
    return !outerParts.empty() && innerParts.size() > outerParts.size() &&
           std::equal(outerParts.begin(), outerParts.end(), innerParts.begin());
}

DataFolders checkedDataFolders(const ISessionOptions& options) {
    const DataFolders typed{typedFolder("ApplicationFolder", options.getApplicationFolder()),
                            typedFolder("SessionFolder", options.getSessionFolder()),
                            typedFolder("PublishedPackageFolder", options.getPublishedPackageFolder())};
    checkPlacement(typed,
                   {"ApplicationFolder " + typed.application.string(), "SessionFolder " + typed.sessions.string(),
                    "PublishedPackageFolder " + typed.packages.string()});
    refuseLinkedStorage(typed.sessions);
    const DataFolders resolved{resolvedFolder("ApplicationFolder", typed.application),
                               resolvedFolder("SessionFolder", typed.sessions),
                               resolvedFolder("PublishedPackageFolder", typed.packages)};
    checkPlacement(resolved, {nameOf("ApplicationFolder", typed.application, resolved.application),
                              nameOf("SessionFolder", typed.sessions, resolved.sessions),
                              nameOf("PublishedPackageFolder", typed.packages, resolved.packages)});
    refuseOpenStorage(typed.sessions);
    refuseSharedApplicationFolder(typed.application);
    return typed;
}

DataFolders settleDataFolders(Options& options) {
    const DataFolders folders = checkedDataFolders(options);
    options.set("ApplicationFolder", toWide(folders.application.string()));
    options.set("SessionFolder", toWide(folders.sessions.string()));
    options.set("PublishedPackageFolder", toWide(folders.packages.string()));
    return folders;
}

}  // namespace cgictl
