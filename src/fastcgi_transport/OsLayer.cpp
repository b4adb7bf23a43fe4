// The operating-system layer the FastCGI kit (fcgiapp.o) calls, in place of the kit's
// own Unix layer: every call goes to the TLS transport.
#include <fcgios.h>

#include <cerrno>

#include "fastcgi_transport/Transport.h"

extern "C" {

int OS_LibInit(int* /*stdioFds*/) {
    const int rc = cgictl::transportLibInit();
    if (rc == cgictl::kTransportOk) {
        return 0;
    }
    // The kit reports errno when this fails: FCGX_Init then returns the transport's
    // own code, so a failed TLS set-up reads as kTransportTlsFailed.
    errno = rc;
    return -1;
}

void OS_LibShutdown(void) { cgictl::transportLibShutdown(); }

int OS_CreateLocalIpcFd(const char* bindPath, int backlog) {
    return cgictl::transportCreateListener(bindPath, backlog);
}

int OS_Read(int fd, char* buf, size_t len) { return cgictl::transportRead(fd, buf, len); }

int OS_Write(int fd, char* buf, size_t len) { return cgictl::transportWrite(fd, buf, len); }

// The kit's one listener is the transport's; the listen descriptor of a request is not used.
int OS_Accept(int /*listen_sock*/, int /*fail_on_intr*/, const char* webServerAddrs) {
    return cgictl::transportAccept(webServerAddrs);
}

int OS_Close(int fd, int shutdown) { return cgictl::transportClose(fd, shutdown != 0); }

int OS_IpcClose(int ipcFd, int shutdown) { return cgictl::transportIpcClose(ipcFd, shutdown != 0); }

// Always a FastCGI program: there is no CGI mode.
int OS_IsFcgi(int /*sock*/) { return 1; }

void OS_ShutdownPending(void) { cgictl::transportShutdownPending(); }

}  // extern "C"
