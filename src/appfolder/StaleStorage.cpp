/*
 * Renames a folder to a free stale name beside it, and lists such names and the entries of a
 * folder. Every move goes through one rename helper that reports a taken target instead of
 * replacing it, which lets the caller try the next number. The guarded move adds a check of device
 * and inode before and after the rename, since a rename acts on a name and not on the folder
 * behind it.
 */
#include "appfolder/StaleStorage.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>

#include "trace/Log.h"

namespace cgictl {
namespace {

namespace fs = std::filesystem;

std::string staleNamePrefix(const std::string& name) { return name + ".stale-"; }

struct FolderStreamClose {
    void operator()(DIR* stream) const { ::closedir(stream); }
};

// Calls `take` with the name of each entry of `folderFd` but "." and ".."; the error number when the folder
// cannot be read, else 0. A folder stream of its own: the descriptor's offset is not moved.
template <class Take>
int forEachEntry(int folderFd, Take take) {
    // Opening "." gives a new open file; a dup would share its read position with folderFd.
    const int own = ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (own < 0) {
        return errno;
    }
    const std::unique_ptr<DIR, FolderStreamClose> stream(::fdopendir(own));
    if (!stream) {
        // The stream owns the descriptor only once fdopendir succeeds, so here it is closed by
        // hand, after errno is saved from that close.
        const int error = errno;
        ::close(own);
        return error;
    }
    for (;;) {
        // readdir returns null both at the end and on an error, and only errno tells them apart;
        // it is cleared each round because `take` may have left it set.
        errno = 0;
        const dirent* entry = ::readdir(stream.get());
        if (entry == nullptr) {
            return errno;
        }
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            take(entry->d_name);
        }
    }
}

// Renames `from` to `to` in the folder `parentFd` unless `to` is taken: 0, or the error number (EEXIST when `to`
// is taken). Where the file system takes no rename flags, a look at `to` comes first, then a plain rename.
int renameWithoutReplacing(int parentFd, const std::string& from, const std::string& to, const RenameAt& rename) {
    if (rename(parentFd, from.c_str(), parentFd, to.c_str(), RENAME_NOREPLACE) == 0) {
        return 0;
    }
    const int refused = errno;
    if (refused != EINVAL) {
        return refused;
    }
    struct stat taken {};
    if (::fstatat(parentFd, to.c_str(), &taken, AT_SYMLINK_NOFOLLOW) == 0) {
        return EEXIST;
    }
    const int looked = errno;
    // Only ENOENT shows that the name is free. After any other failure of the look nothing is
    // renamed, since a plain rename could replace a file or an empty folder.
    if (looked != ENOENT) {
        return looked;
    }
    return rename(parentFd, from.c_str(), parentFd, to.c_str(), 0) == 0 ? 0 : errno;
}

}  // namespace

std::string moveStorageAside(int parentFd, const std::string& name, const fs::path& shown, const RenameAt& rename) {
    // For the name "sessions" and pid 4242 the first try is "sessions.stale-4242-0"; if that is
    // taken, the rename gives EEXIST and the loop goes on to "sessions.stale-4242-1".
    const std::string prefix = staleNamePrefix(name) + std::to_string(::getpid()) + "-";
    for (unsigned n = 0; n < kAsideNames; ++n) {
        const std::string aside = prefix + std::to_string(n);
        const int error = renameWithoutReplacing(parentFd, name, aside, rename);
        if (error == 0) {
            return aside;
        }
        // The source is gone, so there is nothing to move; the empty name tells the caller so.
        if (error == ENOENT) {
            return {};
        }
        if (error != EEXIST) {
            throw fs::filesystem_error("can't move the session storage aside", shown, shown.parent_path() / aside,
                                       std::error_code(error, std::generic_category()));
        }
    }
    throw fs::filesystem_error(
        "can't move the session storage aside: the first " + std::to_string(kAsideNames) + " names are taken", shown,
        shown.parent_path() / (prefix + "0"), std::make_error_code(std::errc::file_exists));
}

bool entryIsFolder(int parentFd, const std::string& name, dev_t device, ino_t inode) {
    struct stat named {};
    // Both numbers are compared because an inode number is unique only within its file system. A
    // failed look, such as for a missing entry, counts as no match.
    return ::fstatat(parentFd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == device &&
           named.st_ino == inode;
}

std::string moveFolderAsideWhileNamed(int parentFd, const std::string& name, const fs::path& shown, dev_t device,
                                      ino_t inode, const RenameAt& rename) {
    if (!entryIsFolder(parentFd, name, device, inode)) {
        return {};
    }
    const std::string aside = moveStorageAside(parentFd, name, shown, rename);
    // The second look is at the new name: it confirms that the entry just moved is the folder
    // meant.
    if (aside.empty() || entryIsFolder(parentFd, aside, device, inode)) {
        return aside;
    }
    // Another entry took the name between the look and the rename: it goes back where it was.
    const int error = renameWithoutReplacing(parentFd, aside, name, rename);
    // Putting it back replaces nothing either: if the name has been taken yet again, this is
    // EEXIST and the entry stays under its stale name, which the exception gives.
    if (error != 0) {
        throw fs::filesystem_error("can't put back what took the session storage's name while it was moved aside",
                                   shown.parent_path() / aside, shown, std::error_code(error, std::generic_category()));
    }
    return {};
}

std::vector<std::string> staleStorageNames(int parentFd, const std::string& name) {
    std::vector<std::string> stale;
    const std::string prefix = staleNamePrefix(name);
    const int error = forEachEntry(parentFd, [&](const char* entry) {
        // The prefix stops before the pid, so leftovers of other processes match as well as this
        // one's.
        if (std::strncmp(entry, prefix.c_str(), prefix.size()) == 0) {
            stale.emplace_back(entry);
        }
    });
    // A failed listing is only logged; names gathered before the failure are still returned.
    if (error != 0) {
        QLOG_WARNING << "can't list the session storage's folder for stale session storage: "
                     << std::generic_category().message(error);
    }
    return stale;
}

std::vector<std::string> entryNames(int folderFd, const fs::path& shown) {
    std::vector<std::string> names;
    const int error = forEachEntry(folderFd, [&](const char* entry) { names.emplace_back(entry); });
    // Throwing drops the names read so far, so a caller never takes a partial list for the whole
    // folder.
    if (error != 0) {
        throw fs::filesystem_error("can't list", shown, std::error_code(error, std::generic_category()));
    }
    return names;
}

}  // namespace cgictl
