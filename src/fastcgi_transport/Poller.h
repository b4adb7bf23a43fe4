#pragma once

#include <atomic>
#include <chrono>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>

#include "fastcgi_transport/ConnectionBounds.h"

namespace cgictl {

struct Connection;

// The transport's poller: accepts connections from the admitted web servers, runs their TLS handshakes, reads
// their requests into their buffers until each is whole, keeps kept connections between requests and drains
// closed ones, each within its phase's bounds and under the connection cap; a connection whose request is whole
// goes to the ready queue. The handler threads that wait for a ready connection poll it, a few at once, each event
// going to one of them (every descriptor is armed for one event at a time). The thread that takes an event does
// what it asks itself, so it serves a request it finds whole without a hand-over, and handshakes run side by side
// on the threads that took them. While no handler thread polls (every one is busy), a standby thread of the
// poller's own does, so accepting, handshakes and the bounds go on whatever the handler threads are doing; it
// leaves the poll as soon as a handler thread comes back to it.
//
// The poller never closes a connection on which a request was taken and not yet answered, save at a stop: those
// are with a handler thread or in the ready queue. The web server sends a request that got no byte of answer again, so
// every other close (at the cap, at a bound, after a refusal) costs its user nothing, save a body longer than the web
// server holds whole that was still arriving.
class Poller {
public:
    // Polls the listening socket `listenFd` (not owned). webServerAddrs: the admitted web servers
    // (FCGI_WEB_SERVER_ADDRS), none for every peer. Throws std::system_error when it cannot start.
    Poller(int listenFd, std::optional<std::string> webServerAddrs);
    ~Poller();
    Poller(const Poller&) = delete;
    Poller& operator=(const Poller&) = delete;

    // Takes back a connection of the calling handler thread: for draining, or (park) for its next request, which
    // may be whole already and then goes to the ready queue at once; while its last answer has not all left, its
    // next request waits. A parked connection whose held bytes end it (readInbound's Ending) drains at once. False
    // once the poller is closing, when kMaxDraining connections are apart from the cap already (for draining), or
    // when what the connection holds cannot be taken (a malformed management record): the caller must close the
    // connection. Thread-safe.
    bool adopt(Connection& connection, bool park);
    static constexpr int kNone = -1;
    static constexpr int kClosed = -2;
    // For a handler thread that has its place in the poll (ReadyQueue::enterPoll): waits (at most `wait`) for one
    // event: its descriptor, for handleEvent; else kNone, or kClosed at once when the poller is closed. Any number
    // of threads may wait at once; each event goes to one of them. Thread-safe.
    int waitForEvent(std::chrono::milliseconds wait);
    // Does what the event on `fd` asks. Returns a connection whose request it found whole, in the Serving phase:
    // the caller's to serve; else kNone, or kClosed when the poller is closing. Thread-safe.
    int handleEvent(int fd);
    // Wakes one polling thread, now or at its next poll, to look at the ready queue. Thread-safe.
    void signalReady();
    // Ends every poll under way and every later one at once (their callers look at the shutdown flag).
    void wake();
    // Ends the standby thread, waits for the events being handled, then closes every connection the poller holds;
    // it polls no more. Connections of handler threads stay theirs. Thread-safe; not from the standby thread.
    void close();

private:
    void standBy();
    int standbyWait();
    int takeEvent(int timeoutMs);
    int handle(int fd);
    // Waits until the connection on `fd` can read (or write, for a TLS session that must send first).
    void watch(int fd, bool forWriting);
    void checkBounds();
    void acceptWaiting();
    void makeRoom(Connection& victim, Admission admission);
    void admit(int fd);
    int service(int fd);
    int stepHandshake(Connection& connection);
    int stepRead(Connection& connection);
    int stepSending(Connection& connection, bool timerCheck);
    // Sends the connection's close-notify and end and hands it over to draining; false when the end could not
    // leave or every draining place is taken: the caller closes it.
    bool drainAfterEnd(Connection& connection);
    void stepDrain(Connection& connection);
    void rearm(Connection& connection, bool forWriting);
    void queueReady(Connection& connection);
    void enforceBounds();
    void closeConnection(int fd);
    void armOneShot(int fd, int op);
    void resumeListener();
    void closeAll();

    int listenFd_;
    std::optional<std::string> webServerAddrs_;
    int epollFd_ = -1;
    int wakeFd_ = -1;          // readable for good once woken
    int readyFd_ = -1;         // counts the polls owed to the ready queue
    int timerFd_ = -1;         // the bounds' check step
    int standbyEpollFd_ = -1;  // the standby's own poll: the shared one and standbyKickFd_
    int standbyKickFd_ = -1;   // written by a handler thread that comes to poll while the standby polls
    std::atomic<bool> standbyPolling_{false};
    std::shared_mutex stepping_;  // shared while an event is handled; close() takes it whole
    std::atomic<bool> closing_{false};
    std::atomic<bool> listenerPaused_{false};  // at the cap: new connections wait in the backlog
    std::thread standby_;                      // last member: it starts once the rest is made
};

}  // namespace cgictl
