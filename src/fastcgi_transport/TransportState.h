#pragma once
// The transport's process-wide state, shared by the functions the kit calls (Transport.cpp) and the poller
// (Poller.cpp). Not for use outside the transport.

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "fastcgi_transport/ConnectionBounds.h"
#include "fastcgi_transport/RequestScanner.h"
#include "fastcgi_transport/TlsContext.h"
#include "fastcgi_transport/Transport.h"

namespace cgictl {

class Poller;

// Who may use a served connection's TLS session. Open: nobody has, nothing of the answer is in it; the handler
// thread claims it (Begun) as it hands the session its first byte, or the stop, once its grace is over, ends the
// request with its own answer (Stopped), after which the handler thread never uses the session again.
enum class AnswerGate { Open, Begun, Stopped };

// One TLS connection from the web server. Its phase says who may touch the rest: in Handshake, Silent, Reading,
// Idle, Sending and Draining the polling thread that claimed it; the handler thread that took it in Serving, save
// the session once the answer gate says Stopped; nobody while Ready.
struct Connection {
    Connection(int socket, std::size_t limit, std::size_t bodyLimit)
        : fd(socket), requestLimit(limit), scanner(limit, bodyLimit) {}

    int fd;
    std::size_t requestLimit;
    SslPtr ssl;
    BIO* sendBuffer = nullptr;  // the TLS session's sending side; owned by the session
    bool corked = false;
    bool aborted = false;  // ended abnormally: nothing more is sent, not even the close-notify
    std::atomic<AnswerGate> answer{AnswerGate::Open};  // Begun: Open again as the connection enters Serving
    unsigned long lastError = 0;

    // What came from the peer. The kit reads [readPos, readyEnd): the request it was handed; what follows
    // belongs to the next request. A read past readyEnd fails with cutError (0: EIO).
    std::string inbound;
    std::size_t readPos = 0;
    std::size_t readyEnd = 0;
    int cutError = 0;
    RequestScanner scanner;
    // Since the poller last looked, a request ended before it was taken (its peer aborted it) or a record of a
    // refused request's rest was taken out: the bound on a request still arriving counts afresh.
    bool restarted = false;
    // When a refused request's rest came past the request limit (the scanner's inLeftoversPastLimit): it is taken on
    // while it comes within kRequestReadTimeout of that.
    TransportClock::time_point restPastLimitSince{};

    ConnectionPhase phase = ConnectionPhase::Handshake;  // changed under the table's mutex
    bool claimed = false;                                // a polling thread works on it; under the table's mutex
    bool missed = false;                                 // an event came while it was claimed; under the table's mutex
    bool heard = false;                                  // the peer has sent a byte; under the table's mutex
    bool served = false;                                 // a request of it has been taken; under the table's mutex
    bool retired = false;                    // made room at the cap (ConnectionTable::retire); under the table's mutex
    TransportClock::time_point retiredAt{};  // when it was retired
    TransportClock::time_point accepted{};   // set before it is added to the table
    TransportClock::time_point since{};      // when the phase began
    TransportClock::time_point lastData{};   // the last bytes of a draining peer; a sending one's last progress
    std::size_t queued = 0;                  // sending: the bytes not yet sent at the last look
};

// Every open connection by descriptor. Thread-safe.
class ConnectionTable {
public:
    void add(std::unique_ptr<Connection> connection);
    // The connection, or null. The caller must own it by its phase.
    Connection* find(int fd);
    // Claims the connection for the calling polling thread when it is in one of the poller's phases and no other
    // polling thread has it; else null, and a claimed connection's event counts as missed.
    Connection* claim(int fd);
    // Claims every connection in the poller's phases, unclaimed, for which `pick` holds.
    std::vector<Connection*> claimEach(const std::function<bool(const Connection&)>& pick);
    // What a new connection would find at the cap `cap` at `now` (admitNew's order), without claiming.
    Admission admission(std::size_t cap, TransportClock::time_point now);
    // The same, and for a Close admission the connection to close, claimed for the calling polling thread in the
    // same step under the table's mutex, so that no other thread takes it between the choice and the claim.
    Admission claimRoom(std::size_t cap, TransportClock::time_point now, Connection*& victim);
    // Takes a kept connection between requests, claimed by the calling polling thread, out of the cap's count
    // without closing it: the web server may be writing its next request on it at this moment, and would meet a
    // closed connection. It serves that request and ends with the answer (transportPark), or is closed once idle
    // for kRetiredIdle; a connection in it does not make room again. False when kMaxDraining connections are open
    // apart from the cap already: it is then to be closed.
    bool retire(Connection& connection, TransportClock::time_point now);
    // Ends a claim without arming a wait: the bounds' check looks at the connection again.
    void unclaim(Connection& connection);
    std::unique_ptr<Connection> take(int fd);
    // A phase of a handler thread, or Ready, ends the claim. Serving opens the answer gate for the next request,
    // unless the stop has closed it (Stopped): that stays.
    void setPhase(Connection& connection, ConnectionPhase phase, TransportClock::time_point since);
    // Calls `arm` (the poller's wait for the connection's next event), then ends the claim; arms again while an
    // event came between the two, which the thread that took it had to leave. The arming runs outside the table's
    // mutex.
    void release(Connection& connection, const std::function<void(int fd)>& arm);
    // For a handler thread: setPhase (one of the poller's) claimed, then release, so that no polling thread can
    // close the connection before its wait is armed.
    void handOver(Connection& connection, ConnectionPhase phase, TransportClock::time_point since,
                  const std::function<void(int fd)>& arm);
    // handOver into Draining, unless kMaxDraining connections are open apart from the cap already (this one not
    // counted): then false, and the connection stays the caller's. The bound is checked and the phase entered
    // under one hold of the table's mutex, so that closes at the same moment never pass it together.
    bool handOverToDrain(Connection& connection, TransportClock::time_point since,
                         const std::function<void(int fd)>& arm);
    std::size_t size();
    // How many connections are in `phase`.
    std::size_t count(ConnectionPhase phase);
    // How many connections are open apart from the cap: draining or retired.
    std::size_t aside();
    // Calls `visit` for every connection under the table's mutex; it may read phases and times only.
    void forEach(const std::function<void(const Connection&)>& visit);
    // Calls `act` for every connection in Serving under the table's mutex, so that none of them is taken out (and
    // closed) meanwhile; `act` must not wait, nor use the table.
    void forEachServing(const std::function<void(Connection&)>& act);

private:
    void enter(Connection& connection, ConnectionPhase phase);
    // Under the mutex: enter, claimed for the calling thread until it releases the connection.
    void enterClaimed(Connection& connection, ConnectionPhase phase, TransportClock::time_point since);
    // aside() with the mutex held.
    std::size_t asideLocked() const;
    // Under the mutex: admitNew over the unclaimed connections; `owners` gets the candidates' connections.
    Admitted choose(std::size_t cap, TransportClock::time_point now, std::vector<Connection*>& owners);

    std::mutex mutex_;
    std::unordered_map<int, std::unique_ptr<Connection>> connections_;
    std::array<std::size_t, kPhaseCount> counts_{};
    std::size_t retired_ = 0;  // retired connections not yet draining
};

// Connections whose request has come whole, in the order they came, for the handler threads. Thread-safe.
class ReadyQueue {
public:
    // Queues a connection and wakes a waiting thread.
    void push(int fd);
    // The next ready connection, or -1 at once.
    int tryPop();
    // Waits (at most `wait`) until a connection is ready or the queue is shut down. For a thread that cannot poll.
    void waitForReady(std::chrono::milliseconds wait);
    // How many threads wait in the poll now.
    int polling() const { return pollers_.load(); }
    // A place among the threads that wait in the poll, unless `most` have one: few threads then contend for the
    // poll's events. A thread without a place waits with waitForPlace. Sequentially consistent with push and
    // polling: of a thread that takes its place and then finds the queue empty, and one that pushes and then asks
    // who polls, at least one sees the other.
    bool enterPoll(int most);
    // The thread leaves the poll; when it goes to work (an event came) as the last one waiting there, a thread
    // waiting for a place is woken, so that one always waits in the poll while any thread is free. The last one
    // to leave, for whatever reason, wakes the poller's standby thread.
    void leavePoll(bool toWork);
    // Waits (at most `wait`) until a connection is ready, a place in the poll is free, or the queue is shut down.
    void waitForPlace(int most, std::chrono::milliseconds wait);
    // Ends every wait above, and every one begun later at once, until reopen: a thread that comes to wait just
    // after the stop (its poller closed under it) must not sit out its wait.
    void shutDown();
    void reopen();
    // For the poller's standby thread: waits until `mayPoll(polling())` holds. It is looked at again as the last
    // thread leaves the poll and at notifyStandby, which whoever changes what else it reads must call after.
    void waitForStandby(const std::function<bool(int polling)>& mayPoll);
    void notifyStandby();
    // Every waiting descriptor, taken out.
    std::deque<int> drain();

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::condition_variable standby_;
    std::deque<int> fds_;
    bool shutDown_ = false;
    std::atomic<std::size_t> size_{0};
    std::atomic<int> pollers_{0};
};

struct TransportState {
    std::mutex mutex;  // guards identity, context, initialised, poller, stopAnswer
    ServerIdentity identity;
    std::shared_ptr<SSL_CTX> context;
    bool initialised = false;
    std::shared_ptr<Poller> poller;  // shared with the threads that poll
    std::string stopAnswer;          // transportSetStopAnswer
    std::atomic<int> listenFd{-1};
    std::atomic<bool> shutdownPending{false};
    std::atomic<std::int64_t> shutdownSinceMs{0};  // steady clock, when shutdownPending was set
    std::atomic<std::int64_t> writeStallMs{kDefaultWriteStallTimeout.count()};
    std::atomic<std::size_t> bodyLimit{kDefaultBodyLimit};

    ConnectionTable connections;
    ReadyQueue ready;
};

TransportState& transportState();

// How reading what a connection's peer sent ended. Ended: the connection is to be closed at once. Ending: it is to
// end after what was sent on it, which its peer has still to read: as one closed after its answer does, its
// close-notify and end leaving (sendEnd) and what its peer still sends read and dropped, so that no reset costs the
// peer what it has not read yet.
enum class InboundState { Open, WantsWrite, Ended, Ending };

// Reads what the TLS session has without waiting, up to the connection's request limit, and stops early once the
// bytes held make the next request whole. Answers the management records that came and takes them out, their bytes
// counting towards the limit, so that a peer streaming them holds the polling thread no longer than one request's
// reading; takes out the rest of a request refused on its head, past the limit too, reading no more
// than the limit in one call, and ends a request aborted while its body was arriving with its FCGI_END_REQUEST
// (RequestScanner). Ended when a management record was malformed, an answer could not leave at once (a peer that
// does not read its answers), or the peer ended the connection; Ending when a refused request's rest still comes
// kRequestReadTimeout after it passed the limit, or an aborted request's connection is not to be kept.
InboundState readInbound(Connection& connection);

enum class Taking { Waiting, Taken, Broken, Ending };
// When the bytes held make the connection's next request whole (or cut it short for good), marks them as the
// request for the kit's reads: Taken. Broken and Ending as readInbound's Ended and Ending. The caller must own the
// connection.
Taking takeRequest(Connection& connection);

// Sends the TLS close-notify, and then the end of the stream, as far as the socket takes them now, without waiting:
// the peer reads what was sent before, then the end. True when the end of the stream left (the connection may then
// drain); the connection's owner sends nothing more.
bool sendEnd(Connection& connection);

// The bytes the socket holds for the peer: not sent, or sent and not acknowledged. A send queue that shrinks is a
// peer taking its answer.
std::size_t unsentBytes(int fd);
// The bytes the socket holds that have not left for the peer yet (sent but unacknowledged ones do not count): a
// peer that reads has taken every answer before it sends its next request on the connection.
std::size_t notSentBytes(int fd);
// The bytes the peer sent that wait in the socket unread.
std::size_t unreadBytes(int fd);

// Gives back the buffers of a connection that waits for its next request; what it holds of that request stays.
void shrinkBuffers(Connection& connection);

// Gives the connection its TLS session on `context`: it reads from the socket itself and sends through a buffer
// in front of it. False on failure (the OpenSSL error queue tells why).
bool attachSession(Connection& connection, SSL_CTX* context);

// Closes the socket and frees the session of a connection taken out of the table (null: nothing).
void destroyConnection(std::unique_ptr<Connection> connection);

}  // namespace cgictl
