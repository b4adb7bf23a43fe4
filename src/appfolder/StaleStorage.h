#pragma once
// Session storage that an earlier process left behind (it was killed, or its stop was cut short): at start it is
// moved aside under a name of its own, beside the storage, and removed in the background, so that neither the
// start nor the stop waits for it. Everything here goes by the descriptor of an open folder, never by its path:
// what the path names later is not touched.

#include <sys/types.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace cgictl {

// How many names moveStorageAside tries before it gives up: each one taken is a storage of this very pid that was
// never removed, so so many of them mean something else is wrong.
inline constexpr unsigned kAsideNames = 1000;

// The rename the moves aside go through, as renameat2 takes it (0, or -1 with errno). ::renameat2 itself but in
// tests, which pass one that refuses flags as some file systems do, or that acts between a look and the rename.
using RenameAt = std::function<int(int fromFd, const char* from, int toFd, const char* to, unsigned flags)>;

// Renames the entry `name` of the open folder `parentFd` (a folder, or whatever entry has that name) to
// "<name>.stale-<pid>-<n>" in the same folder, with this process's pid and the first n not taken, and returns the
// new name; returns an empty name when there is no entry `name`. The rename never replaces an entry
// (RENAME_NOREPLACE), so no name is looked at apart from the rename itself; where the file system takes no rename
// flags (EINVAL: the NFS client, 9p, older FUSE), it looks whether the new name is taken (fstatat, no link followed)
// and then renames plainly: only this process makes names with its pid. Raises std::filesystem::filesystem_error
// with `shown` (the entry's path as failures name it) and the reason when the rename fails otherwise (EBUSY: the
// entry is a mount point) or the first kAsideNames names are taken; nothing is moved then.
std::string moveStorageAside(int parentFd, const std::string& name, const std::filesystem::path& shown,
                             const RenameAt& rename = ::renameat2);

// The same move of the folder `name`, made only while that name names the folder whose device and inode are
// `device` and `inode` (looked at right before, without following a link): an entry put at the name meanwhile is
// left alone, and one that took the name between the look and the rename is put back at it. Returns the new
// name, or an empty one when nothing was moved. Raises as moveStorageAside does, and when an entry moved by
// mistake cannot be put back (naming where it lies).
std::string moveFolderAsideWhileNamed(int parentFd, const std::string& name, const std::filesystem::path& shown,
                                      dev_t device, ino_t inode, const RenameAt& rename = ::renameat2);

// Whether the entry `name` of the open folder `parentFd` is the folder of device `device` and inode `inode`; a
// symbolic link is never followed.
bool entryIsFolder(int parentFd, const std::string& name, dev_t device, ino_t inode);

// The names in the open folder `parentFd` that are `name` followed by ".stale-": what moveStorageAside made, at
// this start or at an earlier one whose removal did not end. Empty when the folder cannot be read (traced).
std::vector<std::string> staleStorageNames(int parentFd, const std::string& name);

// The names of the entries of the open folder `folderFd`, "." and ".." left out, in no particular order. Raises
// std::filesystem::filesystem_error with `shown` and the reason when the folder cannot be read.
std::vector<std::string> entryNames(int folderFd, const std::filesystem::path& shown);

}  // namespace cgictl
