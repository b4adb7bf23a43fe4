#include "fastcgi_transport/Poller.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>
#include <utility>
#include <vector>

#include <openssl/err.h>

#include "fastcgi_transport/TransportState.h"
#include "fastcgi_transport/WebServerAddrs.h"
#include "trace/Log.h"

namespace cgictl {

namespace {

using Clock = TransportClock;
constexpr std::chrono::milliseconds kBoundsCheckStep{100};
constexpr int kEventsPerWait = 64;
constexpr int kAcceptsPerWake = 64;
constexpr PhaseBounds kBounds{kHandshakeTimeout, kFirstRecordWait, kRequestReadTimeout, std::chrono::seconds(2),
                              std::chrono::seconds(10)};

bool pollerPhase(ConnectionPhase phase) { return phase != ConnectionPhase::Ready && phase != ConnectionPhase::Serving; }

bool peerAdmitted(const sockaddr_storage& peer, const std::optional<std::string>& webServerAddrs) {
    if (peer.ss_family != AF_INET) {
        return true;
    }
    char text[INET_ADDRSTRLEN] = {};
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&peer);
    ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
    return isWebServerAddrOk(webServerAddrs ? webServerAddrs->c_str() : nullptr, text);
}

void tuneSocket(int fd) {
    // Answers go out in a few writes (data, end of stream, end of request); none may wait for the
    // acknowledgement of the one before.
    const int noDelay = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
    // What the kernel holds for a web server that does not read stays small: a transfer's bytes wait in the
    // file, not in socket buffers, and its stall shows soon.
    const int sendBuffer = kSocketSendBuffer;
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
}

}  // namespace

Poller::Poller(int listenFd, std::optional<std::string> webServerAddrs)
    : listenFd_(listenFd), webServerAddrs_(std::move(webServerAddrs)) {
    epollFd_ = ::epoll_create1(EPOLL_CLOEXEC);
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (epollFd_ < 0 || wakeFd_ < 0) {
        const int error = errno;
        if (epollFd_ >= 0) ::close(epollFd_);
        if (wakeFd_ >= 0) ::close(wakeFd_);
        throw std::system_error(error, std::generic_category(), "poller");
    }
    epoll_event wakeEvent{};
    wakeEvent.events = EPOLLIN;
    wakeEvent.data.fd = wakeFd_;
    ::epoll_ctl(epollFd_, EPOLL_CTL_ADD, wakeFd_, &wakeEvent);
    watchListener(true);
}

Poller::~Poller() {
    ::close(epollFd_);
    ::close(wakeFd_);
}

bool Poller::tryPoll(std::chrono::milliseconds wait) {
    std::unique_lock<std::mutex> lock(polling_, std::try_to_lock);
    if (!lock.owns_lock() || closed_) {
        return false;
    }
    pollOnce(wait);
    return true;
}

void Poller::close() {
    std::lock_guard<std::mutex> lock(polling_);
    closed_ = true;
    closeAll();
}

void Poller::wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t rc = ::write(wakeFd_, &one, sizeof one);
}

void Poller::watch(int fd, bool forWriting) {
    epoll_event event{};
    event.events = (forWriting ? EPOLLOUT : EPOLLIN) | EPOLLONESHOT;
    event.data.fd = fd;
    if (::epoll_ctl(epollFd_, EPOLL_CTL_MOD, fd, &event) != 0 && errno == ENOENT) {
        ::epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &event);
    }
}

void Poller::watchListener(bool on) {
    if (on == listenerWatched_) {
        return;
    }
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = listenFd_;
    ::epoll_ctl(epollFd_, on ? EPOLL_CTL_ADD : EPOLL_CTL_DEL, listenFd_, &event);
    listenerWatched_ = on;
}

void Poller::pollOnce(std::chrono::milliseconds wait) {
    TransportState& s = transportState();
    std::array<epoll_event, kEventsPerWait> events{};
    const int count = ::epoll_wait(epollFd_, events.data(), kEventsPerWait, static_cast<int>(wait.count()));
    for (int i = 0; i < count && !s.shutdownPending.load(); ++i) {
        const int fd = events[static_cast<std::size_t>(i)].data.fd;
        if (fd == wakeFd_) {
            std::uint64_t drained = 0;
            [[maybe_unused]] const ssize_t rc = ::read(wakeFd_, &drained, sizeof drained);
        } else if (fd == listenFd_) {
            acceptWaiting();
        } else {
            service(fd);
        }
    }
    if (Clock::now() >= nextCheck_) {
        enforceBounds();
        nextCheck_ = Clock::now() + kBoundsCheckStep;
    }
    if (!listenerWatched_ && s.connections.size() < kMaxConnections) {
        watchListener(true);
    }
}

void Poller::acceptWaiting() {
    TransportState& s = transportState();
    for (int i = 0; i < kAcceptsPerWake; ++i) {
        std::size_t idle = 0;
        s.connections.forEach([&idle](const Connection& c) { idle += c.phase == ConnectionPhase::Idle ? 1 : 0; });
        const Admission admission = admitNew(s.connections.size(), idle, kMaxConnections);
        if (admission == Admission::Wait) {
            watchListener(false);
            return;
        }
        if (admission == Admission::CloseIdleFirst) {
            closeOldestIdle();
        }
        sockaddr_storage peer{};
        socklen_t peerSize = sizeof peer;
        const int fd =
            ::accept4(listenFd_, reinterpret_cast<sockaddr*>(&peer), &peerSize, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) {
                continue;
            }
            return;
        }
        if (!peerAdmitted(peer, webServerAddrs_)) {
            ::close(fd);
            continue;
        }
        admit(fd);
    }
}

void Poller::admit(int fd) {
    TransportState& s = transportState();
    tuneSocket(fd);
    auto connection = std::make_unique<Connection>(fd, s.requestLimit.load());
    std::shared_ptr<SSL_CTX> context;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        context = s.context;
    }
    if (!context || !attachSession(*connection, context.get())) {
        ERR_clear_error();
        ::close(fd);
        return;
    }
    connection->since = Clock::now();
    Connection& added = *connection;
    s.connections.add(std::move(connection));
    epoll_event event{};
    event.events = EPOLLIN | EPOLLONESHOT;
    event.data.fd = fd;
    ::epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &event);
    stepHandshake(added);
}

void Poller::service(int fd) {
    Connection* connection = transportState().connections.findPollerOwned(fd);
    if (connection == nullptr) {
        return;
    }
    switch (connection->phase) {
        case ConnectionPhase::Handshake:
            stepHandshake(*connection);
            break;
        case ConnectionPhase::Draining:
            stepDrain(*connection);
            break;
        default:
            stepRead(*connection);
            break;
    }
}

void Poller::stepHandshake(Connection& connection) {
    ERR_clear_error();
    const int rc = SSL_accept(connection.ssl.get());
    if (rc == 1) {
        transportState().connections.setPhase(connection, ConnectionPhase::Silent, Clock::now());
        stepRead(connection);
        return;
    }
    const int error = SSL_get_error(connection.ssl.get(), rc);
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
        watch(connection.fd, error == SSL_ERROR_WANT_WRITE);
        return;
    }
    ERR_clear_error();
    QLOG_TEXT(cctrace::Level::Error) << "Bad connection handler";
    closeConnection(connection.fd);
}

void Poller::stepRead(Connection& connection) {
    TransportState& s = transportState();
    const InboundState state = readInbound(connection);
    const bool waiting = connection.phase == ConnectionPhase::Silent || connection.phase == ConnectionPhase::Idle;
    if (waiting && !connection.inbound.empty()) {
        s.connections.setPhase(connection, ConnectionPhase::Reading, Clock::now());
    }
    if (offerRequest(connection)) {
        return;
    }
    if (state == InboundState::Ended) {
        closeConnection(connection.fd);
        return;
    }
    watch(connection.fd, state == InboundState::WantsWrite);
}

void Poller::stepDrain(Connection& connection) {
    char discard[4096];
    for (;;) {
        const ssize_t n = ::read(connection.fd, discard, sizeof discard);
        if (n > 0) {
            connection.lastData = Clock::now();
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno == EAGAIN) {
            watch(connection.fd, false);
        } else {
            closeConnection(connection.fd);
        }
        return;
    }
}

// A request that has not come whole in time goes to a handler thread as far as it came: the kit's reads past
// that fail (ETIMEDOUT), so it is refused as a body that broke off, or its connection closed when even its head
// is short.
void Poller::enforceBounds() {
    TransportState& s = transportState();
    const Clock::time_point now = Clock::now();
    std::vector<std::pair<int, ConnectionPhase>> overdue;
    s.connections.forEach([&](const Connection& c) {
        if (pollerPhase(c.phase) && phaseDeadline(kBounds, c.phase, c.since, c.lastData) <= now) {
            overdue.emplace_back(c.fd, c.phase);
        }
    });
    for (const auto& [fd, phase] : overdue) {
        Connection* connection = s.connections.findPollerOwned(fd);
        if (connection == nullptr) {
            continue;
        }
        if (phase == ConnectionPhase::Reading) {
            connection->readyEnd = connection->inbound.size();
            connection->cutError = ETIMEDOUT;
            s.connections.setPhase(*connection, ConnectionPhase::Ready, now);
            s.ready.push(fd);
            continue;
        }
        if (phase == ConnectionPhase::Handshake) {
            QLOG_TEXT(cctrace::Level::Error) << "Bad connection handler";
        } else if (phase == ConnectionPhase::Silent) {
            QLOG_DEBUG << "The new connection sent nothing in time; closed.";
        }
        closeConnection(fd);
    }
}

void Poller::closeOldestIdle() {
    int oldest = -1;
    Clock::time_point oldestSince = Clock::time_point::max();
    transportState().connections.forEach([&](const Connection& c) {
        if (c.phase == ConnectionPhase::Idle && c.since < oldestSince) {
            oldest = c.fd;
            oldestSince = c.since;
        }
    });
    if (oldest >= 0) {
        QLOG_DEBUG << "At the connection cap: the longest idle kept connection is closed.";
        closeConnection(oldest);
    }
}

void Poller::closeConnection(int fd) { destroyConnection(transportState().connections.take(fd)); }

// Connections that a handler thread holds stay with it; it closes them when it sees the poller gone.
void Poller::closeAll() {
    TransportState& s = transportState();
    for (const int fd : s.ready.drain()) {
        closeConnection(fd);
    }
    std::vector<int> held;
    s.connections.forEach([&held](const Connection& c) {
        if (pollerPhase(c.phase)) {
            held.push_back(c.fd);
        }
    });
    for (const int fd : held) {
        closeConnection(fd);
    }
}

}  // namespace cgictl
