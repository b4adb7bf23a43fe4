#include "appfolder/MetEntry.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

namespace cgictl {

MetEntry metEntry(int parentFd, const char* name) {
    MetEntry met;
    met.place.reset(::openat(parentFd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!met.place || ::fstat(met.place.get(), &met.status) != 0) {
        met.error = errno;
        met.place.reset();
    }
    return met;
}

cctool::UniqueFd reopened(const MetEntry& met, int flags) {
    // A folder is entered from itself, which its search right must allow; any other file only through its
    // descriptor's link in /proc.
    if (S_ISDIR(met.status.st_mode)) {
        return cctool::UniqueFd(::openat(met.place.get(), ".", flags | O_CLOEXEC));
    }
    return cctool::UniqueFd(::open(("/proc/self/fd/" + std::to_string(met.place.get())).c_str(), flags | O_CLOEXEC));
}

}  // namespace cgictl
