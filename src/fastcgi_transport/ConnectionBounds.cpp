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
        case ConnectionPhase::Draining:
            return std::min(since + bounds.drainLimit, std::max(since, lastData) + bounds.drainQuiet);
        case ConnectionPhase::Ready:
        case ConnectionPhase::Serving:
        case ConnectionPhase::Idle:
            break;
    }
    return BoundsClock::time_point::max();
}

Admission admitNew(std::size_t open, std::size_t idle, std::size_t silent, std::size_t cap) {
    if (open < cap) {
        return Admission::Accept;
    }
    if (idle > 0) {
        return Admission::CloseIdleFirst;
    }
    return silent > 0 ? Admission::CloseSilentFirst : Admission::Wait;
}

}  // namespace cgictl
