/*
 * Makes folders that end up with mode 0700, and tightens one that is already open. One maker walks
 * up the path for missing parents and creates them from the top down; the other makes a single
 * entry in an open folder and tells whether it did. Failures are thrown as filesystem_error with
 * the system's error code.
 */
#include "appfolder/PrivateFolder.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "cctool/UniqueFd.h"

namespace cgictl {
namespace {

[[noreturn]] void failFolder(int error, const std::filesystem::path& shown) {
    throw std::filesystem::filesystem_error("can't make the folder", shown,
                                            std::error_code(error, std::generic_category()));
}

}  // namespace

void makeOpenFolderPrivate(int fd, const char* what, const std::filesystem::path& shown) {
    struct stat folder {};
    // The mask takes in the setuid, setgid and sticky bits, so 02700 is reset to 0700 too.
    if (::fstat(fd, &folder) != 0 || ((folder.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0)) {
        // Kept before the exception is built, as allocating its strings may change errno.
        const int error = errno;
        throw std::filesystem::filesystem_error(what, shown, std::error_code(error, std::generic_category()));
    }
}

std::filesystem::path makeMissingFolderPrivate(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> missing;  // the deepest first
    for (std::filesystem::path at = folder; at.has_relative_path(); at = at.parent_path()) {
        struct stat entry {};
        if (::stat(at.c_str(), &entry) == 0 || errno != ENOENT) {
            break;
        }
        missing.push_back(at);
    }
    // With only /x there, /x/y/z gives the list /x/y/z, /x/y; read backwards, /x/y is made first
    // and is the path returned.
    std::filesystem::path made;
    for (auto at = missing.rbegin(); at != missing.rend(); ++at) {
        const bool itself = *at == folder;
        if (::mkdir(at->c_str(), itself ? 0700 : 0777) != 0) {
            // EEXIST means another process made this folder after the walk up: its mode is left
            // alone and it is not reported as made here.
            if (errno != EEXIST) {
                throw std::filesystem::filesystem_error("can't make the folder", *at,
                                                        std::error_code(errno, std::generic_category()));
            }
            continue;
        }
        if (made.empty()) {
            made = *at;
        }
        if (itself) {
            // The umask may have taken bits the owner needs.
            std::filesystem::permissions(folder, std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::replace);
        }
    }
    return made;
}

bool makePrivateFolderOnce(int parentFd, const std::string& name, const std::filesystem::path& shown) {
    if (::mkdirat(parentFd, name.c_str(), 0700) != 0) {
        const int error = errno;
        struct stat existing {};
        // fstatat overwrites errno, so the mkdirat error was saved above.
        if (error == EEXIST && ::fstatat(parentFd, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISDIR(existing.st_mode)) {
            return false;
        }
        failFolder(error == EEXIST ? ENOTDIR : error, shown);
    }
    // The umask may have taken bits the owner needs; the folder is opened, not its name followed again.
    const cctool::UniqueFd folder(::openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder || ::fchmod(folder.get(), 0700) != 0) {
        failFolder(errno, shown);
    }
    return true;
}

}  // namespace cgictl
