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
constexpr int kAcceptsPerWake = 64;

PhaseBounds bounds() {
    return {kHandshakeTimeout,        kFirstRecordWait,
            kRequestReadTimeout,      std::chrono::seconds(2),
            std::chrono::seconds(10), std::chrono::milliseconds(transportState().writeStallMs.load())};
}

const char* roomMadeBy(Admission admission) {
    switch (admission) {
        case Admission::CloseUnfinished:
            return "the oldest connection without a whole request";
        case Admission::CloseIdle:
            return "the kept connection idle longest";
        default:
            return "the kept connection whose answer has not moved for longest";
    }
}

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
    standbyEpollFd_ = ::epoll_create1(EPOLL_CLOEXEC);
    standbyKickFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (epollFd_ < 0 || wakeFd_ < 0 || readyFd_ < 0 || timerFd_ < 0 || standbyEpollFd_ < 0 || standbyKickFd_ < 0) {
        const int error = errno;
        for (const int fd : {epollFd_, wakeFd_, readyFd_, timerFd_, standbyEpollFd_, standbyKickFd_}) {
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
    // The standby sees the shared poll's events without taking them, so that a handler thread's return ends its
    // wait too.
    for (const int fd : {epollFd_, standbyKickFd_}) {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = fd;
        ::epoll_ctl(standbyEpollFd_, EPOLL_CTL_ADD, fd, &event);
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
        transportState().ready.notifyStandby();
        standby_.join();
    }
    for (const int fd : {epollFd_, wakeFd_, readyFd_, timerFd_, standbyEpollFd_, standbyKickFd_}) {
        ::close(fd);
    }
}

// Polls only while no handler thread does (every one is busy) and no stop is pending; a request it finds whole
// goes to the ready queue for the first handler thread that is free. Beside a free handler thread it would take
// events that thread serves at once itself, and hand their requests through the queue instead.
void Poller::standBy() {
    TransportState& s = transportState();
    for (;;) {
        s.ready.waitForStandby(
            [this, &s](int polling) { return closing_.load() || (polling == 0 && !s.shutdownPending.load()); });
        if (closing_.load()) {
            return;
        }
        const int event = standbyWait();
        const int found = event >= 0 ? handleEvent(event) : event;
        if (found >= 0) {
            if (Connection* connection = s.connections.find(found)) {
                queueReady(*connection);
            }
        }
    }
}

// One event of the shared poll, or kNone once a handler thread comes to poll (or the poller is woken).
int Poller::standbyWait() {
    std::uint64_t kicks = 0;
    [[maybe_unused]] const ssize_t rc = ::read(standbyKickFd_, &kicks, sizeof kicks);  // one meant for the last wait
    standbyPolling_.store(true);
    int fd = kNone;
    // A handler thread that entered the poll before the flag was set saw no standby to send away: it is seen here.
    if (transportState().ready.polling() == 0) {
        epoll_event events[2]{};
        const int count = ::epoll_wait(standbyEpollFd_, events, 2, -1);
        const bool kicked = std::any_of(events, events + std::max(count, 0),
                                        [this](const epoll_event& e) { return e.data.fd == standbyKickFd_; });
        if (count > 0 && !kicked) {
            fd = takeEvent(0);
        }
    }
    standbyPolling_.store(false);
    return fd;
}

int Poller::waitForEvent(std::chrono::milliseconds wait) {
    if (closing_.load()) {
        return kClosed;
    }
    if (standbyPolling_.load()) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t rc = ::write(standbyKickFd_, &one, sizeof one);
    }
    return takeEvent(static_cast<int>(wait.count()));
}

int Poller::takeEvent(int timeoutMs) {
    epoll_event event{};
    const int count = ::epoll_wait(epollFd_, &event, 1, timeoutMs);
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
        transportState().ready.notifyStandby();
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
        return s.connections.handOverToDrain(connection, now, watchReading);
    }
    // Its next request may be in already; it waits until the answer has left, whatever the peer sends meanwhile
    // (stepSending).
    if (const std::size_t queued = notSentBytes(connection.fd); queued > 0) {
        connection.queued = queued;
        connection.lastData = now;
        s.connections.handOver(connection, ConnectionPhase::Sending, now, watchReading);
        return true;
    }
    switch (takeRequest(connection)) {
        case Taking::Broken:
            return false;
        case Taking::Ending:
            return drainAfterEnd(connection);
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
    if (listenerPaused_.load() &&
        transportState().connections.admission(kMaxConnections, Clock::now()) != Admission::Wait &&
        listenerPaused_.exchange(false)) {
        armOneShot(listenFd_, EPOLL_CTL_MOD);
    }
}

// One polling thread at a time accepts (the listener is armed for one event), until the backlog is empty. The cap
// is never passed: a connection is accepted only under it, or once one has been closed to make room. That close
// loses no request (see admitNew's order), and room is made only for a connection that is there to take it.
void Poller::acceptWaiting() {
    ConnectionTable& connections = transportState().connections;
    for (int i = 0; i < kAcceptsPerWake && connectionWaiting(listenFd_); ++i) {
        Connection* victim = nullptr;
        const Admission next = connections.claimRoom(kMaxConnections, Clock::now(), victim);
        if (next == Admission::Wait) {
            // Not armed again until a polling thread sees room: armed, it would fire again at once.
            listenerPaused_.store(true);
            return;
        }
        if (victim != nullptr) {
            makeRoom(*victim, next);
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

// The web server may be writing its next request on a kept connection between requests at the moment the cap
// closes it. It sends such a request again, but on another kept connection, and a run of connections closed one
// after another for a burst of new ones (the ones it reuses first, as it takes its idle connections in turn) spends
// its few retries and costs the request. So such a connection is retired rather than closed: it ends with its next
// answer, which the web server reads together with the end, or once it has gone unused.
void Poller::makeRoom(Connection& victim, Admission admission) {
    if (admission == Admission::CloseIdle && transportState().connections.retire(victim, Clock::now())) {
        QLOG_DEBUG << "At the connection cap: " << roomMadeBy(admission) << " is retired.";
        rearm(victim, false);
        return;
    }
    QLOG_DEBUG << "At the connection cap: " << roomMadeBy(admission) << " is closed.";
    closeConnection(victim.fd);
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
    connection->accepted = connection->since = Clock::now();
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
    connection.restarted = false;
    const InboundState state = readInbound(connection);
    const Taking taking = state == InboundState::Ended    ? Taking::Broken
                          : state == InboundState::Ending ? Taking::Ending
                                                          : takeRequest(connection);
    if (taking == Taking::Taken) {
        s.connections.setPhase(connection, ConnectionPhase::Serving, Clock::now());
        return connection.fd;
    }
    if (taking == Taking::Ending) {
        if (!drainAfterEnd(connection)) {
            closeConnection(connection.fd);
        }
        return kNone;
    }
    // A connection whose last request ended untaken, or whose refused request's rest came in part, holds only what
    // came since: idle when that is nothing, else reading from now, so that only a record that stalls mid-way
    // meets the bound on a request still arriving.
    const bool waiting = connection.phase == ConnectionPhase::Silent || connection.phase == ConnectionPhase::Idle;
    if (connection.restarted) {
        s.connections.setPhase(
            connection, connection.inbound.empty() ? ConnectionPhase::Idle : ConnectionPhase::Reading, Clock::now());
    } else if (waiting && !connection.inbound.empty()) {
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
// may be whole already). It is handed over armed for one event, so that a peer that takes its answer and sends its
// next request is served at once; once that event has come (or a look found the answer still there) it waits
// unarmed, since what its peer sends meanwhile would wake the poll again and again; the bounds' check looks at it
// each step, and closes it once the answer makes no progress for the stall time: its request was answered.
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

// A connection that ends after what was sent on it ends as one closed after its answer does: what its peer still
// sends (the rest of a body it is writing) is read and dropped within the drain's bounds, so that its writes meet
// no reset, which would cost it what it has not read yet (the front: the answer it has not passed on).
bool Poller::drainAfterEnd(Connection& connection) {
    if (!sendEnd(connection)) {
        return false;
    }
    const Clock::time_point now = Clock::now();
    connection.lastData = now;
    return transportState().connections.handOverToDrain(connection, now, [this](int fd) { watch(fd, false); });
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
// is short; a refused request's rest that stalls mid-record is no request, and its connection is closed. The bounds
// close only connections without a request taken: in their handshake, silent, draining, sending an answer their
// peer does not take, with a refused request's rest stalled, or retired at the cap and left unused.
void Poller::enforceBounds() {
    TransportState& s = transportState();
    const Clock::time_point now = Clock::now();
    const PhaseBounds limits = bounds();
    // Sending connections are looked at every step: their progress shows only in their socket.
    const std::vector<Connection*> due = s.connections.claimEach([now, &limits](const Connection& c) {
        return c.phase == ConnectionPhase::Sending || phaseDeadline(limits, c.phase, c.since, c.lastData) <= now ||
               (c.retired && c.phase == ConnectionPhase::Idle && now - c.retiredAt >= kRetiredIdle);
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
        if (phase == ConnectionPhase::Reading && connection->scanner.inLeftovers()) {
            QLOG_DEBUG << "A refused request's rest stalled mid-record for the request time; closed.";
            closeConnection(fd);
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
        } else if (phase == ConnectionPhase::Idle) {
            QLOG_DEBUG << "A kept connection retired at the cap went unused; closed.";
        }
        closeConnection(fd);
    }
}

// Never for a connection whose request was taken and not answered (Ready, Serving), save at a stop: the web
// server sends a request that got no byte of answer again, which makes every other close harmless to its user.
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
