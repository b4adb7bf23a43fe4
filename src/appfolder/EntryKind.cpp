/*
 * Turns the type in a stat result's mode into a phrase with its article, looking at no file
 * itself.
 */
#include "appfolder/EntryKind.h"

namespace cgictl {

std::string entryKind(const struct stat& entry) {
    // Types are whole values under the mask, not flags: a socket's 0140000 contains a file's
    // 0100000, so a bit test would confuse them.
    switch (entry.st_mode & S_IFMT) {
        case S_IFDIR:
            return "a folder";
        case S_IFREG:
            return "a file";
        case S_IFIFO:
            return "a FIFO";
        case S_IFSOCK:
            return "a socket";
        case S_IFCHR:
            return "a character device";
        case S_IFBLK:
            return "a block device";
        case S_IFLNK:
            return "a symbolic link";
        default:
            return "an entry of unknown type";
    }
}

}  // namespace cgictl
