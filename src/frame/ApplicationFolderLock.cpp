#include "frame/ApplicationFolderLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>

#include "cctool/UniqueFd.h"
#include "trace/Log.h"

namespace cgictl {
namespace {

[[noreturn]] void failLocking(int error, const std::string& what) {
    throw std::system_error(error, std::generic_category(), what);
}

// The pid of the process whose flock is on the file (device, inode), as /proc/locks shows it: lines such as
// "3: FLOCK  ADVISORY  WRITE 1234 fe:00:10952812 0 EOF" (major and minor in hex, the inode in decimal); a waiter's
// line has "->" after its number. 0 when none is shown, or its pid is not visible from here (shown as 0).
pid_t flockHolderOf(dev_t device, ino_t inode) {
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
        char kind[16] = {};
        long pid = 0;
        unsigned deviceMajor = 0;
        unsigned deviceMinor = 0;
        std::uintmax_t number = 0;
        if (std::sscanf(line.c_str(), "%*d: %15s %*s %*s %ld %x:%x:%ju", kind, &pid, &deviceMajor, &deviceMinor,
                        &number) == 5 &&
            std::string(kind) == "FLOCK" && deviceMajor == major(device) && deviceMinor == minor(device) &&
            number == inode) {
            return static_cast<pid_t>(pid);
        }
    }
    return 0;
}

// The pid file's text, for when the kernel does not say who holds the folder; empty when there is none.
std::string pidFileText(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string text;
    std::getline(in, text);
    return text.find_first_not_of("0123456789") == std::string::npos ? text : std::string();
}

[[noreturn]] void refuseInUse(const std::filesystem::path& folder, const std::string& holder) {
    throw std::runtime_error("the application folder " + folder.string() + " is in use by process " + holder +
                             " (it holds the lock on the folder); nothing was changed");
}

// Takes the lock; raises when another holder has it. The holder may end between the refusal and the look at who
// holds it: the lock is then tried again, a few times.
void takeFolderLock(int fd, const std::filesystem::path& folder) {
    struct stat identity {};
    if (::fstat(fd, &identity) != 0) {
        const int error = errno;
        failLocking(error, "can't look at the application folder " + folder.string());
    }
    constexpr int kTries = 3;
    for (int attempt = 1;; ++attempt) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            return;
        }
        if (errno != EWOULDBLOCK) {
            const int error = errno;
            failLocking(error, "can't lock the application folder " + folder.string());
        }
        const pid_t holder = flockHolderOf(identity.st_dev, identity.st_ino);
        if (holder > 0) {
            refuseInUse(folder, std::to_string(holder));
        }
        if (attempt == kTries) {
            const std::string text = pidFileText(folder / kApplicationFolderLockName);
            refuseInUse(folder, text.empty() ? "unknown" : text);
        }
    }
}

}  // namespace

ApplicationFolderLock::ApplicationFolderLock(const std::filesystem::path& folder) : folder_(folder) {
    std::filesystem::create_directories(folder_);
    folderFd_.reset(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folderFd_) {
        const int error = errno;
        failLocking(error, "can't open the application folder " + folder_.string());
    }
    takeFolderLock(folderFd_.get(), folder_);
    // In the folder just locked, whatever its path names now.
    pidFile_.reset(
        ::openat(folderFd_.get(), kApplicationFolderLockName, O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!pidFile_) {
        const int error = errno;
        failLocking(error, "can't open " + (folder_ / kApplicationFolderLockName).string());
    }
    const std::string text = std::to_string(::getpid()) + "\n";
    if (::ftruncate(pidFile_.get(), 0) != 0 ||
        ::pwrite(pidFile_.get(), text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) {
        QLOG_WARNING << "can't write this process's pid into " << (folder_ / kApplicationFolderLockName).string();
    }
}

ApplicationFolderLock::~ApplicationFolderLock() {
    // The pid of an ended process would mislead; the next holder writes its own. The lock goes with folderFd_.
    if (::ftruncate(pidFile_.get(), 0) != 0) {
        QLOG_WARNING << "can't empty " << (folder_ / kApplicationFolderLockName).string();
    }
}

}  // namespace cgictl
