#pragma once
// What the transport's poller allows a connection in each phase of its life, and what it does with a new
// connection when the connections are at their cap. Pure code.

#include <chrono>
#include <cstddef>

namespace cgictl {

using BoundsClock = std::chrono::steady_clock;

enum class ConnectionPhase {
    Handshake,  // TLS handshake under way
    Silent,     // handshake done, no byte of a request yet
    Reading,    // a request's bytes are arriving
    Ready,      // a whole request waits for a handler thread
    Serving,    // a handler thread has it
    Idle,       // a kept connection between requests
    Sending,    // a kept connection whose last answer has not all left yet; its next request waits
    Draining,   // closed by this side; what the peer still sends is read and dropped
};
inline constexpr std::size_t kPhaseCount = 8;

// True for the phases in which the poller, not a handler thread, has the connection.
bool pollerPhase(ConnectionPhase phase);

struct PhaseBounds {
    std::chrono::milliseconds handshake;   // the whole handshake
    std::chrono::milliseconds silence;     // from the handshake's end to the first byte
    std::chrono::milliseconds request;     // from a request's first byte to its last
    std::chrono::milliseconds drainQuiet;  // a draining connection's longest pause
    std::chrono::milliseconds drainLimit;  // a draining connection's whole drain
    std::chrono::milliseconds sendStall;   // a sending connection's longest time without progress
};

// When a connection that entered `phase` at `since` and last brought bytes (or, sending, saw its queue shrink) at
// `lastData` has overstayed it; time_point::max() for phases without a bound (waiting for or holding a handler
// thread, kept idle).
BoundsClock::time_point phaseDeadline(const PhaseBounds& bounds, ConnectionPhase phase, BoundsClock::time_point since,
                                      BoundsClock::time_point lastData);

enum class Admission {
    Accept,           // under the cap
    CloseUnfinished,  // at the cap: the oldest connection without a whole request makes room
    CloseStaleIdle,   // at the cap with none such: the longest idle kept connection, long unused, makes room
    Wait,             // at the cap with neither: the new connection stays in the listen backlog
};

// What to do with a connection waiting in the backlog while `open` connections count towards the cap `cap`
// (draining ones do not), `unfinished` of them without a whole request yet (in their handshake, not yet sending,
// or with a request still coming) and `staleIdle` of them kept idle for longer than the web server reuses its
// connections after an answer. Connections that never send, or never finish a request, fill the cap only until
// the oldest of them makes room, so they cannot keep the web server out: its own requests come whole within
// moments. Its kept connections go last, and only those it has left unused, since closing one the web server is
// about to reuse fails the request it writes there.
Admission admitNew(std::size_t open, std::size_t unfinished, std::size_t staleIdle, std::size_t cap);

}  // namespace cgictl
