#pragma once
// Session storage that an earlier process left behind (it was killed, or its stop was cut short): at start it is
// moved aside under a name of its own, beside the storage, and removed in the background, so that neither the
// start nor the stop waits for it.

#include <filesystem>
#include <functional>
#include <vector>

namespace cgictl {

// Renames `storage` (a folder, or whatever entry has its name) to "<storage>.stale-<pid>-<n>" in the same parent,
// with this process's pid and the first n not taken, and returns the new path; returns an empty path when there
// is no entry named `storage`. Raises std::filesystem::filesystem_error when the rename fails.
std::filesystem::path moveStorageAside(const std::filesystem::path& storage);

// Every entry beside `storage` whose name is that of `storage` followed by ".stale-": what moveStorageAside made,
// at this start or at an earlier one whose removal did not end. Empty when the parent cannot be read.
std::vector<std::filesystem::path> staleStorageFolders(const std::filesystem::path& storage);

// Removes `entry` and, for a folder, everything under it, one entry at a time, and calls `stopRequested` before
// each: once it answers true nothing more is removed. Symbolic links are removed, never followed. Returns true when
// `entry` is gone; false when the stop came first or an entry could not be removed (logged as a warning). Never
// throws, except what `stopRequested` throws.
bool removeTreeUntil(const std::filesystem::path& entry, const std::function<bool()>& stopRequested);

}  // namespace cgictl
