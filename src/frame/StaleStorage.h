#pragma once
// Session storage that an earlier process left behind (it was killed, or its stop was cut short): at start it is
// moved aside under a name of its own, beside the storage, and removed in the background, so that neither the
// start nor the stop waits for it.

#include <filesystem>
#include <vector>

namespace cgictl {

// How many names moveStorageAside tries before it gives up: each one taken is a storage of this very pid that was
// never removed, so so many of them mean something else is wrong.
inline constexpr unsigned kAsideNames = 1000;

// Renames `storage` (a folder, or whatever entry has its name) to "<storage>.stale-<pid>-<n>" in the same parent,
// with this process's pid and the first n not taken, and returns the new path; returns an empty path when there
// is no entry named `storage`. Raises std::filesystem::filesystem_error with the path and the reason when either
// name cannot be looked at (anything but "not found": a name too long, a folder that cannot be searched), when the
// first kAsideNames names are taken, or when the rename fails; nothing is moved then.
std::filesystem::path moveStorageAside(const std::filesystem::path& storage);

// Every entry beside `storage` whose name is that of `storage` followed by ".stale-": what moveStorageAside made,
// at this start or at an earlier one whose removal did not end. Empty when the parent cannot be read.
std::vector<std::filesystem::path> staleStorageFolders(const std::filesystem::path& storage);

}  // namespace cgictl
