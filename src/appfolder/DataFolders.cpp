#include "appfolder/DataFolders.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "appfolder/ApplicationFolderLock.h"
#include "appfolder/EntryKind.h"
#include "appfolder/FolderGoneAway.h"
#include "appfolder/MetEntry.h"
#include "cctool/UniqueFd.h"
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

std::string reasonOf(int error) { return std::generic_category().message(error); }

std::string octalMode(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

bool sameEntry(const struct stat& one, const struct stat& other) {
    return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

// A path without the trailing separator that would leave it no file name.
fs::path withoutTrailingSeparator(const fs::path& folder) {
    return folder.has_filename() || folder == folder.root_path() ? folder : folder.parent_path();
}

bool isControlCharacter(unsigned char c) { return c < 0x20 || c == 0x7f; }

// A control character as a refusal shows it, in C's escapes.
std::string escaped(unsigned char c) {
    switch (c) {
        case '\t':
            return "\\t";
        case '\n':
            return "\\n";
        case '\r':
            return "\\r";
        default:
            char text[8];
            std::snprintf(text, sizeof text, "\\x%02X", c);
            return text;
    }
}

std::string nameOfControlCharacter(unsigned char c) {
    switch (c) {
        case '\t':
            return "a tab";
        case '\n':
            return "a line feed";
        case '\r':
            return "a carriage return: a settings file with old Mac line ends (a CR alone) is read as one line";
        default:
            return "a control character";
    }
}

// A value with its control characters escaped, so that the journal's line stays one line.
std::string shownValue(const std::string& value) {
    std::string shown;
    for (const char c : value) {
        shown += isControlCharacter(static_cast<unsigned char>(c)) ? escaped(static_cast<unsigned char>(c))
                                                                   : std::string(1, c);
    }
    return shown;
}

// A folder named in the options, normalised. An empty value would name the current folder of whoever reads it; a
// control character is in no folder's name an administrator means.
fs::path typedFolder(const char* setting, const std::wstring& text) {
    if (text.empty()) {
        refuse(std::string(setting) +
               " is set to an empty value: name a folder, or remove the setting to use its default");
    }
    const std::string value = toUtf8(text);
    const auto control = std::find_if(value.begin(), value.end(),
                                      [](char c) { return isControlCharacter(static_cast<unsigned char>(c)); });
    if (control != value.end()) {
        const auto c = static_cast<unsigned char>(*control);
        refuse(std::string(setting) + " " + shownValue(value) + " holds a control character (" + escaped(c) + ", " +
               nameOfControlCharacter(c) + "): no folder's name does");
    }
    return withoutTrailingSeparator(fs::path(value).lexically_normal());
}

// The folder with the links of its existing part resolved; what does not exist yet follows as text.
fs::path resolvedFolder(const char* setting, const fs::path& folder) {
    std::error_code error;
    const fs::path resolved = fs::weakly_canonical(folder, error);
    // The part it found existing is gone when it resolves it: a missing part alone is no error.
    if (error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory) {
        refuseFolderGoneAway(std::string(setting) + " " + folder.string(), error.value());
    }
    if (error) {
        refuse("can't resolve the links of " + std::string(setting) + " " + folder.string() + ": " + error.message());
    }
    return withoutTrailingSeparator(resolved);
}

std::string nameOf(const char* setting, const fs::path& typed, const fs::path& resolved) {
    const std::string name = std::string(setting) + " " + typed.string();
    return resolved == typed ? name : name + " (" + resolved.string() + " with its links resolved)";
}

// "<setting> <folder>", or, for an entry `at` on the way to the folder, "<setting> <folder> leads through <at>,
// which".
std::string subjectOf(const char* setting, const fs::path& folder, const fs::path& at) {
    const std::string named = std::string(setting) + " " + folder.string();
    return at == folder ? named : named + " leads through " + at.string() + ", which";
}

// `folder` lets this process's user not in: a restore copied without its owners gives the service's user folders
// it cannot enter, and the refusal names the first one, not a setting further down.
[[noreturn]] void refuseUnenterable(const std::string& subject, const fs::path& folder) {
    std::string details;
    struct stat about {};
    if (::stat(folder.c_str(), &about) == 0) {
        details = ": its owner is uid " + std::to_string(about.st_uid) + " and its mode " + octalMode(about.st_mode) +
                  ", and quillon runs as uid " + std::to_string(::geteuid()) +
                  " (a copy made without its owners gets them back with chown -R)";
    }
    refuse(subject + " can't be entered (Permission denied)" + details);
}

std::string linkTarget(const fs::path& link) {
    std::error_code error;
    const fs::path target = fs::read_symlink(link, error);
    return error ? std::string("?") : target.string();
}

// Every existing entry on the way to `folder` (the folder too when `withFolder`), from the first: a link must lead
// to a folder, and every folder on the way must let this process's user in; otherwise the start would fail after
// the lock with a raw error, or blame a setting further down. What does not exist yet is made later.
void refuseBrokenWay(const char* setting, const fs::path& folder, bool withFolder) {
    fs::path at;
    for (const fs::path& part : withFolder ? folder : folder.parent_path()) {
        at /= part;
        if (part.empty() || at == at.root_path()) {
            continue;
        }
        struct stat entry {};
        if (::lstat(at.c_str(), &entry) != 0) {
            const int error = errno;
            if (error == ENOENT) {
                return;
            }
            const fs::path above = at.has_parent_path() ? at.parent_path() : fs::path(".");
            if (error == EACCES) {
                refuseUnenterable(subjectOf(setting, folder, above), above);
            }
            // The folder above was one at its own look a moment ago.
            if (error == ENOTDIR) {
                refuseFolderGoneAway(subjectOf(setting, folder, above), error);
            }
            refuse(subjectOf(setting, folder, at) + " can't be looked at: " + reasonOf(error));
        }
        if (S_ISLNK(entry.st_mode) && ::stat(at.c_str(), &entry) != 0) {
            const int error = errno;
            const char* how = error == ENOENT  ? " that leads nowhere ("
                              : error == ELOOP ? " that leads in a loop ("
                                               : " that can't be followed (";
            refuse(subjectOf(setting, folder, at) + " is a symbolic link to " + linkTarget(at) + how + reasonOf(error) +
                   ")");
        }
        if (!S_ISDIR(entry.st_mode)) {
            refuse(subjectOf(setting, folder, at) + " is not a folder");
        }
    }
}

// An existing application folder must let this process's user in: the storage lies in it.
void refuseUnenterableApplicationFolder(const fs::path& application) {
    if (::faccessat(AT_FDCWD, application.c_str(), X_OK, AT_EACCESS) != 0 && errno == EACCES) {
        refuseUnenterable("ApplicationFolder " + application.string(), application);
    }
}

// A package folder inside the application folder is opened and made private by the start: one this process's user
// may not enter or list (a restore copied as root) is named with its owner and the mend before the lock, rather than
// fail the start after it.
void refuseUnenterablePackageFolder(const fs::path& packages) {
    if (::faccessat(AT_FDCWD, packages.c_str(), R_OK | X_OK, AT_EACCESS) != 0 && errno == EACCES) {
        refuseUnenterable("PublishedPackageFolder " + packages.string(), packages);
    }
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

[[noreturn]] void refuseRootApplicationFolder(const std::string& name) {
    refuse(name + " is the root folder: the session storage in it is moved aside and removed with its contents");
}

// The files quillon keeps in its application folder: a folder at one of their names (or one below a file's name)
// fails every start until it is removed by hand.
void refuseFolderAtFile(const fs::path& folder, const std::string& name, const FolderPaths& folders,
                        const FolderNames& names) {
    for (const char* file : {kApplicationFolderLockName, kCertificateFileName, kCertificateTemporaryFileName}) {
        const fs::path named = folders.application / file;
        if (sameFolder(folder, named)) {
            refuse(name + " is the file " + file + " of " + names.application);
        }
        if (liesStrictlyInside(folder, named)) {
            refuse(name + " lies inside the file " + file + " of " + names.application);
        }
    }
}

// The rules on where the folders lie, for one form of their paths (as typed or with links resolved).
void checkPlacement(const FolderPaths& folders, const FolderNames& names) {
    if (isRootFolder(folders.application)) {
        refuseRootApplicationFolder(names.application);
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
    refuseFolderAtFile(folders.sessions, names.sessions, folders, names);
    refuseFolderAtFile(folders.packages, names.packages, folders, names);
}

// What is at the storage's path itself (not followed when it is a link); false when nothing is.
bool storageStatus(const fs::path& sessions, struct stat& entry) {
    if (::lstat(sessions.c_str(), &entry) == 0) {
        return true;
    }
    const int error = errno;
    if (error != ENOENT && error != ENOTDIR) {
        refuse("can't look at SessionFolder " + sessions.string() + ": " + reasonOf(error));
    }
    return false;
}

// The target of the link `name` in the open folder `parentFd` (AT_FDCWD: `name` is a path), as a refusal shows it.
std::string linkTargetAt(int parentFd, const char* name) {
    char target[PATH_MAX];
    const ssize_t length = ::readlinkat(parentFd, name, target, sizeof target);
    return length < 0 ? std::string("?") : std::string(target, static_cast<std::size_t>(length));
}

// A killed quillon only ever leaves a folder at the storage's name: a file, FIFO, socket or device there, or a link
// to one, is a setting aimed at the wrong entry, which the start would move aside and remove. `entry` is what the
// name `name` of the open folder `parentFd` (AT_FDCWD: `name` is a path) is, its link not followed.
void refuseStorageThatIsNoFolder(const fs::path& sessions, const struct stat& entry, int parentFd, const char* name) {
    std::string kind;
    if (S_ISLNK(entry.st_mode)) {
        struct stat target {};
        // A link to a folder, or one that leads nowhere, is refused as a link.
        if (::fstatat(parentFd, name, &target, 0) != 0 || S_ISDIR(target.st_mode)) {
            return;
        }
        kind = "a symbolic link to " + entryKind(target) + " (" + linkTargetAt(parentFd, name) + ")";
    } else if (!S_ISDIR(entry.st_mode)) {
        kind = entryKind(entry);
    } else {
        return;
    }
    refuse("SessionFolder " + sessions.string() + " is " + kind +
           ", not a folder: a quillon that ended leaves only a folder there, and the start would move the entry aside "
           "and remove it, so the setting names the wrong entry");
}

// The storage is moved aside and removed as what its path names: a link would go, and a plain folder take its
// place on the application folder's disk, while the sessions it led to stayed.
void refuseLinkedStorage(const fs::path& sessions, const struct stat& entry) {
    if (S_ISLNK(entry.st_mode)) {
        refuse("SessionFolder " + sessions.string() +
               " is a symbolic link: the session storage is moved aside and removed at each start, so it must be a "
               "folder (to keep the sessions on another disk, mount that disk at " +
               sessions.string() + ")");
    }
}

// Every storage quillon makes, and so every one a killed quillon leaves, is 0700; any access for group or others
// (even reading, which lists the session ids) marks a folder quillon did not make, such as /home or a shared one
// named by mistake. One that is not even the service's user's is most likely a disk's mount point left empty: made
// 0700, it would still be moved aside where the service's user cannot remove it.
void refuseOpenStorage(const fs::path& sessions, const struct stat& entry) {
    if (!S_ISDIR(entry.st_mode) || (entry.st_mode & 077) == 0) {
        return;
    }
    const std::string serves =
        entry.st_uid == ::geteuid()
            ? "if the folder is meant for the sessions, make it 0700"
            : "nor is it quillon's user's, but uid " + std::to_string(entry.st_uid) +
                  "'s: if a disk for the sessions mounts there, mount it, its root owned by quillon's user and 0700; "
                  "else remove the folder, and quillon makes its own";
    refuse("SessionFolder " + sessions.string() + " is open to group or others (mode " + octalMode(entry.st_mode) +
           "), as the private session storage that quillon makes (0700) never is: a folder it did not make is not "
           "moved aside and removed (" +
           serves + ")");
}

// The start makes its application folder private (0700): one that others or its group may write to (/tmp, a
// team's 2775 folder, a shared one named by mistake) would be taken from them, so it is refused rather than
// changed.
void refuseSharedApplicationFolder(const std::string& name, mode_t mode) {
    if ((mode & S_IWOTH) != 0) {
        refuse(name + " is writable by others (mode " + octalMode(mode) +
               "), as a shared folder is: quillon makes its application folder private (0700), which would shut the "
               "others out");
    }
    if ((mode & S_IWGRP) != 0) {
        refuse(name + " is writable by its group (mode " + octalMode(mode) +
               "), as a team's shared folder is: quillon makes its application folder private (0700), which would "
               "shut the group out");
    }
}

// The same rule on the path: its link is followed, as the lock follows it; a missing folder is made private.
void refuseSharedApplicationFolder(const fs::path& application) {
    struct stat folder {};
    if (::stat(application.c_str(), &folder) == 0 && S_ISDIR(folder.st_mode)) {
        refuseSharedApplicationFolder("ApplicationFolder " + application.string(), folder.st_mode);
    }
}

// The entries on the way from the locked folder `applicationFd` through `relative` (the components of a checked
// folder below it), looked at without following a link: each existing one must still be the folder the check
// found. `last` judges the last entry where it exists: what it is, its link not followed, and its name in the open
// folder that holds it.
using LastEntryCheck = std::function<void(const struct stat& entry, int parentFd, const char* name)>;
void checkLockedWay(int applicationFd, const fs::path& application, const fs::path& relative, const char* setting,
                    const fs::path& folder, const LastEntryCheck& last) {
    const std::vector<fs::path> parts = pathComponents(relative);
    int at = applicationFd;
    cctool::UniqueFd held;
    fs::path shown = application;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        shown /= parts[i];
        MetEntry met = metEntry(at, parts[i].c_str());
        if (!met.place) {
            if (met.error == ENOENT) {
                return;
            }
            refuse("can't look at " + std::string(setting) + " " + folder.string() + ": " + shown.string() + ": " +
                   reasonOf(met.error));
        }
        if (i + 1 == parts.size() && last) {
            last(met.status, at, parts[i].c_str());
            return;
        }
        if (S_ISLNK(met.status.st_mode)) {
            refuse(subjectOf(setting, folder, shown) +
                   " is a symbolic link now: the settings' check found none there, and in the application folder it "
                   "locked quillon follows none");
        }
        if (!S_ISDIR(met.status.st_mode)) {
            refuse(subjectOf(setting, folder, shown) + " is not a folder");
        }
        // On through the folder met, whatever its name holds now.
        held = std::move(met.place);
        at = held.get();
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
    const FolderPaths typed{typedFolder("ApplicationFolder", options.getApplicationFolder()),
                            typedFolder("SessionFolder", options.getSessionFolder()),
                            typedFolder("PublishedPackageFolder", options.getPublishedPackageFolder())};
    // The application folder first: what fails there would otherwise be blamed on the storage inside it.
    refuseBrokenWay("ApplicationFolder", typed.application, true);
    refuseUnenterableApplicationFolder(typed.application);
    refuseBrokenWay("PublishedPackageFolder", typed.packages, true);
    checkPlacement(typed,
                   {"ApplicationFolder " + typed.application.string(), "SessionFolder " + typed.sessions.string(),
                    "PublishedPackageFolder " + typed.packages.string()});
    refuseBrokenWay("SessionFolder", typed.sessions, false);
    struct stat storage {};
    const bool storageExists = storageStatus(typed.sessions, storage);
    if (storageExists) {
        refuseStorageThatIsNoFolder(typed.sessions, storage, AT_FDCWD, typed.sessions.c_str());
        refuseLinkedStorage(typed.sessions, storage);
    }
    const FolderPaths resolved{resolvedFolder("ApplicationFolder", typed.application),
                               resolvedFolder("SessionFolder", typed.sessions),
                               resolvedFolder("PublishedPackageFolder", typed.packages)};
    checkPlacement(resolved, {nameOf("ApplicationFolder", typed.application, resolved.application),
                              nameOf("SessionFolder", typed.sessions, resolved.sessions),
                              nameOf("PublishedPackageFolder", typed.packages, resolved.packages)});
    if (storageExists) {
        refuseOpenStorage(typed.sessions, storage);
    }
    if (liesStrictlyInside(resolved.packages, resolved.application)) {
        refuseUnenterablePackageFolder(typed.packages);
    }
    refuseSharedApplicationFolder(typed.application);
    return DataFolders{typed, resolved};
}

DataFolders settleDataFolders(Options& options) {
    const DataFolders folders = checkedDataFolders(options);
    options.set("ApplicationFolder", toWide(folders.application.string()));
    options.set("SessionFolder", toWide(folders.sessions.string()));
    options.set("PublishedPackageFolder", toWide(folders.packages.string()));
    return folders;
}

void refuseEntryThatIsNoFolder(const char* setting, const fs::path& folder, const fs::path& at,
                               const struct stat& met) {
    if (!S_ISDIR(met.st_mode)) {
        refuse(subjectOf(setting, folder, at) + " is " + entryKind(met) +
               " now, not a folder: the check on the folder quillon locked found a folder there, and quillon follows "
               "no link in it");
    }
}

void refuseFolderThatCannotBeOpened(const char* setting, const fs::path& folder, const fs::path& at, int error) {
    if (error == EACCES) {
        refuseUnenterable(subjectOf(setting, folder, at), at);
    }
}

void checkLockedFolders(int applicationFd, const DataFolders& folders) {
    const std::string application = "ApplicationFolder " + folders.application.string();
    struct stat held {};
    struct stat above {};
    if (::fstat(applicationFd, &held) != 0 || ::fstatat(applicationFd, "..", &above, AT_SYMLINK_NOFOLLOW) != 0) {
        const int error = errno;
        refuse("can't look at the locked " + application + ": " + reasonOf(error));
    }
    // Only the root folder is its own parent.
    if (sameEntry(held, above)) {
        refuseRootApplicationFolder(application);
    }
    refuseSharedApplicationFolder(application, held.st_mode);
    const fs::path& resolvedApplication = folders.resolved.application;
    checkLockedWay(applicationFd, folders.application,
                   folders.resolved.sessions.lexically_relative(resolvedApplication), "SessionFolder", folders.sessions,
                   [&](const struct stat& storage, int parentFd, const char* name) {
                       refuseStorageThatIsNoFolder(folders.sessions, storage, parentFd, name);
                       refuseLinkedStorage(folders.sessions, storage);
                       refuseOpenStorage(folders.sessions, storage);
                   });
    if (liesStrictlyInside(folders.resolved.packages, resolvedApplication)) {
        checkLockedWay(applicationFd, folders.application,
                       folders.resolved.packages.lexically_relative(resolvedApplication), "PublishedPackageFolder",
                       folders.packages, {});
    }
}

}  // namespace cgictl
