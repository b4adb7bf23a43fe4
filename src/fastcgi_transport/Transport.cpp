#include "fastcgi_transport/Transport.h"

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <utility>

#include <openssl/err.h>

#include "fastcgi_transport/AnswerRecords.h"
#include "fastcgi_transport/Poller.h"
#include "fastcgi_transport/TransportState.h"
#include "frame/ListenAddress.h"

namespace cgictl {

namespace {

using Clock = TransportClock;
constexpr std::chrono::milliseconds kWaitStep{1000};
constexpr std::chrono::milliseconds kAcceptWait{2000};
// The most handler threads that wait in the poll at once: one per core (at least two, so that one is there while
// the other goes to work). More only contend for the poll's lock in the kernel; fewer leave new connections'
// handshakes waiting for a thread.
int mostPolling() {
    static const int most = std::max(2, static_cast<int>(std::thread::hardware_concurrency()));
    return most;
}
// The steps of the wait for an empty send queue: short at first (an answer on loopback leaves at once), then
// long enough to cost nothing while a slow reader takes a file.
constexpr std::chrono::milliseconds kFirstSentStep{1};
constexpr std::chrono::milliseconds kLongestSentStep{100};

int pollOne(int fd, short events, std::chrono::milliseconds timeout) {
    pollfd entry{fd, events, 0};
    const int rc = ::poll(&entry, 1, static_cast<int>(timeout.count()));
    return rc < 0 && errno == EINTR ? 0 : rc;
}

Connection* findConnection(int fd) { return transportState().connections.find(fd); }

// Once a stop has been pending for its grace, no transfer goes on, however steadily its peer reads.
bool stopGraceOver() {
    const TransportState& s = transportState();
    if (!s.shutdownPending.load()) {
        return false;
    }
    const auto since = Clock::time_point(std::chrono::milliseconds(s.shutdownSinceMs.load()));
    return Clock::now() - since >= kStopGrace;
}

std::string stopAnswer() {
    TransportState& s = transportState();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.stopAnswer;
}

// Ends a request whose answer has not begun with the stop answer, once: whichever of the stopping thread and the
// handler thread claims the gate first sends it. Its end, the close-notify and the end of the stream follow at once,
// so that the web server neither waits for more nor takes the connection for another request. The caller keeps the
// connection from being closed meanwhile: the stopping thread holds the table's mutex, the handler thread owns it.
bool endAtStop(Connection& connection, const std::string& stdoutText) {
    AnswerGate open = AnswerGate::Open;
    if (!connection.answer.compare_exchange_strong(open, AnswerGate::Stopped)) {
        return false;
    }
    // Nothing of the answer is in the session: the bytes go out in one piece, as far as the socket takes them now.
    ERR_clear_error();
    if (const std::uint16_t id = connection.scanner.requestId(); id != 0 && !stdoutText.empty()) {
        const std::string records = answerRecords(id, stdoutText);
        SSL_write(connection.ssl.get(), records.data(), static_cast<int>(records.size()));
    }
    sendEnd(connection);
    return true;
}

// The answer gate as the handler thread may act on it. Past the stop's grace an answer that has not begun is the
// stop's: this thread gives the stop answer itself when the stopping thread has not yet.
AnswerGate answerGate(Connection& connection) {
    const AnswerGate gate = connection.answer.load();
    if (gate != AnswerGate::Open || !stopGraceOver()) {
        return gate;
    }
    endAtStop(connection, stopAnswer());
    return AnswerGate::Stopped;
}

// For the handler thread, before it hands the session bytes or otherwise changes it: true when the session is its
// own for the rest of the request (its answer has begun, or begins now: then `beganNow`), false when it is the
// stop's.
bool holdSession(Connection& connection, bool* beganNow = nullptr) {
    AnswerGate gate = answerGate(connection);
    if (gate == AnswerGate::Open && connection.answer.compare_exchange_strong(gate, AnswerGate::Begun)) {
        if (beganNow != nullptr) {
            *beganNow = true;
        }
        return true;
    }
    return gate == AnswerGate::Begun;
}

// Sends what the answer gathered under the cork as far as the socket takes it now, for an answer that cannot go
// on: a web server that got no byte of it would send the request again and have it run twice.
void sendGatheredNow(Connection& connection) {
    if (connection.aborted || connection.answer.load() != AnswerGate::Begun) {
        return;
    }
    ERR_clear_error();
    BIO_flush(connection.sendBuffer);
    ERR_clear_error();
}

Clock::time_point sendingDeadline() {
    return Clock::now() + std::chrono::milliseconds(transportState().writeStallMs.load());
}

// Waits for what the TLS session asked for, at most a step and at most until `deadline`. False when the wait
// should end the operation: a failed poll, a passed deadline, or a quiet step while a shutdown is pending.
bool waitForSession(const Connection& connection, int sslError, Clock::time_point deadline) {
    const short events = sslError == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
        return false;
    }
    const int rc = pollOne(connection.fd, events, std::min(kWaitStep, left));
    if (rc < 0) {
        return false;
    }
    return rc > 0 || !transportState().shutdownPending.load();
}

// Waits until the socket takes more bytes. Progress is the send queue shrinking while it waits (the socket shows
// itself writable only once a good part of its buffer has drained, which a slow reader takes long for): every
// step in which it shrank moves the deadline on, so only a peer that takes nothing for the whole stall time
// fails it.
bool waitForSending(const Connection& connection, Clock::time_point& deadline) {
    const std::size_t before = unsentBytes(connection.fd);
    if (!waitForSession(connection, SSL_ERROR_WANT_WRITE, deadline)) {
        return false;
    }
    if (unsentBytes(connection.fd) < before) {
        deadline = sendingDeadline();
    }
    return true;
}

// Why a sending that could not go on failed: the stop (within its grace, a peer that took nothing for a step),
// the stall time, or the session.
int sendingFailure(Clock::time_point deadline) {
    if (transportState().shutdownPending.load()) {
        return ESHUTDOWN;
    }
    return Clock::now() >= deadline ? ETIMEDOUT : EIO;
}

int failConnection(Connection& connection, int error) {
    connection.lastError = ERR_get_error();
    ERR_clear_error();
    errno = error;
    return -1;
}

// Sends what the connection's buffer holds, waiting while the socket is full (at most the stall time without
// progress). 0, or the error it failed with: past the stop's grace ESHUTDOWN, whether or not anything was left to
// send, as every write fails then.
int flushSendBuffer(Connection& connection) {
    if (connection.aborted) {
        return EIO;
    }
    switch (answerGate(connection)) {
        case AnswerGate::Open:
            return 0;  // nothing of the answer was handed to the session
        case AnswerGate::Stopped:
            return ESHUTDOWN;
        case AnswerGate::Begun:
            break;
    }
    Clock::time_point deadline = sendingDeadline();
    for (;;) {
        if (stopGraceOver()) {
            return ESHUTDOWN;
        }
        if (BIO_flush(connection.sendBuffer) == 1) {
            return 0;
        }
        if (!BIO_should_retry(connection.sendBuffer)) {
            return EIO;
        }
        if (!waitForSending(connection, deadline)) {
            return sendingFailure(deadline);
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

void setCorked(int fd, bool corked) {
    const int value = corked ? 1 : 0;
    ::setsockopt(fd, IPPROTO_TCP, TCP_CORK, &value, sizeof value);
}

void closeNow(int fd) { destroyConnection(transportState().connections.take(fd)); }

std::shared_ptr<Poller> currentPoller() {
    TransportState& s = transportState();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.poller;
}

// Hands a connection of the calling handler thread back to the poller: for draining, or (park) for its next
// request. False when the poller is gone and the caller must close the connection.
enum class HandBack { Drain, Park };
bool handBack(Connection& connection, HandBack purpose) {
    const std::shared_ptr<Poller> poller = currentPoller();
    return poller && poller->adopt(connection, purpose == HandBack::Park);
}

// Takes the poller and its listener out of the state, then closes the poller's connections and the listener.
// `alsoContext`: the TLS context goes too, so that the next listener starts afresh.
void retirePoller(bool alsoContext) {
    TransportState& s = transportState();
    std::shared_ptr<Poller> poller;
    int fd = -1;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        poller = std::move(s.poller);
        fd = s.listenFd.exchange(-1);
        if (alsoContext) {
            s.context.reset();
            s.initialised = false;
        }
    }
    if (poller) {
        poller->close();
    }
    if (fd >= 0) {
        ::close(fd);
    }
}

}  // namespace

int transportLibInit() {
    TransportState& s = transportState();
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

void transportLibShutdown() { retirePoller(true); }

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
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        return kListenSocketFailed;
    }
    // Connections this side closed first linger in TIME_WAIT on the port after a stop; they
    // must not keep a restarted process from listening. A live listener still refuses us.
    const int reuse = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    // The web server's receive window opens again only in steps of a segment once its buffer is full; on
    // loopback a segment is 64 KiB, which a slow browser takes longer to read than a stall may last.
    const int segment = kSegmentSize;
    ::setsockopt(fd, IPPROTO_TCP, TCP_MAXSEG, &segment, sizeof segment);
    sockaddr_in bindAddress{};
    bindAddress.sin_family = AF_INET;
    bindAddress.sin_port = htons(address.port);
    bindAddress.sin_addr.s_addr = htonl(address.address);
    // The caller reports the reason from errno: the close must not replace it.
    const auto closeKeepingErrno = [fd] {
        const int error = errno;
        ::close(fd);
        errno = error;
    };
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&bindAddress), sizeof bindAddress) != 0) {
        closeKeepingErrno();
        return kListenBindFailed;
    }
    if (::listen(fd, backlog) != 0) {
        closeKeepingErrno();
        return kListenFailed;
    }
    retirePoller(false);
    TransportState& s = transportState();
    // The kit reads the same variable at FCGX_Init for the connections it would accept itself.
    std::optional<std::string> webServerAddrs;
    if (const char* list = std::getenv("FCGI_WEB_SERVER_ADDRS")) {
        webServerAddrs = list;
    }
    std::lock_guard<std::mutex> lock(s.mutex);
    s.ready.reopen();
    s.shutdownPending.store(false);
    try {
        s.poller = std::make_shared<Poller>(fd, std::move(webServerAddrs));
    } catch (const std::exception&) {
        ::close(fd);
        return kListenFailed;
    }
    s.listenFd.store(fd);
    return fd;
}

namespace {

// A connection taken from the ready queue, for the calling handler thread to serve.
int serveReady(int fd) {
    TransportState& s = transportState();
    if (Connection* connection = s.connections.find(fd)) {
        s.connections.setPhase(*connection, ConnectionPhase::Serving, Clock::now());
    }
    return fd;
}

}  // namespace

// Waiting threads poll, a few at once; the one that finds a request whole serves it itself.
int transportAccept(const char* /*webServerAddrs*/) {
    TransportState& s = transportState();
    const Clock::time_point until = Clock::now() + kAcceptWait;
    std::shared_ptr<Poller> poller = currentPoller();
    for (;;) {
        if (s.shutdownPending.load()) {
            transportLibShutdown();
            errno = ESHUTDOWN;
            return -1;
        }
        if (const int fd = s.ready.tryPop(); fd >= 0) {
            return serveReady(fd);
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
        if (left.count() <= 0) {
            errno = EAGAIN;
            return -1;
        }
        if (!poller) {
            s.ready.waitForReady(left);
            poller = currentPoller();
            continue;
        }
        if (!s.ready.enterPoll(mostPolling())) {
            s.ready.waitForPlace(mostPolling(), left);
            continue;
        }
        // The standby queues a request, raises the ready eventfd, and only then looks whether a handler thread
        // polls: seeing none, it polls itself and may take that wake-up. A thread whose look above came before the
        // push would then sleep with the request queued, so it looks again once it has its place. Each side writes
        // one atomic, then reads the other's (the queue's size, the number polling), all sequentially consistent:
        // if this look finds the queue empty, the push comes after it, so the standby's look after the push sees
        // this thread polling and leaves the eventfd to the poll.
        if (const int fd = s.ready.tryPop(); fd >= 0) {
            s.ready.leavePoll(true);
            return serveReady(fd);
        }
        const int event = poller->waitForEvent(left);
        s.ready.leavePoll(event >= 0);
        const int found = event >= 0 ? poller->handleEvent(event) : event;
        if (found >= 0) {
            return found;
        }
        if (found == Poller::kClosed) {
            s.ready.waitForReady(left);
            poller = currentPoller();
        }
    }
}

int transportPark(int fd) {
    Connection* connection = findConnection(fd);
    if (connection == nullptr) {
        errno = EBADF;
        return -1;
    }
    // One retired at the cap ends with this answer: its last records, the close-notify and the end leave together.
    if (connection->retired) {
        transportClose(fd, true);
        errno = EPIPE;
        return -1;
    }
    connection->corked = false;
    // A connection whose request was cut short is out of step with its peer: closed, once its answer has left. One
    // refused on its head is not: the rest of the refused request is taken out as it comes.
    const bool refusedOnHead = connection->scanner.refusedOnHead();
    const bool cut = connection->cutError != 0 && !refusedOnHead;
    if (flushSendBuffer(*connection) != 0 || cut || !holdSession(*connection)) {
        sendGatheredNow(*connection);
        closeNow(fd);
        errno = EIO;
        return -1;
    }
    connection->inbound.erase(0, connection->readyEnd);
    connection->readPos = 0;
    connection->readyEnd = 0;
    connection->cutError = 0;
    if (refusedOnHead) {
        connection->scanner.resetAfterRefusal();
    } else {
        connection->scanner.reset();
    }
    shrinkBuffers(*connection);
    // What the session holds already is read here (the poller's wait would not see it); what waits in the socket
    // the poller sees at once.
    const InboundState held =
        SSL_has_pending(connection->ssl.get()) == 1 ? readInbound(*connection) : InboundState::Open;
    if (held == InboundState::Ending) {
        transportClose(fd, true);
        errno = EPIPE;
        return -1;
    }
    if (held == InboundState::Ended || !handBack(*connection, HandBack::Park)) {
        closeNow(fd);
        errno = EPIPE;
        return -1;
    }
    return 0;
}

bool transportBodyRefused(int fd) {
    const Connection* connection = findConnection(fd);
    return connection != nullptr && connection->scanner.refusedOnHead();
}

void transportSetBodyLimit(std::size_t bytes) { transportState().bodyLimit.store(bytes); }

int transportRead(int fd, char* buffer, std::size_t len) {
    Connection* connection = findConnection(fd);
    if (connection == nullptr) {
        errno = EBADF;
        return -1;
    }
    if (connection->readPos >= connection->readyEnd) {
        errno = connection->cutError != 0 ? connection->cutError : EIO;
        return -1;
    }
    const std::size_t n = std::min(len, connection->readyEnd - connection->readPos);
    std::memcpy(buffer, connection->inbound.data() + connection->readPos, n);
    connection->readPos += n;
    return static_cast<int>(n);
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
    bool beganNow = false;
    if (!holdSession(*connection, &beganNow)) {
        return failConnection(*connection, ESHUTDOWN);
    }
    std::size_t written = 0;
    Clock::time_point deadline = sendingDeadline();
    while (written < len) {
        // An answer that began within the grace hands the session its first bytes however late this look comes:
        // claimed and then failed, it would reach its peer as nothing.
        if (!std::exchange(beganNow, false) && stopGraceOver()) {
            return failConnection(*connection, ESHUTDOWN);
        }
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
            return failConnection(*connection, sendingFailure(deadline));
        }
    }
    if (const int error = connection->corked ? 0 : flushSendBuffer(*connection); error != 0) {
        return failConnection(*connection, error);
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
    const int error = corked ? 0 : flushSendBuffer(*connection);
    return error == 0 ? 0 : failConnection(*connection, error);
}

int transportFlush(int fd) {
    Connection* connection = findConnection(fd);
    if (connection == nullptr) {
        errno = EBADF;
        return -1;
    }
    const int error = flushSendBuffer(*connection);
    return error == 0 ? 0 : failConnection(*connection, error);
}

int transportWaitSent(int fd) {
    Connection* connection = findConnection(fd);
    if (connection == nullptr) {
        errno = EBADF;
        return -1;
    }
    if (const int error = flushSendBuffer(*connection); error != 0) {
        return failConnection(*connection, error);
    }
    Clock::time_point deadline = sendingDeadline();
    std::chrono::milliseconds step = kFirstSentStep;
    for (std::size_t queued = unsentBytes(fd); queued > 0;) {
        if (stopGraceOver()) {
            return failConnection(*connection, ESHUTDOWN);
        }
        const Clock::time_point now = Clock::now();
        if (now >= deadline) {
            return failConnection(*connection, ETIMEDOUT);
        }
        std::this_thread::sleep_for(std::min<Clock::duration>(step, deadline - now));
        step = std::min(step * 2, kLongestSentStep);
        const std::size_t left = unsentBytes(fd);
        if (left < queued) {
            deadline = sendingDeadline();
        }
        queued = left;
    }
    return 0;
}

int transportClose(int fd, bool shutDown) {
    Connection* connection = findConnection(fd);
    if (connection == nullptr) {
        return -1;
    }
    // The stop answered the request and ended the stream: only the socket is left.
    if (!holdSession(*connection)) {
        closeNow(fd);
        return 0;
    }
    // The kit closes a connection on which it took a request only after its answer (or once the peer took nothing
    // of it for the stall time), at a stop once part of its answer or the stop answer has gone, or when the request
    // never came whole and so was never served: the front sends a request that got no byte of answer again.
    //
    // The answer's last records, the close-notify and the end of the stream leave together: a web server that
    // keeps its connections for reuse sees this one end with its answer, never after it has put it back in its
    // pool and written the next request on it.
    setCorked(fd, true);
    sendCloseNotify(*connection);
    // Draining connections hold no place under the cap, so their number has a bound of its own, which the hand-over
    // checks: past it the connection is closed below.
    const bool drain = shutDown && !connection->aborted;
    if (drain && ::shutdown(fd, SHUT_WR) == 0) {
        connection->lastData = Clock::now();
        if (handBack(*connection, HandBack::Drain)) {
            return 0;
        }
    }
    // With the peer's bytes unread, the close resets the connection and drops what the cork still holds back:
    // the answer's end and the close-notify leave first.
    setCorked(fd, false);
    closeNow(fd);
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
    if (!holdSession(*connection)) {
        connection->aborted = true;
        return 0;
    }
    // What the answer gathered leaves first.
    sendGatheredNow(*connection);
    connection->aborted = true;
    // The stream ends without the answer's end record or the TLS close-notify, so the web server fails the
    // client's answer. Not a reset: HAProxy 2.6 with a bounded client send buffer fails an internal check when a
    // reset drops the bytes it still holds for a reader that stopped.
    ::shutdown(fd, SHUT_WR);
    return 0;
}

void transportSetWriteStallTimeout(std::chrono::milliseconds timeout) {
    transportState().writeStallMs.store(std::max<std::int64_t>(timeout.count(), 1));
}

void transportShutdownPending() {
    TransportState& s = transportState();
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch());
    s.shutdownSinceMs.store(now.count());
    s.shutdownPending.store(true);
    s.ready.shutDown();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.poller) {
        s.poller->wake();
    }
}

bool transportIsShutdownPending() { return transportState().shutdownPending.load(); }

void transportSetStopAnswer(std::string stdoutText) {
    TransportState& s = transportState();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.stopAnswer = std::move(stdoutText);
}

// Under the table's mutex: no handler thread can close one of these connections while its answer is sent.
std::size_t transportEndUnbegunRequests() {
    if (!stopGraceOver()) {
        return 0;
    }
    const std::string stdoutText = stopAnswer();
    std::size_t ended = 0;
    transportState().connections.forEachServing(
        [&](Connection& connection) { ended += endAtStop(connection, stdoutText) ? 1 : 0; });
    return ended;
}

std::string transportCertificatePem() {
    TransportState& s = transportState();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.identity.certificate ? certificatePem(s.identity.certificate.get()) : std::string();
}

}  // namespace cgictl
