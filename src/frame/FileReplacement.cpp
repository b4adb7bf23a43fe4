/*
 * Puts new content in place of a file by way of a temporary sibling. The folder is checked first,
 * then the temporary file is created, given its mode, filled, closed and renamed onto the target,
 * in that order. Every failing step throws through one helper, and the temporary file's destructor
 * then deletes what was made. Keeping the temporary in the target's own folder lets the rename
 * work as one atomic step.
 */
#include "frame/FileReplacement.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>
#include <vector>

namespace cgictl {

namespace {

[[noreturn]] void fail(int error, const std::string& what) {
    throw std::system_error(error, std::generic_category(), what);
}

// Writes all of `content`; false (errno set) when the file takes less.
bool writeAll(int fd, std::string_view content) {
    // A write may take only part of the data, so the loop drops what was taken and offers the
    // rest; a signal before any byte was taken just repeats the call.
    while (!content.empty()) {
        const ssize_t written = ::write(fd, content.data(), content.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            // A zero-byte write sets no errno, so one is supplied for the caller's exception.
            if (written == 0) errno = EIO;
            return false;
        }
        content.remove_prefix(static_cast<size_t>(written));
    }
    return true;
}

// The temporary file, removed unless it was renamed.
class TemporaryFile {
public:
    // mkostemp overwrites the X's in place, so the path is a writable, zero-terminated buffer;
    // rename and unlink later read the real name from it.
    explicit TemporaryFile(const std::string& pattern) : path_(pattern.begin(), pattern.end()) {
        path_.push_back('\0');
        fd_ = ::mkostemp(path_.data(), O_CLOEXEC | O_NOFOLLOW);
        if (fd_ < 0) fail(errno, "can't create a file in the folder");
    }
    ~TemporaryFile() {
        if (fd_ >= 0) ::close(fd_);
        if (!renamed_) ::unlink(path_.data());
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    int fd() const { return fd_; }
    void close() {
        const int fd = fd_;
        // Cleared before closing, so that when close fails and throws, the destructor does not
        // close the same number again.
        fd_ = -1;
        if (::close(fd) != 0) fail(errno, "can't close the file");
    }
    void renameTo(const std::string& path) {
        if (::rename(path_.data(), path.c_str()) != 0) fail(errno, "can't rename the file onto " + path);
        renamed_ = true;
    }

private:
    std::vector<char> path_;
    int fd_ = -1;
    bool renamed_ = false;
};

}  // namespace

std::string pathInFolder(const std::string& folder, const std::string& name) {
    return folder + (!folder.empty() && folder.back() == '/' ? "" : "/") + name;
}

void replaceFileInFolder(const std::string& folder, const std::string& name, std::string_view content) {
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) fail(errno, "no folder " + folder);
    if (!S_ISDIR(info.st_mode)) fail(ENOTDIR, "no folder " + folder);
    TemporaryFile file(pathInFolder(folder, "." + name + ".XXXXXX"));
    // Unlike the mode given at creation, fchmod is not subject to the umask.
    if (::fchmod(file.fd(), 0600) != 0) fail(errno, "can't set the file's mode");
    if (!writeAll(file.fd(), content)) fail(errno, "can't write the file");
    // Closing first lets a write error that only shows up at close stop the rename, leaving the
    // old file in place.
    file.close();
    file.renameTo(pathInFolder(folder, name));
}

}  // namespace cgictl
