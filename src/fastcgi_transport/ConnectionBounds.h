#pragma once
// What the transport's poller allows a connection in each phase of its life, and what it does with a new
// connection when the connections are at their cap. Pure code.

#include <chrono>
#include <cstddef>
#include <vector>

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
    CloseUnfinished,  // at the cap: a connection long without a whole request makes room
    CloseIdle,        // with none such: the kept connection idle longest
    CloseStalled,     // with none such: the kept connection whose answer has not moved for longest
    Wait,             // with none of these: the new connection stays in the listen backlog
};

// What the order at the cap sees of an open connection that no thread is working on.
struct CapEntry {
    ConnectionPhase phase;
    bool heard;                        // its peer has sent a byte
    bool served;                       // a request of it has been taken
    BoundsClock::time_point accepted;  // when it was accepted
    BoundsClock::time_point since;     // when it entered its phase
    BoundsClock::time_point lastData;  // sending: when its queue last shrank
};

// A Sending connection whose queue has shrunk within this time is a peer taking its answer: it is not closed at
// the cap.
inline constexpr std::chrono::seconds kSendingStill{1};
// A web server's connection goes through its handshake, and brings its first request, within moments of its
// accept, and within seconds on a loaded machine (a burst's handshakes took up to 2.6 s on two cores shared with
// eight busy loops): one that has had no request taken, whose peer is speaking and that was accepted this short a
// time ago is not closed at the cap, so that connections crowding the backlog (the web server's own burst among
// them) do not close each other one after another as they come. Counted from the accept, and never for a
// connection served before, so that no peer renews it by what it sends.
inline constexpr std::chrono::seconds kUnfinishedGrace{3};
// A web server sends its handshake's first bytes right after it connects, moments later on a loaded machine (up to
// a third of a second): a connection that has sent nothing this long after its accept may be a silent one, while
// one younger may be the web server's, accepted a moment ago out of a burst. Until its kUnfinishedGrace is over it
// makes room only instead of a kept connection that has waited less long for its peer than it has.
inline constexpr std::chrono::milliseconds kSilentGrace{20};

struct Admitted {
    Admission admission;
    std::size_t victim;  // the index in `candidates` of the connection to close, for the Close admissions
};

// What to do with a connection waiting in the backlog while `open` connections count towards the cap `cap`
// (draining ones do not) and `candidates` are those of them no thread is working on. The order in which they make
// room, first to last:
// - one without a whole request (in its handshake, silent, or with a request still coming), unless it has had no
//   request taken and was accepted less than kUnfinishedGrace ago; the never-heard first, then the one longest in
//   its phase: a web server's request comes whole within moments, while a flood's may never come, and a kept
//   connection whose next request is still coming has had its moments;
// - the kept connection idle longest (a stale one, which the web server has left unused, whenever there is one);
// - a kept connection whose last answer has not left and whose queue has not shrunk for kSendingStill, the one
//   whose progress is oldest first.
// A new connection in its grace that has sent nothing for kSilentGrace takes the place of the second or third
// when it has waited longer than that one, since its accept against the kept one's idle time or its answer's last
// progress, or when there is none: a silent flood's connections, which wait until they are closed, go before the
// web server's kept connections used moments ago, and the web server's new ones, slow to speak on a loaded
// machine, after the kept connections its peers left unused for longer.
// With none of these the new connection waits; one still in its grace joins the first of them when its grace ends,
// at most kUnfinishedGrace after its accept.
// A connection whose request has been taken (Ready, Serving) is never closed here, so no close loses a request:
// the web server sends a request that got no byte of answer again. A local peer that keeps its connections as the
// web server does, leaves its answers unread, or dribbles request after request, each begun before the last one's
// answer, holds a place only until a new connection needs it.
Admitted admitNew(std::size_t open, std::size_t cap, const std::vector<CapEntry>& candidates,
                  BoundsClock::time_point now);

}  // namespace cgictl
