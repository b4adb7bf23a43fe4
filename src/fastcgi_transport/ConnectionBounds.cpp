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

namespace {

// A connection's place in the order at the cap: the lower tier makes room first, within a tier the earlier key.
struct CapRank {
    Admission tier;
    BoundsClock::time_point key;
};

bool unfinished(ConnectionPhase phase) {
    return phase == ConnectionPhase::Handshake || phase == ConnectionPhase::Silent || phase == ConnectionPhase::Reading;
}

// The never-heard come before the heard among the unfinished.
bool before(const CapRank& a, bool aHeard, const CapRank& b, bool bHeard) {
    if (a.tier != b.tier) {
        return a.tier < b.tier;
    }
    if (a.tier == Admission::CloseUnfinished && aHeard != bHeard) {
        return !aHeard;
    }
    return a.key < b.key;
}

CapRank rankOf(const CapEntry& entry, BoundsClock::time_point now) {
    if (unfinished(entry.phase)) {
        const bool settled = now - entry.since >= (entry.heard ? BoundsClock::duration(kUnfinishedGrace)
                                                               : BoundsClock::duration(kSilentGrace));
        return {settled ? Admission::CloseUnfinished : Admission::Wait, entry.since};
    }
    if (entry.phase == ConnectionPhase::Idle) {
        return {Admission::CloseIdle, entry.since};
    }
    const BoundsClock::time_point progress = std::max(entry.since, entry.lastData);
    if (entry.phase == ConnectionPhase::Sending && now - progress >= kSendingStill) {
        return {Admission::CloseStalled, progress};
    }
    return {Admission::Wait, {}};
}

}  // namespace

Admitted admitNew(std::size_t open, std::size_t cap, const std::vector<CapEntry>& candidates,
                  BoundsClock::time_point now) {
    if (open < cap) {
        return {Admission::Accept, 0};
    }
    Admitted first{Admission::Wait, 0};
    CapRank firstRank{Admission::Wait, {}};
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const CapRank rank = rankOf(candidates[i], now);
        if (rank.tier != Admission::Wait &&
            (first.admission == Admission::Wait ||
             before(rank, candidates[i].heard, firstRank, candidates[first.victim].heard))) {
            first = {rank.tier, i};
            firstRank = rank;
        }
    }
    return first;
}

}  // namespace cgictl
