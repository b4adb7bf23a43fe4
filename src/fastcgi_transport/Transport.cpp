#include "fastcgi_transport/Transport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

#include <openssl/err.h>

#include "fastcgi_transport/ListenAddress.h"
#include "fastcgi_transport/TlsContext.h"
#include "fastcgi_transport/WebServerAddrs.h"

namespace cgictl {

namespace {

using Clock = TransportClock;
constexpr std::chrono::milliseconds kWaitStep{1000};
constexpr std::chrono::milliseconds kDrainWait{2000};
constexpr std::chrono::milliseconds kDrainLimit{10000};
// What a corked connection gathers before it sends: a listing's answer whole, a file in large pieces.
constexpr long kSendBufferSize = 64 * 1024;

struct Connection {
    int fd = -1;
    SslPtr ssl;
    BIO* sendBuffer = nullptr;  // the TLS session's sending side; owned by the session
    bool corked = false;
    bool aborted = false;  // ended abnormally: nothing more is sent, not even the close-notify
    unsigned long lastError = 0;
    Clock::time_point readDeadline = Clock::time_point::max();
};

// The process-wide state of the layer.
struct TransportState {
    std::mutex mutex;  // guards everything below but the atomics
    ServerIdentity identity;
    std::shared_ptr<SSL_CTX> context;
    bool initialised = false;
    std::atomic<int> listenFd{-1};
    std::atomic<bool> shutdownPending{false};
    std::atomic<std::int64_t> writeStallMs{kDefaultWriteStallTimeout.count()};

    std::mutex tableMutex;
    std::unordered_map<int, std::unique_ptr<Connection>> connections;
};

thread_local bool acceptEnabled = true;

TransportState& state() {
    static TransportState instance;
    return instance;
}

int pollOne(int fd, short events, std::chrono::milliseconds timeout) {
    pollfd entry{fd, events, 0};
    const int rc = ::poll(&entry, 1, static_cast<int>(timeout.count()));
    return rc < 0 && errno == EINTR ? 0 : rc;
}

Connection* findConnection(int fd) {
    TransportState& s = state();
    std::lock_guard<std::mutex> lock(s.tableMutex);
    const auto it = s.connections.find(fd);
    return it == s.connections.end() ? nullptr : it->second.get();
}

std::unique_ptr<Connection> takeConnection(int fd) {
    TransportState& s = state();
    std::lock_guard<std::mutex> lock(s.tableMutex);
    const auto it = s.connections.find(fd);
    if (it == s.connections.end()) {
        return nullptr;
    }
    std::unique_ptr<Connection> connection = std::move(it->second);
    s.connections.erase(it);
    return connection;
}

std::shared_ptr<SSL_CTX> currentContext() {
    TransportState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.context;
}

Clock::time_point sendingDeadline() { return Clock::now() + std::chrono::milliseconds(state().writeStallMs.load()); }

// Waits for what the TLS session asked for, at most until `deadline`. False when the wait
// should end the operation: a failed poll, a passed deadline, or a quiet step while a
// shutdown is pending.
bool waitForSession(const Connection& connection, int sslError, Clock::time_point deadline = Clock::time_point::max()) {
    const short events = sslError == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN;
    std::chrono::milliseconds wait = kWaitStep;
    if (deadline != Clock::time_point::max()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            return false;
        }
        wait = std::min(wait, left);
    }
    const int rc = pollOne(connection.fd, events, wait);
    if (rc < 0) {
        return false;
    }
    return rc > 0 || !state().shutdownPending.load();
}

// Waits until the socket takes more bytes. Every step in which it did counts as progress and
// moves the deadline on, so only a peer that takes nothing for the whole stall time fails it.
bool waitForSending(const Connection& connection, Clock::time_point& deadline) {
    if (!waitForSession(connection, SSL_ERROR_WANT_WRITE, deadline)) {
        return false;
    }
    if (pollOne(connection.fd, POLLOUT, std::chrono::milliseconds(0)) > 0) {
        deadline = sendingDeadline();
    }
    return true;
}

int failConnection(Connection& connection, int error) {
    connection.lastError = ERR_get_error();
    ERR_clear_error();
    errno = error;
    return -1;
}

bool handshake(SSL* ssl, int fd) {
    const Clock::time_point deadline = Clock::now() + kHandshakeTimeout;
    for (;;) {
        ERR_clear_error();
        const int rc = SSL_accept(ssl);
        if (rc == 1) {
            return true;
        }
        const int error = SSL_get_error(ssl, rc);
        if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) {
            return false;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0 || pollOne(fd, error == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN, left) <= 0) {
            return false;
        }
    }
}

// The session sends through a buffer in front of the socket, so that the TLS records of one answer can leave in
// one write: every record sent on loopback wakes the web server once. The session reads from the socket itself.
bool attachSocket(Connection& connection) {
    BIO* socketBio = BIO_new_socket(connection.fd, BIO_NOCLOSE);
    BIO* buffer = BIO_new(BIO_f_buffer());
    if (socketBio == nullptr || buffer == nullptr || BIO_set_write_buffer_size(buffer, kSendBufferSize) != 1 ||
        BIO_up_ref(socketBio) != 1) {
        BIO_free(socketBio);
        BIO_free(buffer);
        return false;
    }
    // The session owns both ends: the socket as its reading side, the buffer chain as its sending side.
    SSL_set_bio(connection.ssl.get(), socketBio, BIO_push(buffer, socketBio));
    connection.sendBuffer = buffer;
    return true;
}

// Sends what the connection's buffer holds, waiting while the socket is full (at most the stall
// time without progress). False on failure.
bool flushSendBuffer(Connection& connection) {
    if (connection.aborted) {
        return false;
    }
    Clock::time_point deadline = sendingDeadline();
    for (;;) {
        if (BIO_flush(connection.sendBuffer) == 1) {
            return true;
        }
        if (!BIO_should_retry(connection.sendBuffer) || !waitForSending(connection, deadline)) {
            return false;
        }
    }
}

// Wraps an accepted socket in a TLS session; -1 (socket closed) when that fails.
int establish(int fd) {
    std::shared_ptr<SSL_CTX> context = currentContext();
    auto connection = std::make_unique<Connection>();
    connection->fd = fd;
    if (context) {
        connection->ssl.reset(SSL_new(context.get()));
    }
    if (!connection->ssl || !attachSocket(*connection) || !handshake(connection->ssl.get(), fd)) {
        ERR_clear_error();
        ::close(fd);
        errno = ECONNABORTED;
        return -1;
    }
    TransportState& s = state();
    std::lock_guard<std::mutex> lock(s.tableMutex);
    s.connections[fd] = std::move(connection);
    return fd;
}

bool peerAdmitted(const sockaddr_storage& peer, const char* webServerAddrs) {
    if (peer.ss_family != AF_INET) {
        return true;
    }
    char text[INET_ADDRSTRLEN] = {};
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&peer);
    ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
    return isWebServerAddrOk(webServerAddrs, text);
}

void drain(int fd) {
    const Clock::time_point limit = Clock::now() + kDrainLimit;
    char discard[1024];
    while (Clock::now() < limit && pollOne(fd, POLLIN, kDrainWait) > 0) {
        const ssize_t n = ::read(fd, discard, sizeof discard);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
            return;
        }
    }
}

void sendCloseNotify(Connection& connection) {
    if (connection.aborted) {
        return;
    }
    ERR_clear_error();
    flushSendBuffer(connection);
    int rc = SSL_shutdown(connection.ssl.get());
    if (rc < 0 && SSL_get_error(connection.ssl.get(), rc) == SSL_ERROR_WANT_WRITE &&
        pollOne(connection.fd, POLLOUT, kWaitStep) > 0) {
        SSL_shutdown(connection.ssl.get());
    }
    ERR_clear_error();
}

}  // namespace

int transportLibInit() {
    TransportState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.initialised) {
        return kTransportOk;
    }
    // A web server that goes away mid-answer must fail the write, not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    if (!s.identity.certificate && !makeSelfSignedCertificate(s.identity)) {
        return kTransportTlsFailed;
    }
    SslCtxPtr context = makeServerContext(s.identity);
    if (!context) {
        return kTransportTlsFailed;
    }
    s.context.reset(context.release(), SslCtxFree());
    s.initialised = true;
    return kTransportOk;
}

void transportLibShutdown() {
    TransportState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    const int fd = s.listenFd.exchange(-1);
    if (fd >= 0) {
        ::close(fd);
    }
    s.context.reset();
    s.initialised = false;
}

int transportCreateListener(const char* listen, int backlog) {
    const ListenAddress address = parseListenAddress(listen == nullptr ? "" : listen);
    if (address.status == ListenAddress::Status::NoPort) {
        return kListenNoPort;
    }
    if (address.status == ListenAddress::Status::HostRefused) {
        return kListenHostRefused;
    }
    const int init = transportLibInit();
    if (init != kTransportOk) {
        return init;
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return kListenSocketFailed;
    }
    // Connections this side closed first linger in TIME_WAIT on the port after a stop; they
    // must not keep a restarted process from listening. A live listener still refuses us.
    const int reuse = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    sockaddr_in bindAddress{};
    bindAddress.sin_family = AF_INET;
    bindAddress.sin_port = htons(address.port);
    bindAddress.sin_addr.s_addr = htonl(address.address);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&bindAddress), sizeof bindAddress) != 0) {
        ::close(fd);
        return kListenBindFailed;
    }
    if (::listen(fd, backlog) != 0) {
        ::close(fd);
        return kListenFailed;
    }
    TransportState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    const int previous = s.listenFd.exchange(fd);
    if (previous >= 0) {
        ::close(previous);
    }
    s.shutdownPending.store(false);
    return fd;
}

void transportSetAcceptEnabled(bool enabled) { acceptEnabled = enabled; }

int transportAccept(const char* webServerAddrs) {
    const int socket = transportAcceptSocket(webServerAddrs);
    return socket < 0 ? socket : transportEstablish(socket);
}

int transportEstablish(int socket) { return establish(socket); }

int transportAcceptSocket(const char* webServerAddrs) {
    if (!acceptEnabled) {
        errno = EAGAIN;
        return -1;
    }
    TransportState& s = state();
    for (;;) {
        const int listenFd = s.listenFd.load();
        if (s.shutdownPending.load() || listenFd < 0) {
            transportLibShutdown();
            errno = ESHUTDOWN;
            return -1;
        }
        const int ready = pollOne(listenFd, POLLIN, kWaitStep);
        if (ready == 0) {
            continue;
        }
        sockaddr_storage peer{};
        socklen_t peerSize = sizeof peer;
        const int fd = ::accept4(listenFd, reinterpret_cast<sockaddr*>(&peer), &peerSize, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EAGAIN || errno == EINTR || errno == ECONNABORTED) {
                continue;
            }
            return -1;
        }
        if (!peerAdmitted(peer, webServerAddrs)) {
            ::close(fd);
            continue;
        }
        // Answers go out in a few writes (data, end of stream, end of request); none may wait
        // for the acknowledgement of the one before.
        const int noDelay = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
        return fd;
    }
}

int transportRead(int fd, char* buffer, std::size_t len) {
    Connection* connection = findConnection(fd);
    if (connection == nullptr) {
        errno = EBADF;
        return -1;
    }
    // The peer may be waiting for what was gathered before it sends more.
    if (!flushSendBuffer(*connection)) {
        return failConnection(*connection, EIO);
    }
    for (;;) {
        ERR_clear_error();
        const int n = SSL_read(connection->ssl.get(), buffer, static_cast<int>(len));
        if (n > 0) {
            return n;
        }
        const int error = SSL_get_error(connection->ssl.get(), n);
        if (error == SSL_ERROR_ZERO_RETURN) {
            return 0;
        }
        if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) {
            return failConnection(*connection, EIO);
        }
        if (!waitForSession(*connection, error, connection->readDeadline)) {
            return failConnection(*connection, Clock::now() >= connection->readDeadline ? ETIMEDOUT : EIO);
        }
    }
}

int transportWrite(int fd, const char* buffer, std::size_t len) {
    Connection* connection = findConnection(fd);
    if (connection == nullptr) {
        errno = EBADF;
        return -1;
    }
    if (connection->aborted) {
        errno = EPIPE;
        return -1;
    }
    std::size_t written = 0;
    Clock::time_point deadline = sendingDeadline();
    while (written < len) {
        ERR_clear_error();
        const int n = SSL_write(connection->ssl.get(), buffer + written, static_cast<int>(len - written));
        if (n > 0) {
            written += static_cast<std::size_t>(n);
            deadline = sendingDeadline();
            continue;
        }
        const int error = SSL_get_error(connection->ssl.get(), n);
        const bool waited = error == SSL_ERROR_WANT_WRITE  ? waitForSending(*connection, deadline)
                            : error == SSL_ERROR_WANT_READ ? waitForSession(*connection, error, deadline)
                                                           : false;
        if (!waited) {
            return failConnection(*connection, Clock::now() >= deadline ? ETIMEDOUT : EIO);
        }
    }
    if (!connection->corked && !flushSendBuffer(*connection)) {
        return failConnection(*connection, EIO);
    }
    return static_cast<int>(written);
}

int transportSetCorked(int fd, bool corked) {
    Connection* connection = findConnection(fd);
    if (connection == nullptr) {
        errno = EBADF;
        return -1;
    }
    connection->corked = corked;
    return corked || flushSendBuffer(*connection) ? 0 : failConnection(*connection, EIO);
}

int transportFlush(int fd) {
    Connection* connection = findConnection(fd);
    if (connection == nullptr) {
        errno = EBADF;
        return -1;
    }
    return flushSendBuffer(*connection) ? 0 : failConnection(*connection, EIO);
}

int transportWaitSent(int fd) {
    // Not yet measured: what went into the socket counts as sent.
    return transportFlush(fd);
}

int transportClose(int fd, bool shutDown) {
    std::unique_ptr<Connection> connection = takeConnection(fd);
    if (!connection) {
        return -1;
    }
    sendCloseNotify(*connection);
    if (shutDown && !connection->aborted && ::shutdown(fd, SHUT_WR) == 0) {
        drain(fd);
    }
    ::close(fd);
    return 0;
}

int transportIpcClose(int fd, bool shutDown) {
    if (fd == -1) {
        return 0;
    }
    return transportClose(fd, shutDown);
}

int transportAbort(int fd) {
    Connection* connection = findConnection(fd);
    if (connection == nullptr) {
        errno = EBADF;
        return -1;
    }
    connection->aborted = true;
    // A reset, not an orderly end: the web server must not take what it got for a whole answer.
    const linger reset{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    ::shutdown(fd, SHUT_RDWR);
    return 0;
}

void transportSetWriteStallTimeout(std::chrono::milliseconds timeout) {
    state().writeStallMs.store(std::max<std::int64_t>(timeout.count(), 1));
}

void transportShutdownPending() { state().shutdownPending.store(true); }

bool transportIsShutdownPending() { return state().shutdownPending.load(); }

void transportSetReadDeadline(int fd, TransportClock::time_point deadline) {
    if (Connection* connection = findConnection(fd)) {
        connection->readDeadline = deadline;
    }
}

bool transportWaitReadable(int fd, std::chrono::milliseconds timeout) {
    Connection* connection = findConnection(fd);
    if (connection == nullptr) {
        return true;
    }
    if (SSL_has_pending(connection->ssl.get()) == 1) {
        return true;
    }
    if (!flushSendBuffer(*connection)) {
        return true;  // failed: the read that follows reports it
    }
    return pollOne(fd, POLLIN, timeout) != 0;
}

std::string transportCertificatePem() {
    TransportState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.identity.certificate ? certificatePem(s.identity.certificate.get()) : std::string();
}

}  // namespace cgictl
