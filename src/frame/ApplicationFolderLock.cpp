#include "frame/ApplicationFolderLock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string>
#include <system_error>

#include "trace/Log.h"

namespace cgictl {
namespace {

[[noreturn]] void failLocking(int error, const std::string& what) {
    throw std::system_error(error, std::generic_category(), what);
}

flock wholeFileWriteLock() {
    flock lock{};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    return lock;
}

// The pid of the process whose lock refuses ours; 0 when none holds one any more (it ended meanwhile).
pid_t lockHolder(int fd, const std::filesystem::path& file) {
    flock probe = wholeFileWriteLock();
    if (::fcntl(fd, F_GETLK, &probe) != 0) {
        failLocking(errno, "can't read the lock of " + file.string());
    }
    return probe.l_type == F_UNLCK ? 0 : probe.l_pid;
}

// Takes the lock; raises when another process holds it. The holder may end between the refusal and the look at
// who holds it: the lock is then tried again.
void takeLock(int fd, const std::filesystem::path& folder, const std::filesystem::path& file) {
    constexpr int kTries = 3;
    for (int attempt = 1;; ++attempt) {
        flock lock = wholeFileWriteLock();
        if (::fcntl(fd, F_SETLK, &lock) == 0) {
            return;
        }
        if (errno != EAGAIN && errno != EACCES) {
            failLocking(errno, "can't lock " + file.string());
        }
        const pid_t holder = lockHolder(fd, file);
        if (holder != 0 || attempt == kTries) {
            throw std::runtime_error("the application folder " + folder.string() + " is in use by process " +
                                     std::to_string(holder) + " (it holds " + file.string() + "); nothing was changed");
        }
    }
}

void writeHolderPid(int fd, const std::filesystem::path& file) {
    const std::string text = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) {
        QLOG_WARNING << "can't write this process's pid into " << file.string();
    }
}

}  // namespace

ApplicationFolderLock::ApplicationFolderLock(const std::filesystem::path& folder) : folder_(folder), fd_(-1) {
    std::filesystem::create_directories(folder_);
    const std::filesystem::path file = folder_ / kApplicationFolderLockName;
    fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0) {
        failLocking(errno, "can't open " + file.string());
    }
    try {
        takeLock(fd_, folder_, file);
    } catch (...) {
        ::close(fd_);
        throw;
    }
    writeHolderPid(fd_, file);
}

ApplicationFolderLock::~ApplicationFolderLock() {
    // The pid of an ended process would mislead; the next holder writes its own.
    if (::ftruncate(fd_, 0) != 0) {
        QLOG_WARNING << "can't empty " << (folder_ / kApplicationFolderLockName).string();
    }
    ::close(fd_);
}

}  // namespace cgictl
