#pragma once
// The removal of a folder with everything under it, one entry at a time, that a stop can end between two entries
// and that one entry it cannot remove does not end.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace cgictl {

// What a removal did.
struct TreeRemoval {
    // The stop came before the walk's end. What is left then was not counted.
    bool stopped = false;
    // The entries that stayed when the walk ended by itself: each one whose removal failed, each folder passed
    // over as it lies on another mount or another process holds it locked, and each folder kept by what stayed in
    // it (the top one included). What lies under a folder that could not be opened or was passed over is not
    // counted.
    std::uint64_t left = 0;
    // Of those, the folders passed over as another process holds them locked: whatever holds them stays where it is.
    std::uint64_t heldByOthers = 0;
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
// as a failure). It stays on one mount, as rm --one-file-system does: here the top entry's own, so a top that is a
// mount point has its contents removed; a folder below it that lies on another file system or mount (a bind mount
// of a folder of the same disk too) is neither entered nor removed, but passed over as one that failed ("it lies
// on another mount or file system"), so what is mounted inside the tree is never touched. A folder that another
// process holds when the walk comes to it (another quillon's application folder, ApplicationFolderLock.h, or the
// package folder it uses), in this pid namespace or any other, is passed over the same way ("another process holds
// it locked (pid <pid>)", "(not visible from here: another pid namespace)"), and so stay the folders above it; each
// folder is asked so (FlockHolder.h: one system call more for a folder no one holds, and the question holds nothing).
// It keeps the names of at most 1,024 entries of each folder on the way down, read anew from the folder's start when
// they are used up, so a huge folder costs no more memory than a small one.
//
// Never throws, except what `stopRequested` throws. Not thread-safe for one tree.
TreeRemoval removeTreeUntil(const std::filesystem::path& entry, const std::function<bool()>& stopRequested);

// The same removal of the entry `name` of the open folder `parentFd`, whatever path names that folder now (the
// descriptor is duplicated, never taken), staying on `parentFd`'s own mount: an entry `name` that is a mount point
// is passed over whole. `shown` is the entry's path as failures name it.
TreeRemoval removeTreeUntil(int parentFd, const std::string& name, const std::filesystem::path& shown,
                            const std::function<bool()>& stopRequested);

// The same removal of each entry of `names` in the open folder `folderFd`, one after the other, summed up as one:
// the entries left added, the first failure kept; it ends at the first stop. Every entry stays on `folderFd`'s
// own mount, as above. `shownFolder` is the folder's path as failures name it. The folder itself stays.
TreeRemoval removeEntriesUntil(int folderFd, const std::vector<std::string>& names,
                               const std::filesystem::path& shownFolder, const std::function<bool()>& stopRequested);

// The same removal of everything the open folder `folderFd` holds but its entries `spared`, which stay with what
// they hold; the folder itself stays and is not counted. It stays on `folderFd`'s own mount, and reads the names in
// batches as above, so a huge folder costs no more memory than a small one. When another process holds `folderFd`
// itself locked, nothing is removed and the folder counts as the one entry left.
TreeRemoval removeContentsUntil(int folderFd, const std::filesystem::path& shown, const std::set<std::string>& spared,
                                const std::function<bool()>& stopRequested);

}  // namespace cgictl
