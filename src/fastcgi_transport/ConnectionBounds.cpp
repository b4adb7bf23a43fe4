#include "fastcgi_transport/ConnectionBounds.h"

#include <algorithm>

namespace cgictl {

bool pollerPhase(ConnectionPhase phase) { return phase != ConnectionPhase::Ready && phase != ConnectionPhase::Serving; }

BoundsClock::time_point phaseDeadline(const PhaseBounds& bounds, ConnectionPhase phase, BoundsClock::time_point since,
                                      BoundsClock::time_point lastData) {
    switch (phase) {
        case ConnectionPhase::Handshake:
            return since + bounds.handshake;
        case ConnectionPhase::Silent:
            return since + bounds.silence;
        case ConnectionPhase::Reading:
            return since + bounds.request;
        case ConnectionPhase::Sending:
            return std::max(since, lastData) + bounds.sendStall;
        case ConnectionPhase::Draining:
            return std::min(since + bounds.drainLimit, std::max(since, lastData) + bounds.drainQuiet);
        case ConnectionPhase::Ready:
        case ConnectionPhase::Serving:
        case ConnectionPhase::Idle:
            break;
    }
    return BoundsClock::time_point::max();
}

Admission admitNew(std::size_t open, std::size_t unfinished, std::size_t staleIdle, std::size_t cap) {
    if (open < cap) {
        return Admission::Accept;
    }
    if (unfinished > 0) {
        return Admission::CloseUnfinished;
    }
    return staleIdle > 0 ? Admission::CloseStaleIdle : Admission::Wait;
}

}  // namespace cgictl
