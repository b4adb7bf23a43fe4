#include "fastcgi_transport/TransportState.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include <openssl/err.h>

namespace cgictl {

namespace {

// What a corked connection gathers before it sends: a listing's answer whole, a file in large pieces.
constexpr long kSendGatherSize = 64 * 1024;
// One TLS record's worth.
constexpr std::size_t kReadChunk = 16 * 1024;

}  // namespace

void ConnectionTable::add(std::unique_ptr<Connection> connection) {
    std::lock_guard<std::mutex> lock(mutex_);
    const int fd = connection->fd;
    connections_[fd] = std::move(connection);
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

std::unique_ptr<Connection> ConnectionTable::take(int fd) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = connections_.find(fd);
    if (it == connections_.end()) {
        return nullptr;
    }
    std::unique_ptr<Connection> connection = std::move(it->second);
    connections_.erase(it);
    return connection;
}

void ConnectionTable::setPhase(Connection& connection, ConnectionPhase phase, TransportClock::time_point since) {
    std::lock_guard<std::mutex> lock(mutex_);
    connection.phase = phase;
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
        connection.phase = phase;
        connection.since = since;
        connection.claimed = true;
        connection.missed = false;
    }
    release(connection, arm);
}

std::size_t ConnectionTable::size() {
    std::lock_guard<std::mutex> lock(mutex_);
    return connections_.size();
}

void ConnectionTable::forEach(const std::function<void(const Connection&)>& visit) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& entry : connections_) {
        visit(*entry.second);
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
    if (pollers_.fetch_sub(1) == 1 && toWork) {
        // Under the mutex, so that a thread between its look at the places and its wait sees the change.
        { std::lock_guard<std::mutex> lock(mutex_); }
        changed_.notify_one();
    }
}

void ReadyQueue::waitForPlace(int most, std::chrono::milliseconds wait) {
    std::unique_lock<std::mutex> lock(mutex_);
    const std::uint64_t wakes = wakes_;
    changed_.wait_for(lock, wait, [&] { return !fds_.empty() || pollers_.load() < most || wakes_ != wakes; });
}

void ReadyQueue::waitForReady(std::chrono::milliseconds wait) {
    std::unique_lock<std::mutex> lock(mutex_);
    const std::uint64_t wakes = wakes_;
    changed_.wait_for(lock, wait, [&] { return !fds_.empty() || wakes_ != wakes; });
}

void ReadyQueue::wakeAll() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++wakes_;
    }
    changed_.notify_all();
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

InboundState readInbound(Connection& connection) {
    while (connection.inbound.size() < connection.requestLimit) {
        const std::size_t held = connection.inbound.size();
        const std::size_t chunk = std::min(kReadChunk, connection.requestLimit - held);
        connection.inbound.resize(held + chunk);
        ERR_clear_error();
        const int n = SSL_read(connection.ssl.get(), connection.inbound.data() + held, static_cast<int>(chunk));
        connection.inbound.resize(held + static_cast<std::size_t>(std::max(n, 0)));
        if (n > 0) {
            // A whole request needs no further read (which would only find the socket empty).
            if (connection.scanner.scan(connection.inbound) != RequestScanner::Verdict::Incomplete) {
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

bool takeRequest(Connection& connection) {
    const RequestScanner::Verdict verdict = connection.scanner.scan(connection.inbound);
    if (verdict == RequestScanner::Verdict::Incomplete) {
        return false;
    }
    connection.readPos = 0;
    connection.readyEnd = connection.scanner.end();
    connection.cutError = verdict == RequestScanner::Verdict::TooLarge ? EMSGSIZE : 0;
    return true;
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
