/*
 * Empties the kit's own buffer before flushing the connection, so waiting until sent also covers
 * bytes still held here.
 */
#include "fastcgi_transport/ConnectionStreambuf.h"

#include "fastcgi_transport/Transport.h"

namespace cgictl {

int ConnectionStreambuf::sync() {
    const int rc = fcgi_streambuf::sync();
    return transportFlush(fd_) == 0 ? rc : -1;
}

bool ConnectionStreambuf::waitUntilSent() { return sync() == 0 && transportWaitSent(fd_) == 0; }

}  // namespace cgictl
