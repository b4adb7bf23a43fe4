#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <thread>

namespace cgictl {

// The transport's one poller thread: accepts connections from the admitted web servers, runs their TLS
// handshakes, reads their requests into their buffers until each is whole, keeps kept connections between
// requests and drains closed ones, each within its phase's bounds and under the connection cap; a connection
// whose request is whole goes to the ready queue for a handler thread. Made and destroyed under the transport
// state's mutex rules (TransportState.h).
class Poller {
public:
    // Starts the thread on the listening socket `listenFd` (not owned). webServerAddrs: the admitted web
    // servers (FCGI_WEB_SERVER_ADDRS), none for every peer. Throws std::system_error when it cannot start.
    Poller(int listenFd, std::optional<std::string> webServerAddrs);
    // Ends the thread (within one poll step) and closes every connection the poller holds.
    ~Poller();
    Poller(const Poller&) = delete;
    Poller& operator=(const Poller&) = delete;

    // Waits until the connection on `fd` can read (or write, for a TLS session that must send first); its phase
    // must be one of the poller's already, so the poller may take it at once. Thread-safe.
    void watch(int fd, bool forWriting);
    // Makes the thread look at the shutdown flag now.
    void wake();

private:
    void run();
    void acceptWaiting();
    void admit(int fd);
    void service(int fd);
    void stepHandshake(Connection& connection);
    void stepRead(Connection& connection);
    void stepDrain(Connection& connection);
    void enforceBounds();
    void closeOldestIdle();
    void close(int fd);
    void watchListener(bool on);
    void closeAll();

    int listenFd_;
    std::optional<std::string> webServerAddrs_;
    int epollFd_ = -1;
    int wakeFd_ = -1;
    bool listenerWatched_ = false;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace cgictl
