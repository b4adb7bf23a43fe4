#pragma once
// The removal of a folder with everything under it, one entry at a time, that a stop can end between two entries
// and that one entry it cannot remove does not end.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace cgictl {

// What a removal did.
struct TreeRemoval {
    // The stop came before the walk's end. What is left then was not counted.
    bool stopped = false;
    // The entries that stayed when the walk ended by itself: each one whose removal failed, each folder passed
    // over as it lies on another mount, and each folder kept by what stayed in it (the top one included). What
    // lies under a folder that could not be opened or was passed over is not counted.
    std::uint64_t left = 0;
    // The first entry whose removal failed, and why; empty when none did.
    std::filesystem::path firstFailedEntry;
    std::string firstFailure;

    bool removed() const { return !stopped && left == 0; }
};

// Removes `entry` and, for a folder, everything under it, and asks `stopRequested` before each entry: once it
// answers true nothing more is removed. An entry that cannot be removed is passed over (traced at Debug) and its
// siblings go on. `entry` may be missing: nothing is done.
//
// The walk goes by descriptor (openat with O_NOFOLLOW and O_DIRECTORY, unlinkat): a symbolic link is removed as
// a link and never followed, not even when an entry is swapped for one during the walk. It holds two or three
// descriptors whatever the depth: it goes down by closing the folder it leaves and back up through "..", checked
// against the device and inode it came from, as fts does (a folder moved away meanwhile ends the walk, counted
// as a failure). It stays on the top entry's own mount, as rm --one-file-system does: a folder below it that lies
// on another file system or mount (a bind mount of a folder of the same disk too) is neither entered nor removed,
// but passed over as one that failed, so what is mounted inside the tree is never touched. It keeps the names of
// at most 1,024 entries of each folder on the way down, read anew from the folder's start when they are used up,
// so a huge folder costs no more memory than a small one.
//
// Never throws, except what `stopRequested` throws. Not thread-safe for one tree.
TreeRemoval removeTreeUntil(const std::filesystem::path& entry, const std::function<bool()>& stopRequested);

// The same removal of the entry `name` of the open folder `parentFd`, whatever path names that folder now (the
// descriptor is duplicated, never taken). `shown` is the entry's path as failures name it.
TreeRemoval removeTreeUntil(int parentFd, const std::string& name, const std::filesystem::path& shown,
                            const std::function<bool()>& stopRequested);

// The same removal of each entry of `names` in the open folder `folderFd`, one after the other, summed up as one:
// the entries left added, the first failure kept; it ends at the first stop. `shownFolder` is the folder's path
// as failures name it. The folder itself stays.
TreeRemoval removeEntriesUntil(int folderFd, const std::vector<std::string>& names,
                               const std::filesystem::path& shownFolder, const std::function<bool()>& stopRequested);

}  // namespace cgictl
