// The order in which open connections make room for a new one at the connection cap, as pure code.

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <vector>

#include "fastcgi_transport/ConnectionBounds.h"

namespace {

using cgictl::Admission;
using cgictl::CapEntry;
using cgictl::ConnectionPhase;
using Clock = cgictl::BoundsClock;
using std::chrono::milliseconds;
using std::chrono::seconds;

const Clock::time_point kNow = Clock::time_point{} + std::chrono::hours(1);

CapEntry entry(ConnectionPhase phase, bool heard, milliseconds inPhase,
               milliseconds sinceProgress = milliseconds::max()) {
    const Clock::time_point since = kNow - inPhase;
    return {phase, heard, since, sinceProgress == milliseconds::max() ? since : kNow - sinceProgress};
}

TEST(ConnectionCapTest, UnfinishedThenIdleLongestThenStalledSenderMakeRoomNeverOneWithARequestTakenNorANewOne) {
    using P = ConnectionPhase;
    const milliseconds still = cgictl::kSendingStill;
    struct Case {
        const char* what;
        std::size_t open;
        std::vector<CapEntry> candidates;
        Admission admission;
        std::size_t victim;
    };
    const Case cases[] = {
        {"under the cap", 3, {entry(P::Idle, true, seconds(60))}, Admission::Accept, 0},
        {"never heard before heard, though younger",
         4,
         {entry(P::Reading, true, seconds(5)), entry(P::Silent, false, seconds(1)), entry(P::Idle, true, seconds(60))},
         Admission::CloseUnfinished,
         1},
        {"the oldest of the never heard",
         4,
         {entry(P::Silent, false, seconds(1)), entry(P::Handshake, false, seconds(2))},
         Admission::CloseUnfinished,
         1},
        {"a request still coming before an idle one",
         4,
         {entry(P::Idle, true, seconds(60)), entry(P::Reading, true, seconds(1))},
         Admission::CloseUnfinished,
         1},
        {"one speaking only moments in its handshake or request is not closed",
         4,
         {entry(P::Handshake, true, seconds(0)), entry(P::Sending, true, seconds(30), still),
          entry(P::Reading, true, seconds(0))},
         Admission::CloseStalled,
         1},
        {"never heard, though young, before an idle one",
         4,
         {entry(P::Idle, true, seconds(60)), entry(P::Handshake, false, cgictl::kSilentGrace)},
         Admission::CloseUnfinished,
         1},
        {"one accepted a moment ago that has not spoken yet is not closed",
         4,
         {entry(P::Handshake, false, cgictl::kSilentGrace - milliseconds(1)),
          entry(P::Sending, true, seconds(30), still)},
         Admission::CloseStalled,
         1},
        {"nothing but those speaking only moments: the new one waits",
         4,
         {entry(P::Handshake, true, milliseconds(200)), entry(P::Reading, true, milliseconds(700)),
          entry(P::Sending, true, seconds(30), still / 2)},
         Admission::Wait,
         0},
        {"the idle longest, though used a moment ago",
         4,
         {entry(P::Idle, true, seconds(2)), entry(P::Idle, true, seconds(3)), entry(P::Idle, true, seconds(1))},
         Admission::CloseIdle,
         1},
        {"an idle one before a stalled sender",
         4,
         {entry(P::Sending, true, seconds(50)), entry(P::Idle, true, seconds(0))},
         Admission::CloseIdle,
         1},
        {"the sender whose progress is oldest",
         4,
         {entry(P::Sending, true, seconds(30), seconds(5)), entry(P::Sending, true, seconds(10)),
          entry(P::Sending, true, seconds(20), seconds(3))},
         Admission::CloseStalled,
         1},
        {"a sender taking its answer is kept",
         4,
         {entry(P::Sending, true, seconds(30), still / 2)},
         Admission::Wait,
         0},
        {"a sender is kept until it has stood still for the time",
         4,
         {entry(P::Sending, true, seconds(30), still - milliseconds(1)), entry(P::Sending, true, seconds(30), still)},
         Admission::CloseStalled,
         1},
        {"draining ones are not closed at the cap", 4, {entry(P::Draining, true, seconds(60))}, Admission::Wait, 0},
        {"none to close (all taken or being handled)", 4, {}, Admission::Wait, 0},
        {"over the cap", 5, {}, Admission::Wait, 0},
    };
    for (const Case& c : cases) {
        const cgictl::Admitted admitted = cgictl::admitNew(c.open, 4, c.candidates, kNow);
        EXPECT_EQ(admitted.admission, c.admission) << c.what;
        if (c.admission != Admission::Accept && c.admission != Admission::Wait) {
            EXPECT_EQ(admitted.victim, c.victim) << c.what;
        }
    }
}

}  // namespace
