#include "appfolder/MadeFolders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "appfolder/FlockHolder.h"

namespace cgictl {
namespace {

int folderAt(const cctool::UniqueFd& parent) { return parent ? parent.get() : AT_FDCWD; }

}  // namespace

int MadeFolders::make(int parentFd, const std::string& name, mode_t mode) {
    if (::mkdirat(parentFd, name.c_str(), mode) != 0) {
        return errno;
    }
    cctool::UniqueFd parent;
    if (parentFd != AT_FDCWD) {
        parent.reset(::fcntl(parentFd, F_DUPFD_CLOEXEC, 0));
        if (!parent) {
            return 0;  // made, but it cannot be found again: it stays
        }
    }
    made_.push_back({std::move(parent), name});
    return 0;
}

void MadeFolders::removeEmpty() noexcept {
    for (auto made = made_.rbegin(); made != made_.rend(); ++made) {
        const int at = folderAt(made->parent);
        const cctool::UniqueFd folder(
            ::openat(at, made->name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        // A folder not empty fails its removal, and keeps the folders above it.
        if (!folder || folderHolderOf(folder.get(), FolderHolders::Others) ||
            ::unlinkat(at, made->name.c_str(), AT_REMOVEDIR) != 0) {
            return;
        }
    }
    made_.clear();
}

}  // namespace cgictl
