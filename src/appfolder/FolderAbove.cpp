/*
 * Opens folders relative to a descriptor and climbs one step at a time, each step's stat feeding
 * the next.
 */
#include "appfolder/FolderAbove.h"

#include <fcntl.h>

#include <cerrno>

namespace cgictl {

cctool::UniqueFd openFolderAt(int atFd, const char* path, int flags) {
    cctool::UniqueFd folder(::openat(atFd, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC | flags));
    // O_PATH needs no read right on the folder itself; other errors, such as ENOENT, are not
    // retried.
    if (!folder && errno == EACCES) {
        folder.reset(::openat(atFd, path, O_PATH | O_DIRECTORY | O_CLOEXEC | flags));
    }
    return folder;
}

cctool::UniqueFd folderAbove(int fd, const struct stat& here, struct stat& above) {
    cctool::UniqueFd up = openFolderAt(fd, "..");
    // Inode numbers repeat across file systems, so the device must match too before this counts as
    // the root.
    if (!up || ::fstat(up.get(), &above) != 0 || (above.st_dev == here.st_dev && above.st_ino == here.st_ino)) {
        return {};
    }
    return up;
}

}  // namespace cgictl
