#pragma once
// The way up from a folder through "..", as the kernel links it now, whatever the folders' names say.

#include <sys/stat.h>

#include "cctool/UniqueFd.h"

namespace cgictl {

// Deeper than any path can go (PATH_MAX holds at most 2,048 components): a walk up never loops, this only bounds it.
inline constexpr int kMaxFolderDepth = 4096;

// The folder `path` (relative to `atFd`; O_NOFOLLOW and the like in `flags`), open for reading, so that its marks can
// be asked and set; where this process's user may not read it, open as a place only (O_PATH). None when it cannot be
// opened. Never throws.
cctool::UniqueFd openFolderAt(int atFd, const char* path, int flags = 0);

// The folder above the open folder `fd` (whose stat is `here`), opened as openFolderAt opens, its stat in `above`;
// none at the root, which is its own parent, or when it cannot be opened. Never throws.
cctool::UniqueFd folderAbove(int fd, const struct stat& here, struct stat& above);

}  // namespace cgictl
