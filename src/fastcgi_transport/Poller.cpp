#include "fastcgi_transport/Poller.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <system_error>
#include <thread>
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
// How often the standby thread looks whether any handler thread polls.
constexpr std::chrono::milliseconds kStandbyStep{100};
constexpr int kAcceptsPerWake = 64;
// The web server reuses a kept connection within moments of its answer, and gives up those it does not need
// within seconds (HAProxy's idle pool purge runs every 5 s): one idle for longer is one it has left unused.
constexpr std::chrono::seconds kStaleIdle{10};

PhaseBounds bounds() {
    return {kHandshakeTimeout,        kFirstRecordWait,
            kRequestReadTimeout,      std::chrono::seconds(2),
            std::chrono::seconds(10), std::chrono::milliseconds(transportState().writeStallMs.load())};
}

bool unfinished(const Connection& c) {
    return c.phase == ConnectionPhase::Handshake || c.phase == ConnectionPhase::Silent ||
           c.phase == ConnectionPhase::Reading;
}
bool staleIdle(const Connection& c, Clock::time_point now) {
    return c.phase == ConnectionPhase::Idle && now - c.since >= kStaleIdle;
}

// Connections that count towards the cap: draining ones are on their way out and have a bound of their own.
std::size_t openConnections() { return transportState().connections.countOthers(ConnectionPhase::Draining); }

bool peerAdmitted(const sockaddr_storage& peer, const std::optional<std::string>& webServerAddrs) {
    if (peer.ss_family != AF_INET) {
        return true;
    }
    char text[INET_ADDRSTRLEN] = {};
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&peer);
    ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
    return isWebServerAddrOk(webServerAddrs ? webServerAddrs->c_str() : nullptr, text);
}

bool connectionWaiting(int listenFd) {
    pollfd entry{listenFd, POLLIN, 0};
    return ::poll(&entry, 1, 0) > 0 && (entry.revents & POLLIN) != 0;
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
    readyFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK | EFD_SEMAPHORE);
    timerFd_ = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
    if (epollFd_ < 0 || wakeFd_ < 0 || readyFd_ < 0 || timerFd_ < 0) {
        const int error = errno;
        for (const int fd : {epollFd_, wakeFd_, readyFd_, timerFd_}) {
            if (fd >= 0) ::close(fd);
        }
        throw std::system_error(error, std::generic_category(), "poller");
    }
    // Level-triggered: a wake reaches every polling thread, a ready signal one thread per count.
    for (const int fd : {wakeFd_, readyFd_}) {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = fd;
        ::epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &event);
    }
    itimerspec step{};
    step.it_interval.tv_nsec = std::chrono::nanoseconds(kBoundsCheckStep).count();
    step.it_value = step.it_interval;
    ::timerfd_settime(timerFd_, 0, &step, nullptr);
    armOneShot(timerFd_, EPOLL_CTL_ADD);
    armOneShot(listenFd_, EPOLL_CTL_ADD);
    standby_ = std::thread([this] { standBy(); });
}

Poller::~Poller() {
    closing_.store(true);
    wake();
    if (standby_.joinable()) {
        standby_.join();
    }
    for (const int fd : {epollFd_, wakeFd_, readyFd_, timerFd_}) {
        ::close(fd);
    }
}

// Polls only while no handler thread does (every one is busy) and no stop is pending; a request it finds whole
// goes to the ready queue for the first handler thread that is free.
void Poller::standBy() {
    TransportState& s = transportState();
    while (!closing_.load()) {
        if (s.ready.polling() > 0 || s.shutdownPending.load()) {
            std::this_thread::sleep_for(kStandbyStep);
            continue;
        }
        const int event = waitForEvent(kStandbyStep);
        const int found = event >= 0 ? handleEvent(event) : event;
        if (found >= 0) {
            if (Connection* connection = s.connections.find(found)) {
                queueReady(*connection);
            }
        }
    }
}

int Poller::waitForEvent(std::chrono::milliseconds wait) {
    if (closing_.load()) {
        return kClosed;
    }
    epoll_event event{};
    const int count = ::epoll_wait(epollFd_, &event, 1, static_cast<int>(wait.count()));
    return count > 0 ? event.data.fd : kNone;
}

int Poller::handleEvent(int fd) {
    std::shared_lock<std::shared_mutex> stepping(stepping_, std::try_to_lock);
    if (!stepping.owns_lock() || closing_.load()) {
        return kClosed;
    }
    const int found = handle(fd);
    resumeListener();
    return found;
}

int Poller::handle(int fd) {
    if (transportState().shutdownPending.load() || fd == wakeFd_) {
        return kNone;
    }
    if (fd == readyFd_) {
        std::uint64_t one = 0;
        [[maybe_unused]] const ssize_t rc = ::read(readyFd_, &one, sizeof one);
    } else if (fd == timerFd_) {
        checkBounds();
    } else if (fd == listenFd_) {
        acceptWaiting();
    } else {
        return service(fd);
    }
    return kNone;
}

void Poller::checkBounds() {
    std::uint64_t expired = 0;
    [[maybe_unused]] const ssize_t rc = ::read(timerFd_, &expired, sizeof expired);
    enforceBounds();
    armOneShot(timerFd_, EPOLL_CTL_MOD);
}

void Poller::signalReady() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t rc = ::write(readyFd_, &one, sizeof one);
}

void Poller::close() {
    closing_.store(true);
    wake();
    if (standby_.joinable()) {
        standby_.join();
    }
    std::unique_lock<std::shared_mutex> stepping(stepping_);
    closeAll();
}

void Poller::wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t rc = ::write(wakeFd_, &one, sizeof one);
}

// Under the shared lock, so that a closing poller either closes the connection or never sees it.
bool Poller::adopt(Connection& connection, bool park) {
    std::shared_lock<std::shared_mutex> stepping(stepping_);
    if (closing_.load()) {
        return false;
    }
    TransportState& s = transportState();
    const Clock::time_point now = Clock::now();
    const auto watchReading = [this](int fd) { watch(fd, false); };
    if (!park) {
        s.connections.handOver(connection, ConnectionPhase::Draining, now, watchReading);
        return true;
    }
    // Its next request may be in already; it waits until the answer has left, whatever the peer sends meanwhile.
    if (const std::size_t queued = notSentBytes(connection.fd); queued > 0) {
        connection.queued = queued;
        connection.lastData = now;
        s.connections.handOver(connection, ConnectionPhase::Sending, now, watchReading);
        return true;
    }
    switch (takeRequest(connection)) {
        case Taking::Broken:
            return false;
        case Taking::Taken:
            s.connections.setPhase(connection, ConnectionPhase::Ready, now);
            s.ready.push(connection.fd);
            return true;
        case Taking::Waiting:
            break;
    }
    const ConnectionPhase phase = connection.inbound.empty() ? ConnectionPhase::Idle : ConnectionPhase::Reading;
    s.connections.handOver(connection, phase, now, watchReading);
    return true;
}

void Poller::watch(int fd, bool forWriting) {
    epoll_event event{};
    event.events = (forWriting ? EPOLLOUT : EPOLLIN) | EPOLLONESHOT;
    event.data.fd = fd;
    if (::epoll_ctl(epollFd_, EPOLL_CTL_MOD, fd, &event) != 0 && errno == ENOENT) {
        ::epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &event);
    }
}

void Poller::armOneShot(int fd, int op) {
    epoll_event event{};
    event.events = EPOLLIN | EPOLLONESHOT;
    event.data.fd = fd;
    ::epoll_ctl(epollFd_, op, fd, &event);
}

// The listener waits while the connections are at their cap with none to make room; any polling thread that sees
// room arms it again.
void Poller::resumeListener() {
    if (listenerPaused_.load() && admission() != Admission::Wait && listenerPaused_.exchange(false)) {
        armOneShot(listenFd_, EPOLL_CTL_MOD);
    }
}

Admission Poller::admission() {
    const std::size_t open = openConnections();
    if (open < kMaxConnections) {
        return Admission::Accept;
    }
    const Clock::time_point now = Clock::now();
    std::size_t unfinishedCount = 0;
    std::size_t staleIdleCount = 0;
    transportState().connections.forEach([&](const Connection& c) {
        unfinishedCount += unfinished(c) && !c.claimed ? 1 : 0;
        staleIdleCount += staleIdle(c, now) && !c.claimed ? 1 : 0;
    });
    return admitNew(open, unfinishedCount, staleIdleCount, kMaxConnections);
}

// Closes the connection the admission names; false when another thread took it meanwhile.
bool Poller::makeRoom(Admission admission) {
    ConnectionTable& connections = transportState().connections;
    const Clock::time_point now = Clock::now();
    // Among those without a whole request, one that never sent a byte goes before one whose peer is speaking: a
    // web server's new connection is in its handshake only for moments, while a flood's may never send.
    Connection* victim = admission == Admission::CloseStaleIdle
                             ? connections.claimOldest([now](const Connection& c) { return staleIdle(c, now); })
                             : connections.claimOldest([](const Connection& c) { return unfinished(c) && !c.heard; });
    if (victim == nullptr && admission == Admission::CloseUnfinished) {
        victim = connections.claimOldest(unfinished);
    }
    if (victim == nullptr) {
        return false;
    }
    QLOG_DEBUG << "At the connection cap: "
               << (admission == Admission::CloseUnfinished ? "the oldest connection without a whole request"
                                                           : "the longest idle kept connection")
               << " is closed.";
    closeConnection(victim->fd);
    return true;
}

// One polling thread at a time accepts (the listener is armed for one event), until the backlog is empty. The cap
// is never passed: a connection is accepted only under it, or once one has been closed to make room.
void Poller::acceptWaiting() {
    for (int i = 0; i < kAcceptsPerWake; ++i) {
        const Admission next = admission();
        if (next == Admission::Wait) {
            listenerPaused_.store(true);
            return;
        }
        // Room is made only for a connection that is there to take it.
        if (next != Admission::Accept && (!connectionWaiting(listenFd_) || !makeRoom(next))) {
            break;
        }
        sockaddr_storage peer{};
        socklen_t peerSize = sizeof peer;
        const int fd =
            ::accept4(listenFd_, reinterpret_cast<sockaddr*>(&peer), &peerSize, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) {
                continue;
            }
            break;
        }
        if (!peerAdmitted(peer, webServerAddrs_)) {
            ::close(fd);
            continue;
        }
        admit(fd);
    }
    armOneShot(listenFd_, EPOLL_CTL_MOD);
}

void Poller::admit(int fd) {
    TransportState& s = transportState();
    tuneSocket(fd);
    const std::size_t bodyLimit = s.bodyLimit.load();
    auto connection = std::make_unique<Connection>(fd, bodyLimit + kRequestHeadAllowance, bodyLimit);
    connection->claimed = true;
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
    // The handshake's first step signs for the server, the costly part: it goes to whichever thread takes the
    // connection's event, not to the one accepting the rest of the backlog.
    rearm(added, false);
}

int Poller::service(int fd) {
    Connection* connection = transportState().connections.claim(fd);
    if (connection == nullptr) {
        return kNone;
    }
    switch (connection->phase) {
        case ConnectionPhase::Handshake:
            return stepHandshake(*connection);
        case ConnectionPhase::Draining:
            stepDrain(*connection);
            return kNone;
        case ConnectionPhase::Sending:
            return stepSending(*connection, false);
        default:
            return stepRead(*connection);
    }
}

int Poller::stepHandshake(Connection& connection) {
    ERR_clear_error();
    const int rc = SSL_accept(connection.ssl.get());
    if (rc == 1) {
        transportState().connections.setPhase(connection, ConnectionPhase::Silent, Clock::now());
        return stepRead(connection);
    }
    const int error = SSL_get_error(connection.ssl.get(), rc);
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
        rearm(connection, error == SSL_ERROR_WANT_WRITE);
        return kNone;
    }
    ERR_clear_error();
    QLOG_TEXT(cctrace::Level::Error) << "Bad connection handler";
    closeConnection(connection.fd);
    return kNone;
}

// A request found whole goes to the calling thread, which serves it.
int Poller::stepRead(Connection& connection) {
    TransportState& s = transportState();
    const InboundState state = readInbound(connection);
    const Taking taking = state == InboundState::Ended ? Taking::Broken : takeRequest(connection);
    if (taking == Taking::Taken) {
        s.connections.setPhase(connection, ConnectionPhase::Serving, Clock::now());
        return connection.fd;
    }
    const bool waiting = connection.phase == ConnectionPhase::Silent || connection.phase == ConnectionPhase::Idle;
    if (waiting && !connection.inbound.empty()) {
        s.connections.setPhase(connection, ConnectionPhase::Reading, Clock::now());
    }
    if (taking == Taking::Broken) {
        closeConnection(connection.fd);
        return kNone;
    }
    rearm(connection, state == InboundState::WantsWrite);
    return kNone;
}

// A kept connection whose last answer had not all left: once it has, the connection reads on (its next request
// may be whole already). Until then it waits unarmed, since what its peer sends meanwhile would wake the poll
// again and again; the bounds' check looks at it each step, and closes it once the answer makes no progress for
// the stall time.
int Poller::stepSending(Connection& connection, bool timerCheck) {
    TransportState& s = transportState();
    const Clock::time_point now = Clock::now();
    const std::size_t left = notSentBytes(connection.fd);
    if (left == 0) {
        s.connections.setPhase(connection,
                               connection.inbound.empty() ? ConnectionPhase::Idle : ConnectionPhase::Reading, now);
        return stepRead(connection);
    }
    if (left < connection.queued) {
        connection.queued = left;
        connection.lastData = now;
    }
    if (timerCheck && phaseDeadline(bounds(), connection.phase, connection.since, connection.lastData) <= now) {
        QLOG_DEBUG << "A kept connection's peer took nothing of its answer for the stall time; closed.";
        closeConnection(connection.fd);
        return kNone;
    }
    s.connections.unclaim(connection);
    return kNone;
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
            rearm(connection, false);
        } else {
            closeConnection(connection.fd);
        }
        return;
    }
}

void Poller::rearm(Connection& connection, bool forWriting) {
    transportState().connections.release(connection, [this, forWriting](int fd) { watch(fd, forWriting); });
}

// For a request that no polling thread will serve itself: a waiting thread is woken for it.
void Poller::queueReady(Connection& connection) {
    TransportState& s = transportState();
    s.connections.setPhase(connection, ConnectionPhase::Ready, Clock::now());
    s.ready.push(connection.fd);
    signalReady();
}

// A request that has not come whole in time goes to a handler thread as far as it came: the kit's reads past
// that fail (ETIMEDOUT), so it is refused as a body that broke off, or its connection closed when even its head
// is short.
void Poller::enforceBounds() {
    TransportState& s = transportState();
    const Clock::time_point now = Clock::now();
    const PhaseBounds limits = bounds();
    // Sending connections are looked at every step: their progress shows only in their socket.
    const std::vector<Connection*> due = s.connections.claimEach([now, &limits](const Connection& c) {
        return c.phase == ConnectionPhase::Sending || phaseDeadline(limits, c.phase, c.since, c.lastData) <= now;
    });
    for (Connection* connection : due) {
        const int fd = connection->fd;
        const ConnectionPhase phase = connection->phase;
        if (phase == ConnectionPhase::Sending) {
            if (stepSending(*connection, true) >= 0) {
                queueReady(*connection);
            }
            continue;
        }
        if (phase == ConnectionPhase::Reading) {
            connection->readyEnd = connection->inbound.size();
            connection->cutError = ETIMEDOUT;
            queueReady(*connection);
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
