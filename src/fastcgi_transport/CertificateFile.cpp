#include "fastcgi_transport/CertificateFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace cgictl {

namespace {
[[noreturn]] void fail(const std::string& path, int error) {
    throw std::runtime_error("can't write the certificate file " + path + ": " + std::strerror(error));
}
}  // namespace

void writeCertificateFile(const std::string& path, const std::string& pem) {
    const std::string temporary = path + ".tmp";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        fail(path, errno);
    }
    const bool written =
        ::fchmod(fd, 0644) == 0 && ::write(fd, pem.data(), pem.size()) == static_cast<ssize_t>(pem.size());
    const int writeError = errno;
    if (::close(fd) != 0 || !written) {
        ::unlink(temporary.c_str());
        fail(path, written ? errno : writeError);
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        const int renameError = errno;
        ::unlink(temporary.c_str());
        fail(path, renameError);
    }
}

}  // namespace cgictl
