#include "fastcgi_transport/CertificateFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "cctool/UniqueFd.h"

namespace cgictl {

namespace {

[[noreturn]] void fail(const CertificateFile& file, const std::string& reason) {
    throw std::runtime_error("can't write the certificate file " + file.path + ": " + reason);
}

std::string temporaryPath(const CertificateFile& file) {
    return file.path.substr(0, file.path.find_last_of('/') + 1) + file.temporaryName;
}

// Whatever lies at the temporary name goes as an entry: a link is never followed, a file never written into (a hard
// link would carry the certificate to its other names). An empty folder goes too; one that holds anything is not
// this process's to remove.
void clearTemporaryName(const CertificateFile& file) {
    const char* name = file.temporaryName.c_str();
    if (::unlinkat(file.folderFd, name, 0) == 0 || errno == ENOENT) return;
    int error = errno;
    if (error == EISDIR) {
        if (::unlinkat(file.folderFd, name, AT_REMOVEDIR) == 0) return;
        error = errno;
    }
    fail(file, temporaryPath(file) + ": " + std::strerror(error));
}

bool writeAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            if (written == 0) errno = EIO;
            return false;
        }
        done += static_cast<std::size_t>(written);
    }
    return true;
}

}  // namespace

void writeCertificateFile(const CertificateFile& file, const std::string& pem) {
    clearTemporaryName(file);
    const char* temporary = file.temporaryName.c_str();
    cctool::UniqueFd out(
        ::openat(file.folderFd, temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!out) fail(file, std::strerror(errno));
    // The process's umask would keep the front from reading it.
    bool written = ::fchmod(out.get(), 0644) == 0 && writeAll(out.get(), pem);
    int error = errno;
    if (::close(out.release()) != 0 && written) {
        written = false;
        error = errno;
    }
    if (written) {
        if (::renameat(file.folderFd, temporary, file.folderFd, file.name.c_str()) == 0) return;
        error = errno;
    }
    ::unlinkat(file.folderFd, temporary, 0);
    fail(file, std::strerror(error));
}

}  // namespace cgictl
