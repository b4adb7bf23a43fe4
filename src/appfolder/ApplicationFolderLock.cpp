#include "appfolder/ApplicationFolderLock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

#include "appfolder/EntryKind.h"
#include "appfolder/FlockHolder.h"
#include "appfolder/FolderGoneAway.h"
#include "appfolder/MetEntry.h"
#include "cctool/UniqueFd.h"
#include "trace/Log.h"

namespace cgictl {
namespace {

[[noreturn]] void failLocking(int error, const std::string& what) {
    throw std::system_error(error, std::generic_category(), what);
}

// The pid file's text, for when the kernel does not say who holds the folder; empty when there is none, or when the
// name holds no regular file (a FIFO there would block the read until a writer came).
std::string pidFileText(const std::filesystem::path& file) {
    const cctool::UniqueFd in(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    struct stat entry {};
    if (!in || ::fstat(in.get(), &entry) != 0 || !S_ISREG(entry.st_mode)) {
        return {};
    }
    char head[32];
    const ssize_t length = ::read(in.get(), head, sizeof head);
    const std::string text(head, length > 0 ? static_cast<std::size_t>(length) : 0);
    const std::string line = text.substr(0, text.find('\n'));
    return line.find_first_not_of("0123456789") == std::string::npos ? line : std::string();
}

[[noreturn]] void refuseInUse(const std::filesystem::path& folder, const std::string& holder) {
    throw std::runtime_error("the application folder " + folder.string() + " is in use by " + holder +
                             " (it holds the lock on the folder); nothing was changed");
}

// The holder as the refusal names it: "process <pid>" as the kernel shows it; for a holder in another pid namespace
// (the kernel shows none), what its pid file says, which is a pid of that namespace.
std::string holderText(pid_t holder, const std::filesystem::path& folder) {
    if (holder != 0) {
        return "process " + std::to_string(holder);
    }
    const std::string text = pidFileText(folder / kApplicationFolderLockName);
    return "a process not visible from here (another pid namespace" +
           (text.empty() ? "" : "; its pid file says " + text) + ")";
}

// Takes the lock; raises when another holder has it.
void takeFolderLock(int fd, const std::filesystem::path& folder, FolderHold hold) {
    if (const std::optional<pid_t> holder =
            takeFolderHold(fd, hold, "can't lock the application folder " + folder.string())) {
        refuseInUse(folder, holderText(*holder, folder));
    }
}

// A folder on the way that the start found may be moved or removed meanwhile (by another quillon's start, which moves
// aside the storage it lies in, and removes that later): a make or open that finds no folder where one was is refused
// as one that went away.
[[noreturn]] void refuseGoneAway(const std::filesystem::path& folder, int error) {
    refuseFolderGoneAway("the application folder " + folder.string(), error);
}

// A missing folder is made private at once: made with the umask's mode it could be open to the group, which the
// folder rules refuse.
void makeMissingFolder(const std::filesystem::path& folder) {
    if (folder.has_parent_path()) {
        try {
            std::filesystem::create_directories(folder.parent_path());
        } catch (const std::filesystem::filesystem_error& e) {
            // A folder it found or made on the way is gone before the next one is made in it.
            if (e.code() == std::errc::no_such_file_or_directory) {
                refuseGoneAway(folder, ENOENT);
            }
            throw;
        }
    }
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        const int error = errno;
        // Its parents were there a moment ago.
        if (error == ENOENT || error == ENOTDIR) {
            refuseGoneAway(folder, error);
        }
        failLocking(error, "can't make the application folder " + folder.string());
    }
}

// The pid file is quillon's alone, and only ever a regular file: any other entry at its name (a FIFO, whose open would
// block the start for ever while it holds the lock; a socket, a device, a folder, a link) was put there by someone
// else, and is refused naming it.
[[noreturn]] void refuseOtherPidFile(const std::filesystem::path& file, const struct stat& entry) {
    throw std::runtime_error("the pid file " + file.string() + " is " + entryKind(entry) +
                             ", not a regular file: quillon writes its pid there, and makes the file when it is "
                             "missing (remove the entry); nothing was changed");
}

// The pid file, open for writing: the regular file the open met at its name, or one made there. Another entry is
// refused by the kind the open met, before anything opens it for use. No other start makes the file while the lock
// is held; an entry put at the name by someone else as it is made is met anew, a few times.
cctool::UniqueFd openPidFile(int folderFd, const std::filesystem::path& file) {
    constexpr int kTries = 3;
    for (int attempt = 1;; ++attempt) {
        const MetEntry met = metEntry(folderFd, kApplicationFolderLockName);
        if (met.place) {
            if (!S_ISREG(met.status.st_mode)) {
                refuseOtherPidFile(file, met.status);
            }
            cctool::UniqueFd pidFile = reopened(met, O_WRONLY);
            if (!pidFile) {
                const int error = errno;
                failLocking(error, "can't open " + file.string());
            }
            return pidFile;
        }
        if (met.error != ENOENT) {
            failLocking(met.error, "can't open " + file.string());
        }
        cctool::UniqueFd made(
            ::openat(folderFd, kApplicationFolderLockName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (made) {
            return made;
        }
        const int error = errno;
        // Nothing is made in a folder removed since it was opened.
        if (error == ENOENT) {
            refuseGoneAway(file.parent_path(), error);
        }
        if (error != EEXIST || attempt == kTries) {
            failLocking(error, "can't open " + file.string());
        }
    }
}

}  // namespace

ApplicationFolderLock::ApplicationFolderLock(const std::filesystem::path& folder, const FolderVet& vet, FolderHold hold)
    : folder_(folder) {
    makeMissingFolder(folder_);
    folderFd_.reset(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folderFd_) {
        const int error = errno;
        // It was made or found there a moment ago.
        if (error == ENOENT) {
            refuseGoneAway(folder_, error);
        }
        failLocking(error, "can't open the application folder " + folder_.string());
    }
    takeFolderLock(folderFd_.get(), folder_, hold);
    // Before the vet looks at the others: of two starts whose folders nest, each shows its hold before it looks.
    above_ = markFoldersAbove(folderFd_.get());
    if (vet) {
        vet(folderFd_.get());
    }
    // In the folder just locked, whatever its path names now.
    pidFile_ = openPidFile(folderFd_.get(), folder_ / kApplicationFolderLockName);
    const std::string text = std::to_string(::getpid()) + "\n";
    if (::ftruncate(pidFile_.get(), 0) != 0 ||
        ::pwrite(pidFile_.get(), text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) {
        QLOG_WARNING << "can't write this process's pid into " << (folder_ / kApplicationFolderLockName).string();
    }
}

void ApplicationFolderLock::endStart() {
    endFolderStart(folderFd_.get(), "can't end the start on the application folder " + folder_.string());
}

ApplicationFolderLock::~ApplicationFolderLock() {
    // The pid of an ended process would mislead; the next holder writes its own. The lock goes with folderFd_.
    if (::ftruncate(pidFile_.get(), 0) != 0) {
        QLOG_WARNING << "can't empty " << (folder_ / kApplicationFolderLockName).string();
    }
}

}  // namespace cgictl
