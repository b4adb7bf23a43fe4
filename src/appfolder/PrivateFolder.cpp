#include "appfolder/PrivateFolder.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <system_error>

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
    if (::fstat(fd, &folder) != 0 || ((folder.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0)) {
        const int error = errno;
        throw std::filesystem::filesystem_error(what, shown, std::error_code(error, std::generic_category()));
    }
}

void makeMissingFolderPrivate(const std::filesystem::path& folder) {
    if (std::filesystem::create_directories(folder)) {
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
    }
}

bool makePrivateFolderOnce(int parentFd, const std::string& name, const std::filesystem::path& shown) {
    if (::mkdirat(parentFd, name.c_str(), 0700) != 0) {
        const int error = errno;
        struct stat existing {};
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
