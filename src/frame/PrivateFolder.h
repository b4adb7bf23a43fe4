#pragma once

#include <filesystem>

namespace cgictl {

// Creates `folder` with its missing parents and makes it private to the process's user (0700),
// whatever the umask: session ids name folders, and other local accounts must not list them.
// Raises std::filesystem::filesystem_error when the folder cannot be made or its mode set.
void makePrivateFolder(const std::filesystem::path& folder);

// Creates `folder` with its missing parents, private (0700), when it is missing; an existing folder keeps its
// mode. Raises std::filesystem::filesystem_error when the folder cannot be made or its mode set.
void makeMissingFolderPrivate(const std::filesystem::path& folder);

}  // namespace cgictl
