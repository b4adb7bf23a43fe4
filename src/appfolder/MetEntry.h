#pragma once
// An entry of an open folder as one open meets it: a refusal names the kind of the very entry the open met, never
// what a second look finds once another entry has been switched in at the name.

#include <sys/stat.h>

#include "cctool/UniqueFd.h"

namespace cgictl {

// What an open of an entry met.
struct MetEntry {
    cctool::UniqueFd place;  // the entry, open as a place only (O_PATH); none when the open failed
    struct stat status {};   // what `place` is, its link not followed: a symbolic link is one
    int error = 0;           // why the open failed: ENOENT when there is no entry, EACCES when the folder is shut
};

// Opens the entry `name` of the open folder `parentFd` as a place, following no link, and looks at what it is: two
// system calls. Only the right to search `parentFd` is needed; the entry's own mode is met when it is opened for use.
// Never throws.
MetEntry metEntry(int parentFd, const char* name);

// The entry `met` opened for use with `flags` (O_RDONLY | O_DIRECTORY for a folder, O_WRONLY for a file; O_CLOEXEC is
// added): the very file the open met, whatever its name holds now. None, errno set, when the open fails (EACCES: the
// entry's own mode shuts this process's user out; a folder must let it in).
cctool::UniqueFd reopened(const MetEntry& met, int flags);

}  // namespace cgictl
