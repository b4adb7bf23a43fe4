#pragma once

#include <filesystem>
#include <string>

namespace cgictl {

// Makes the open folder `fd` private to the process's user (0700) unless it is already: session ids name folders,
// and other local accounts must not list them. A folder already private is left as it is, so one on a read-only
// disk passes. Raises std::filesystem::filesystem_error with `what`, `shown` and the reason when the mode cannot be
// read or set.
void makeOpenFolderPrivate(int fd, const char* what, const std::filesystem::path& shown);

// Creates `folder` with its missing parents (the umask's mode) as its path leads, links followed, the folder itself
// private (0700), when it is missing; an existing folder keeps its mode. Returns the topmost folder this call made
// (empty: none). Raises std::filesystem::filesystem_error when a folder cannot be made or its mode set.
std::filesystem::path makeMissingFolderPrivate(const std::filesystem::path& folder);

// Makes the folder `name` in the open folder `parentFd` (AT_FDCWD: `name` is a path) with one mkdir, never a
// parent, private (0700) whatever the umask; returns false, changing nothing, when a folder has that name already
// (a link to one is no folder). Raises std::filesystem::filesystem_error with `shown` and the reason otherwise:
// a missing parent, an entry that is no folder, a mode that cannot be set.
bool makePrivateFolderOnce(int parentFd, const std::string& name, const std::filesystem::path& shown);

}  // namespace cgictl
