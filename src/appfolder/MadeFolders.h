#pragma once
// The folders a start made on its way, so that a start refused after making them can remove them again and has
// changed nothing.

#include <sys/types.h>

#include <string>
#include <vector>

#include "cctool/UniqueFd.h"

namespace cgictl {

// Folders made, each by its name in the folder it was made in. Not thread-safe.
class MadeFolders {
public:
    MadeFolders() = default;
    MadeFolders(const MadeFolders&) = delete;
    MadeFolders& operator=(const MadeFolders&) = delete;

    // Makes the folder `name` in the open folder `parentFd` (AT_FDCWD: `name` is a path) with `mode` (less the
    // umask), with one mkdir, and records it. Returns 0 once made, else the mkdir's errno (EEXIST when an entry has
    // that name), recording nothing.
    int make(int parentFd, const std::string& name, mode_t mode);

    // Removes the folders recorded, the last made first, each only while it is empty and no other process holds it
    // (FlockHolder.h: another quillon that shares the package folder may have taken it meanwhile); one that is not
    // is left, and so are the folders above it. Never throws.
    void removeEmpty() noexcept;

private:
    struct Made {
        cctool::UniqueFd parent;  // none: the name is a path
        std::string name;
    };
    std::vector<Made> made_;
};

}  // namespace cgictl
