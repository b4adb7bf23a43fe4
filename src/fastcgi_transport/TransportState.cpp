#include "fastcgi_transport/TransportState.h"

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string_view>
#include <utility>

#include <openssl/err.h>

#include "fastcgi_transport/AnswerRecords.h"
#include "fastcgi_transport/ManagementRecord.h"

namespace cgictl {

namespace {

// What a corked connection gathers before it sends: a listing's answer whole, a file in large pieces.
constexpr long kSendGatherSize = 64 * 1024;
// One TLS record's worth.
constexpr std::size_t kReadChunk = 16 * 1024;
// The most a connection keeps of its inbound buffer between requests when it holds part of the next one: a
// read's worth, not its largest request.
constexpr std::size_t kKeptInbound = 2 * kReadChunk;

}  // namespace

void ConnectionTable::add(std::unique_ptr<Connection> connection) {
    std::lock_guard<std::mutex> lock(mutex_);
    const int fd = connection->fd;
    ++counts_[static_cast<std::size_t>(connection->phase)];
    connections_[fd] = std::move(connection);
}

void ConnectionTable::enter(Connection& connection, ConnectionPhase phase) {
    --counts_[static_cast<std::size_t>(connection.phase)];
    ++counts_[static_cast<std::size_t>(phase)];
    connection.phase = phase;
    connection.served = connection.served || !pollerPhase(phase);
    // Draining connections are apart from the cap already.
    if (phase == ConnectionPhase::Draining && connection.retired) {
        connection.retired = false;
        --retired_;
    }
}

void ConnectionTable::enterClaimed(Connection& connection, ConnectionPhase phase, TransportClock::time_point since) {
    enter(connection, phase);
    connection.since = since;
    connection.claimed = true;
    connection.missed = false;
}

Connection* ConnectionTable::find(int fd) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = connections_.find(fd);
    return it == connections_.end() ? nullptr : it->second.get();
}

Connection* ConnectionTable::claim(int fd) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = connections_.find(fd);
    if (it == connections_.end() || !pollerPhase(it->second->phase)) {
        return nullptr;
    }
    if (it->second->claimed) {
        it->second->missed = true;
        return nullptr;
    }
    it->second->claimed = true;
    it->second->heard = true;
    return it->second.get();
}

std::vector<Connection*> ConnectionTable::claimEach(const std::function<bool(const Connection&)>& pick) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Connection*> claimed;
    for (const auto& entry : connections_) {
        Connection& connection = *entry.second;
        if (pollerPhase(connection.phase) && !connection.claimed && pick(connection)) {
            connection.claimed = true;
            claimed.push_back(&connection);
        }
    }
    return claimed;
}

Admitted ConnectionTable::choose(std::size_t cap, TransportClock::time_point now, std::vector<Connection*>& owners) {
    const std::size_t open = connections_.size() - asideLocked();
    if (open < cap) {
        return {Admission::Accept, 0};
    }
    std::vector<CapEntry> candidates;
    candidates.reserve(connections_.size());
    owners.reserve(connections_.size());
    for (const auto& entry : connections_) {
        Connection& connection = *entry.second;
        if (pollerPhase(connection.phase) && !connection.claimed && !connection.retired) {
            candidates.push_back({connection.phase, connection.heard, connection.served, connection.accepted,
                                  connection.since, connection.lastData});
            owners.push_back(&connection);
        }
    }
    // A connection chosen as one that never spoke may have spoken without a thread having looked yet (a web
    // server's new connection, its handshake's first bytes waiting): looked at in the socket, it is chosen again.
    // Only the one chosen is looked at, so a flood of silent connections costs one look per choice.
    for (;;) {
        const Admitted admitted = admitNew(open, cap, candidates, now);
        const bool silent = admitted.admission == Admission::CloseUnfinished && !candidates[admitted.victim].heard;
        if (!silent || unreadBytes(owners[admitted.victim]->fd) == 0) {
            return admitted;
        }
        owners[admitted.victim]->heard = candidates[admitted.victim].heard = true;
    }
}

Admission ConnectionTable::admission(std::size_t cap, TransportClock::time_point now) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Connection*> owners;
    return choose(cap, now, owners).admission;
}

Admission ConnectionTable::claimRoom(std::size_t cap, TransportClock::time_point now, Connection*& victim) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Connection*> owners;
    const Admitted admitted = choose(cap, now, owners);
    victim = nullptr;
    if (admitted.admission != Admission::Accept && admitted.admission != Admission::Wait) {
        victim = owners[admitted.victim];
        victim->claimed = true;
    }
    return admitted.admission;
}

bool ConnectionTable::retire(Connection& connection, TransportClock::time_point now) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (asideLocked() >= kMaxDraining) {
        return false;
    }
    connection.retired = true;
    connection.retiredAt = now;
    ++retired_;
    return true;
}

void ConnectionTable::unclaim(Connection& connection) {
    std::lock_guard<std::mutex> lock(mutex_);
    connection.claimed = false;
    connection.missed = false;
}

std::unique_ptr<Connection> ConnectionTable::take(int fd) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = connections_.find(fd);
    if (it == connections_.end()) {
        return nullptr;
    }
    std::unique_ptr<Connection> connection = std::move(it->second);
    connections_.erase(it);
    --counts_[static_cast<std::size_t>(connection->phase)];
    if (connection->retired) {
        --retired_;
    }
    return connection;
}

void ConnectionTable::setPhase(Connection& connection, ConnectionPhase phase, TransportClock::time_point since) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Before the phase, under the mutex: the stop's sweep never sees a new request with the last one's gate. A gate
    // the stop closed stays closed: the sweep may have answered the request already, between a polling thread's
    // taking it and a handler thread's (the ready queue), and a second answer would follow its end.
    if (phase == ConnectionPhase::Serving) {
        AnswerGate begun = AnswerGate::Begun;
        connection.answer.compare_exchange_strong(begun, AnswerGate::Open);
    }
    enter(connection, phase);
    connection.since = since;
    connection.claimed = connection.claimed && pollerPhase(phase);
}

void ConnectionTable::release(Connection& connection, const std::function<void(int fd)>& arm) {
    for (;;) {
        arm(connection.fd);
        std::lock_guard<std::mutex> lock(mutex_);
        if (!connection.missed) {
            connection.claimed = false;
            return;
        }
        connection.missed = false;
    }
}

void ConnectionTable::handOver(Connection& connection, ConnectionPhase phase, TransportClock::time_point since,
                               const std::function<void(int fd)>& arm) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        enterClaimed(connection, phase, since);
    }
    release(connection, arm);
}

bool ConnectionTable::handOverToDrain(Connection& connection, TransportClock::time_point since,
                                      const std::function<void(int fd)>& arm) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A retired connection is counted apart from the cap already, and stays so as it drains.
        if (asideLocked() - (connection.retired ? 1 : 0) >= kMaxDraining) {
            return false;
        }
        enterClaimed(connection, ConnectionPhase::Draining, since);
    }
    release(connection, arm);
    return true;
}

std::size_t ConnectionTable::size() {
    std::lock_guard<std::mutex> lock(mutex_);
    return connections_.size();
}

std::size_t ConnectionTable::count(ConnectionPhase phase) {
    std::lock_guard<std::mutex> lock(mutex_);
    return counts_[static_cast<std::size_t>(phase)];
}

std::size_t ConnectionTable::aside() {
    std::lock_guard<std::mutex> lock(mutex_);
    return asideLocked();
}

std::size_t ConnectionTable::asideLocked() const {
    return counts_[static_cast<std::size_t>(ConnectionPhase::Draining)] + retired_;
}

void ConnectionTable::forEach(const std::function<void(const Connection&)>& visit) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& entry : connections_) {
        visit(*entry.second);
    }
}

void ConnectionTable::forEachServing(const std::function<void(Connection&)>& act) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& entry : connections_) {
        if (entry.second->phase == ConnectionPhase::Serving) {
            act(*entry.second);
        }
    }
}

void ReadyQueue::push(int fd) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        fds_.push_back(fd);
        size_.store(fds_.size());
    }
    changed_.notify_one();
}

int ReadyQueue::tryPop() {
    // Most calls find none: they need not take the lock for that.
    if (size_.load() == 0) {
        return -1;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (fds_.empty()) {
        return -1;
    }
    const int fd = fds_.front();
    fds_.pop_front();
    size_.store(fds_.size());
    return fd;
}

bool ReadyQueue::enterPoll(int most) {
    int pollers = pollers_.load();
    while (pollers < most) {
        if (pollers_.compare_exchange_weak(pollers, pollers + 1)) {
            return true;
        }
    }
    return false;
}

void ReadyQueue::leavePoll(bool toWork) {
    if (pollers_.fetch_sub(1) == 1) {
        // Under the mutex, so that a thread between its look at the places and its wait sees the change.
        { std::lock_guard<std::mutex> lock(mutex_); }
        if (toWork) {
            changed_.notify_one();
        }
        standby_.notify_one();
    }
}

void ReadyQueue::waitForStandby(const std::function<bool(int polling)>& mayPoll) {
    std::unique_lock<std::mutex> lock(mutex_);
    standby_.wait(lock, [&] { return mayPoll(pollers_.load()); });
}

void ReadyQueue::notifyStandby() {
    { std::lock_guard<std::mutex> lock(mutex_); }
    standby_.notify_all();
}

void ReadyQueue::waitForPlace(int most, std::chrono::milliseconds wait) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, wait, [&] { return !fds_.empty() || pollers_.load() < most || shutDown_; });
}

void ReadyQueue::waitForReady(std::chrono::milliseconds wait) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, wait, [&] { return !fds_.empty() || shutDown_; });
}

void ReadyQueue::shutDown() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        shutDown_ = true;
    }
    changed_.notify_all();
}

void ReadyQueue::reopen() {
    std::lock_guard<std::mutex> lock(mutex_);
    shutDown_ = false;
}

std::deque<int> ReadyQueue::drain() {
    std::lock_guard<std::mutex> lock(mutex_);
    size_.store(0);
    return std::exchange(fds_, {});
}

TransportState& transportState() {
    static TransportState instance;
    return instance;
}

namespace {

using Verdict = RequestScanner::Verdict;

// Sends the answers to the management records of one scan in one piece, without waiting: they fit the send buffer
// unless the peer left its earlier ones unread. One piece, so that a peer's stream of records costs a write per read,
// not one per record.
bool sendAtOnce(Connection& connection, const std::string& bytes) {
    ERR_clear_error();
    const bool sent = SSL_write(connection.ssl.get(), bytes.data(), static_cast<int>(bytes.size())) ==
                          static_cast<int>(bytes.size()) &&
                      BIO_flush(connection.sendBuffer) == 1;
    ERR_clear_error();
    return sent;
}

// Takes the management record at hand out of the bytes and gathers its answer; false when it was malformed.
bool takeManagementRecord(Connection& connection, std::string& answers) {
    RequestScanner& scanner = connection.scanner;
    const std::optional<std::string> answer = answerManagementRecord(
        scanner.recordType(),
        std::string_view(connection.inbound).substr(scanner.recordContentBegin(), scanner.recordContentLength()));
    if (!answer) {
        return false;
    }
    answers += *answer;
    connection.inbound.erase(scanner.recordBegin(), scanner.end() - scanner.recordBegin());
    scanner.managementRemoved();
    return true;
}

// The verdicts of scanInbound after which the connection ends, its peer reading what was sent first.
bool endsConnection(Verdict verdict) { return verdict == Verdict::Aborted || verdict == Verdict::LeftoversTooLarge; }

// A refused request's rest that comes past the request limit is most often a whole body the front wrote before it
// read the answer, on a connection it keeps: ended there, the connection may already be back in the front's pool,
// its end unread, when the next request is written on it. So the rest is taken on while it keeps coming; a rest that
// stops is a kept connection between requests (the front stops sending a body once it has read its answer's end,
// and begins its next request on the connection).
void takeRestPastLimit(Connection& connection) {
    connection.restPastLimitSince = TransportClock::now();
    connection.scanner.leftoversPastLimit();
}

// True when a record of the rest came past the limit, the rest not ended, longer than a request may take to arrive
// after the rest passed the limit: a peer that keeps sending holds the connection no longer.
bool restOverdue(const Connection& connection) {
    return connection.scanner.inLeftoversPastLimit() &&
           TransportClock::now() - connection.restPastLimitSince > kRequestReadTimeout;
}

// Scans what came, answering each management record and taking it out of the bytes, so the kit never sees one. So
// too a refused request's rest, record by record, and the records of a request its peer aborted while its body was
// arriving, which is answered with its end. nullopt when the connection is to be closed at once: a management record
// was malformed, or the answers could not leave at once. Once the answers have left, Aborted (the peer of an aborted
// request did not ask to keep the connection) and LeftoversTooLarge (restOverdue) end it (endsConnection).
std::optional<Verdict> scanInbound(Connection& connection) {
    RequestScanner& scanner = connection.scanner;
    std::string answers;
    for (;;) {
        const Verdict verdict = scanner.scan(connection.inbound);
        if (verdict == Verdict::Management && !takeManagementRecord(connection, answers)) {
            return std::nullopt;
        }
        if (verdict == Verdict::Leftover) {
            connection.inbound.erase(scanner.recordBegin(), scanner.end() - scanner.recordBegin());
            scanner.leftoverRemoved();
            connection.restarted = true;
        }
        // Management records among a rest past the limit count as its records do: a peer that streams them, however
        // promptly it reads their answers, holds the connection no longer either.
        if (verdict == Verdict::Management || verdict == Verdict::Leftover) {
            if (!restOverdue(connection)) {
                continue;
            }
            return answers.empty() || sendAtOnce(connection, answers) ? std::optional(Verdict::LeftoversTooLarge)
                                                                      : std::nullopt;
        }
        if (verdict == Verdict::LeftoversTooLarge) {
            takeRestPastLimit(connection);
            continue;
        }
        if (verdict == Verdict::Aborted) {
            appendEndRequest(answers, scanner.requestId());
            const bool kept = scanner.keepConnection();
            connection.inbound.erase(0, scanner.end());
            scanner.reset();
            connection.restarted = true;
            if (kept) {
                continue;
            }
        }
        return answers.empty() || sendAtOnce(connection, answers) ? std::optional<Verdict>(verdict) : std::nullopt;
    }
}

}  // namespace

InboundState readInbound(Connection& connection) {
    // A refused request's rest leaves the buffer as it comes: what one call reads has a bound of its own. What the
    // session holds decrypted is read all the same, as the poller's wait would not see it.
    std::size_t budget = connection.requestLimit;
    while (connection.inbound.size() < connection.requestLimit &&
           (budget > 0 || SSL_has_pending(connection.ssl.get()) == 1)) {
        const std::size_t held = connection.inbound.size();
        const std::size_t chunk = std::min(kReadChunk, connection.requestLimit - held);
        connection.inbound.resize(held + chunk);
        ERR_clear_error();
        const int n = SSL_read(connection.ssl.get(), connection.inbound.data() + held, static_cast<int>(chunk));
        connection.inbound.resize(held + static_cast<std::size_t>(std::max(n, 0)));
        if (n > 0) {
            budget -= std::min(budget, static_cast<std::size_t>(n));
            const std::optional<Verdict> verdict = scanInbound(connection);
            if (!verdict) {
                return InboundState::Ended;
            }
            if (endsConnection(*verdict)) {
                return InboundState::Ending;
            }
            // A whole request needs no further read (which would only find the socket empty).
            if (*verdict != Verdict::Incomplete) {
                return InboundState::Open;
            }
            continue;
        }
        const int error = SSL_get_error(connection.ssl.get(), n);
        if (error == SSL_ERROR_WANT_READ) {
            return InboundState::Open;
        }
        if (error == SSL_ERROR_WANT_WRITE) {
            return InboundState::WantsWrite;
        }
        ERR_clear_error();
        return InboundState::Ended;
    }
    return InboundState::Open;
}

Taking takeRequest(Connection& connection) {
    const std::optional<Verdict> verdict = scanInbound(connection);
    if (!verdict) {
        return Taking::Broken;
    }
    if (endsConnection(*verdict)) {
        return Taking::Ending;
    }
    if (*verdict == Verdict::Incomplete) {
        return Taking::Waiting;
    }
    connection.readPos = 0;
    connection.readyEnd = connection.scanner.end();
    const bool refused = *verdict == Verdict::TooLarge || *verdict == Verdict::HeadOnly;
    connection.cutError = refused ? EMSGSIZE : 0;
    return Taking::Taken;
}

bool sendEnd(Connection& connection) {
    ERR_clear_error();
    SSL_shutdown(connection.ssl.get());
    BIO_flush(connection.sendBuffer);
    ERR_clear_error();
    return ::shutdown(connection.fd, SHUT_WR) == 0;
}

namespace {

std::size_t socketQueue(int fd, unsigned long which) {
    int queued = 0;
    return ::ioctl(fd, which, &queued) == 0 && queued > 0 ? static_cast<std::size_t>(queued) : 0;
}

}  // namespace

std::size_t unsentBytes(int fd) { return socketQueue(fd, SIOCOUTQ); }

std::size_t notSentBytes(int fd) { return socketQueue(fd, SIOCOUTQNSD); }

std::size_t unreadBytes(int fd) { return socketQueue(fd, SIOCINQ); }

void shrinkBuffers(Connection& connection) {
    if (connection.inbound.empty() || connection.inbound.capacity() > kKeptInbound) {
        std::string(connection.inbound).swap(connection.inbound);
    }
}

// The session sends through a buffer in front of the socket, so that the TLS records of one answer can leave in
// one write: every record sent on loopback wakes the web server once. The session reads from the socket itself.
bool attachSession(Connection& connection, SSL_CTX* context) {
    connection.ssl.reset(SSL_new(context));
    if (!connection.ssl) {
        return false;
    }
    BIO* socketBio = BIO_new_socket(connection.fd, BIO_NOCLOSE);
    BIO* buffer = BIO_new(BIO_f_buffer());
    if (socketBio == nullptr || buffer == nullptr || BIO_set_write_buffer_size(buffer, kSendGatherSize) != 1 ||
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

void destroyConnection(std::unique_ptr<Connection> connection) {
    if (connection) {
        ::close(connection->fd);
    }
}

}  // namespace cgictl
