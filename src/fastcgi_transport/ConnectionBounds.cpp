#include "fastcgi_transport/ConnectionBounds.h"

#include <algorithm>
#include <optional>
#include <tuple>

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

// A connection's place in the order at the cap: the lower tier makes room first, within a tier the never-heard
// before the heard (only the unfinished have been either), then the earlier key.
struct CapRank {
    Admission tier;
    bool heard;
    BoundsClock::time_point key;

    bool operator<(const CapRank& other) const {
        return std::tie(tier, heard, key) < std::tie(other.tier, other.heard, other.key);
    }
};

bool unfinished(ConnectionPhase phase) {
    return phase == ConnectionPhase::Handshake || phase == ConnectionPhase::Silent || phase == ConnectionPhase::Reading;
}

// A new connection's moments to speak: counted from its accept and ended by its first request taken, so that a
// peer gets them once per connection whatever it sends.
bool inGrace(const CapEntry& entry, BoundsClock::time_point now) {
    return !entry.served && now - entry.accepted < kUnfinishedGrace;
}

// One in its grace that has not spoken past its first moments: a silent one, or the web server's, slow to speak.
bool silentInGrace(const CapEntry& entry, BoundsClock::time_point now) {
    return unfinished(entry.phase) && inGrace(entry, now) && !entry.heard && now - entry.accepted >= kSilentGrace;
}

CapRank rankOf(const CapEntry& entry, BoundsClock::time_point now) {
    if (unfinished(entry.phase)) {
        return {inGrace(entry, now) ? Admission::Wait : Admission::CloseUnfinished, entry.heard, entry.since};
    }
    if (entry.phase == ConnectionPhase::Idle) {
        return {Admission::CloseIdle, false, entry.since};
    }
    const BoundsClock::time_point progress = std::max(entry.since, entry.lastData);
    if (entry.phase == ConnectionPhase::Sending && now - progress >= kSendingStill) {
        return {Admission::CloseStalled, false, progress};
    }
    return {Admission::Wait, false, {}};
}

}  // namespace

Admitted admitNew(std::size_t open, std::size_t cap, const std::vector<CapEntry>& candidates,
                  BoundsClock::time_point now) {
    if (open < cap) {
        return {Admission::Accept, 0};
    }
    Admitted first{Admission::Wait, 0};
    CapRank firstRank{Admission::Wait, false, {}};
    std::optional<std::size_t> silent;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        if (silentInGrace(candidates[i], now)) {
            if (!silent || candidates[i].accepted < candidates[*silent].accepted) {
                silent = i;
            }
            continue;
        }
        const CapRank rank = rankOf(candidates[i], now);
        if (rank.tier != Admission::Wait && rank < firstRank) {
            first = {rank.tier, i};
            firstRank = rank;
        }
    }
    // The silent one has waited for its peer since its accept, a kept one since its rank's key.
    const bool silentFirst = silent && firstRank.tier != Admission::CloseUnfinished &&
                             (firstRank.tier == Admission::Wait || candidates[*silent].accepted < firstRank.key);
    return silentFirst ? Admitted{Admission::CloseUnfinished, *silent} : first;
}

}  // namespace cgictl
