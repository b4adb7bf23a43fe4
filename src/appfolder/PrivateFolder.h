#pragma once

#include <filesystem>
#include <string>

namespace cgictl {

// Creates `folder` with its missing parents and makes it private to the process's user (0700),
// whatever the umask: session ids name folders, and other local accounts must not list them.
// Raises std::filesystem::filesystem_error when the folder cannot be made or its mode set.
void makePrivateFolder(const std::filesystem::path& folder);

// Creates `folder` with its missing parents, private (0700), when it is missing; an existing folder keeps its
// mode. Raises std::filesystem::filesystem_error when the folder cannot be made or its mode set.
void makeMissingFolderPrivate(const std::filesystem::path& folder);

// Makes the folder `name` in the open folder `parentFd` (AT_FDCWD: `name` is a path) with one mkdir, never a
// parent, private (0700) whatever the umask; returns false, changing nothing, when a folder has that name already
// (a link to one is no folder). Raises std::filesystem::filesystem_error with `shown` and the reason otherwise:
// a missing parent, an entry that is no folder, a mode that cannot be set.
bool makePrivateFolderOnce(int parentFd, const std::string& name, const std::filesystem::path& shown);

}  // namespace cgictl
