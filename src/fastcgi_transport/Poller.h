#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>

namespace cgictl {

struct Connection;

// The transport's poller: accepts connections from the admitted web servers, runs their TLS handshakes, reads
// their requests into their buffers until each is whole, keeps kept connections between requests and drains
// closed ones, each within its phase's bounds and under the connection cap; a connection whose request is whole
// goes to the ready queue. It has no thread of its own: the handler threads that wait for a ready connection take
// turns at polling (one at a time), so the thread that finds a request whole serves it without a hand-over.
class Poller {
public:
    // Polls the listening socket `listenFd` (not owned). webServerAddrs: the admitted web servers
    // (FCGI_WEB_SERVER_ADDRS), none for every peer. Throws std::system_error when it cannot start.
    Poller(int listenFd, std::optional<std::string> webServerAddrs);
    ~Poller();
    Poller(const Poller&) = delete;
    Poller& operator=(const Poller&) = delete;

    // Waits until the connection on `fd` can read (or write, for a TLS session that must send first); its phase
    // must be one of the poller's already, so the poller may take it at once. Thread-safe.
    void watch(int fd, bool forWriting);
    // Polls once (at most `wait`) and does what came, unless another thread is polling or the poller is closed:
    // false then, at once. Thread-safe.
    bool tryPoll(std::chrono::milliseconds wait);
    // Ends the poll under way now (it looks at the shutdown flag).
    void wake();
    // Waits for the poll under way, then closes every connection the poller holds; it polls no more. Connections
    // of handler threads stay theirs. Thread-safe.
    void close();

private:
    void pollOnce(std::chrono::milliseconds wait);
    void acceptWaiting();
    void admit(int fd);
    void service(int fd);
    void stepHandshake(Connection& connection);
    void stepRead(Connection& connection);
    void stepDrain(Connection& connection);
    void enforceBounds();
    void closeOldestIdle();
    void closeConnection(int fd);
    void watchListener(bool on);
    void closeAll();

    int listenFd_;
    std::optional<std::string> webServerAddrs_;
    int epollFd_ = -1;
    int wakeFd_ = -1;
    std::mutex polling_;  // held by the thread that polls; guards the members below
    bool listenerWatched_ = false;
    bool closed_ = false;
    std::chrono::steady_clock::time_point nextCheck_{};
};

}  // namespace cgictl
