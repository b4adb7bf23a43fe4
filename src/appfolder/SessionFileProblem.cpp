#include "appfolder/SessionFileProblem.h"

#include "appfolder/StorageFailureJournal.h"
#include "cctool/UniqueFd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace cgictl {
namespace {

std::string reasonOf(int error) { return std::generic_category().message(error); }

std::string folderOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Where unnamed files cannot be made (an older file system), the folder's file system is asked instead.
std::string fileSystemProblem(const std::string& folder) {
    struct statvfs info {};
    if (::statvfs(folder.c_str(), &info) != 0) return reasonOf(errno);
    if ((info.f_flag & ST_RDONLY) != 0) return reasonOf(EROFS);
    if (info.f_bavail == 0) return reasonOf(ENOSPC);
    return "";
}

// What keeps `folder` from being looked into: the error of looking it up, or "Not a directory".
std::string folderLookProblem(const std::string& folder) {
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) return reasonOf(errno);
    return S_ISDIR(info.st_mode) ? "" : reasonOf(ENOTDIR);
}

// What keeps the file at `path`, in a folder that can be looked into, from being read.
std::string existingFileProblem(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return errno == ENOENT || errno == ENAMETOOLONG ? "" : reasonOf(errno);
    if (!S_ISREG(info.st_mode)) return "not a regular file";
    const cctool::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    return file.get() < 0 ? reasonOf(errno) : "";
}

}  // namespace

std::string folderWriteProblem(const std::string& folder) {
    try {
        struct stat info {};
        if (::stat(folder.c_str(), &info) != 0) return reasonOf(errno);
        if (!S_ISDIR(info.st_mode)) return reasonOf(ENOTDIR);
        const cctool::UniqueFd probe(::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
        if (probe.get() < 0) {
            return errno == EOPNOTSUPP || errno == EISDIR ? fileSystemProblem(folder) : reasonOf(errno);
        }
        // A full disk still gives an empty file its inode: only a byte written tells.
        const char byte = 0;
        ssize_t written;
        while ((written = ::write(probe.get(), &byte, 1)) < 0 && errno == EINTR) {
        }
        return written == 1 ? "" : reasonOf(written < 0 ? errno : ENOSPC);
    } catch (...) {
        return "";
    }
}

std::string fileReadProblem(const std::string& path) {
    try {
        // The folder first: a lookup of the file itself fails for what its name asks too (a name too long, one
        // never made), and the name comes from the request.
        const std::string folderProblem = folderLookProblem(folderOf(path));
        return folderProblem.empty() ? existingFileProblem(path) : folderProblem;
    } catch (...) {
        return "";
    }
}

void journalUnreadableSessionFile(const std::string& what, const std::string& path) {
    journalUnreadableSessionFile(what, path, StorageFailureJournal::process());
}

void journalUnreadableSessionFile(const std::string& what, const std::string& path, StorageFailureJournal& journal) {
    try {
        const std::string folder = folderOf(path);
        const std::string folderProblem = folderLookProblem(folder);
        if (!folderProblem.empty()) {
            journal.report(StorageFailure::ReadFile, what + " in", folder, folderProblem);
            return;
        }
        const std::string reason = existingFileProblem(path);
        if (!reason.empty()) journal.report(StorageFailure::ReadFile, what, path, reason);
    } catch (...) {
        // A failure already under way must not be replaced by one of its report.
    }
}

void journalUnwritableSessionFile(const std::string& what, const std::string& path, const std::string& told) {
    std::string reason = folderWriteProblem(folderOf(path));
    if (reason.empty()) reason = told;
    if (!reason.empty()) journalStorageFailure(StorageFailure::WriteFile, what, path, reason);
}

void journalUnwritableSessionFolder(const std::string& what, const std::string& folder) {
    const std::string reason = folderWriteProblem(folder);
    if (!reason.empty()) journalStorageFailure(StorageFailure::WriteFile, what, folder, reason);
}

}  // namespace cgictl
