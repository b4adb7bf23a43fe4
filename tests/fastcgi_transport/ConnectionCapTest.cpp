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

// Stands in for the present: the table's ages are counted back from it and it is handed to
// admitNew as the current time, so no result depends on the real clock or on how long the test
// runs. The hour leaves room to subtract ages such as 60 s without going before the clock's epoch.
const Clock::time_point kNow = Clock::time_point{} + std::chrono::hours(1);

// A connection accepted as it entered its phase, none of whose requests has been taken.
CapEntry entry(ConnectionPhase phase, bool heard, milliseconds inPhase,
               milliseconds sinceProgress = milliseconds::max()) {
    const Clock::time_point since = kNow - inPhase;
    // The maximum stands for "no progress time given", and progress then dates from the start of
    // the phase. A sender built with 30 s and 5 s last moved 5 s ago, while one built with 10 s
    // alone last moved 10 s ago and so counts as stalled longer. The maximum is tested for and
    // never subtracted, since converting it to a finer clock unit would overflow.
    return {phase, heard, false, since, since, sinceProgress == milliseconds::max() ? since : kNow - sinceProgress};
}

// The same connection, accepted `age` ago.
CapEntry acceptedAgo(CapEntry entry, milliseconds age) {
    // Only the accept time moves; the phase start and the progress stay. A request 1 ms old can
    // thus sit on a connection whose grace has run out, which is how the table tells the two times
    // apart.
    entry.accepted = kNow - age;
    return entry;
}

// The same connection, kept after its requests before (accepted a moment before its phase began).
CapEntry servedBefore(CapEntry entry) {
    entry.served = true;
    // Counted from the phase start, so the accept always comes before it: 1 ms into a request
    // means accepted 101 ms ago. That is well within the grace, so what lets such a connection be
    // closed is the served mark and not its age.
    entry.accepted = entry.since - milliseconds(100);
    return entry;
}

// The rows fix this order: unfinished ones past their grace, the never heard first; then the idle
// longest; then the sender stalled longest; otherwise the new one waits. A connection never heard
// but still in its grace has no fixed rank: past kSilentGrace it is weighed by its waiting time
// against the idle and stalled ones.
TEST(ConnectionCapTest, UnfinishedThenIdleLongestThenStalledSenderMakeRoomNeverOneWithARequestTakenNorANewOne) {
    using P = ConnectionPhase;
    // The bound is inclusive: a sender still for exactly this long may be closed, one still for 1
    // ms less is kept.
    const milliseconds still = cgictl::kSendingStill;
    // Also inclusive, and counted from the accept. Some rows use plain numbers that hold only in
    // relation to the bounds: the handshake that spoke and is 2600 ms old is kept only while this
    // grace is longer, and the silent one of 500 ms can be weighed only while kSilentGrace is no
    // longer than that.
    const milliseconds grace = cgictl::kUnfinishedGrace;
    struct Case {
        const char* what;
        // Compared with the cap on its own, whatever the number of candidates: a row may have 4
        // open and list one or none, the rest being connections that can't be closed.
        std::size_t open;
        std::vector<CapEntry> candidates;
        Admission admission;
        // Index into the row's candidates. In the Accept and Wait rows the 0 is only a filler.
        std::size_t victim;
    };
    // Many rows put the expected victim after a tempting wrong one, so picking the first or the
    // oldest entry fails. For a silent newcomer, 500 ms of waiting loses to an idle time of 2 s,
    // so the idle one closes; kSilentGrace of waiting beats an idle time of 10 ms, so the newcomer
    // closes.
    const Case cases[] = {
        {"under the cap", 3, {entry(P::Idle, true, seconds(60))}, Admission::Accept, 0},
        {"never heard before heard, though younger",
         4,
         {entry(P::Reading, true, grace + seconds(2)), entry(P::Silent, false, grace),
          entry(P::Idle, true, seconds(60))},
         Admission::CloseUnfinished,
         1},
        {"the oldest of the never heard",
         4,
         {entry(P::Silent, false, seconds(1)), entry(P::Handshake, false, seconds(2))},
         Admission::CloseUnfinished,
         1},
        {"a request still coming before an idle one",
         4,
         {entry(P::Idle, true, seconds(60)), entry(P::Reading, true, grace)},
         Admission::CloseUnfinished,
         1},
        {"one speaking only moments in its handshake or request is not closed",
         4,
         {entry(P::Handshake, true, seconds(0)), entry(P::Sending, true, seconds(30), still),
          entry(P::Reading, true, seconds(0))},
         Admission::CloseStalled,
         1},
        {"never heard past its grace before an idle one",
         4,
         {entry(P::Idle, true, seconds(60)), entry(P::Handshake, false, grace)},
         Admission::CloseUnfinished,
         1},
        {"one in its grace, silent past its first moments, after a kept one idle longer than it has waited",
         4,
         {entry(P::Idle, true, seconds(2)), entry(P::Handshake, false, milliseconds(500))},
         Admission::CloseIdle,
         0},
        {"such a one before a kept one idle less long",
         4,
         {entry(P::Idle, true, milliseconds(10)), entry(P::Handshake, false, cgictl::kSilentGrace)},
         Admission::CloseUnfinished,
         1},
        {"such a one after a sender whose answer has stood still longer",
         4,
         {entry(P::Sending, true, seconds(30), seconds(5)), entry(P::Handshake, false, milliseconds(500))},
         Admission::CloseStalled,
         0},
        {"such a one before a sender whose answer has stood still less long",
         4,
         {entry(P::Sending, true, seconds(30), still), entry(P::Handshake, false, still + milliseconds(1))},
         Admission::CloseUnfinished,
         1},
        {"such a one after one past its grace that spoke",
         4,
         {entry(P::Reading, true, grace), entry(P::Handshake, false, grace - milliseconds(1))},
         Admission::CloseUnfinished,
         0},
        {"one speaking through a handshake of seconds on a loaded machine is not closed",
         4,
         {entry(P::Handshake, true, milliseconds(2600)), entry(P::Idle, true, milliseconds(1))},
         Admission::CloseIdle,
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
        {"a kept connection a moment into its next request before an idle one: its grace was spent",
         4,
         {entry(P::Idle, true, seconds(60)), servedBefore(entry(P::Reading, true, milliseconds(1)))},
         Admission::CloseUnfinished,
         1},
        {"kept connections each a moment into their next request: the one longest in it",
         4,
         {servedBefore(entry(P::Reading, true, milliseconds(200))),
          servedBefore(entry(P::Reading, true, milliseconds(600))),
          servedBefore(entry(P::Reading, true, milliseconds(400))), entry(P::Sending, true, seconds(30), still)},
         Admission::CloseUnfinished,
         1},
        {"the grace counts from the accept, not from the request's first byte",
         4,
         {acceptedAgo(entry(P::Reading, true, milliseconds(1)), grace), entry(P::Idle, true, seconds(60))},
         Admission::CloseUnfinished,
         0},
        {"new ones speaking, accepted within the grace, are not closed",
         4,
         {acceptedAgo(entry(P::Reading, true, milliseconds(500)), grace - milliseconds(1)),
          acceptedAgo(entry(P::Silent, true, milliseconds(900)), grace - milliseconds(1)),
          entry(P::Idle, true, seconds(60))},
         Admission::CloseIdle,
         2},
        {"the one longest in its phase, served before or not",
         4,
         {acceptedAgo(entry(P::Reading, true, milliseconds(100)), grace + seconds(1)),
          servedBefore(entry(P::Reading, true, milliseconds(300)))},
         Admission::CloseUnfinished,
         1},
        {"a kept one whose request was taken is never closed, however long ago",
         4,
         {servedBefore(entry(P::Ready, true, seconds(30))), servedBefore(entry(P::Serving, true, seconds(30)))},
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
        // With a cap of 4, a count of 3 is accepted even though an idle connection could be
        // closed, while 4 and 5 both have to find a victim or wait.
        const cgictl::Admitted admitted = cgictl::admitNew(c.open, 4, c.candidates, kNow);
        EXPECT_EQ(admitted.admission, c.admission) << c.what;
        // A victim means something only when a connection is to be closed, so its value for Accept
        // and Wait is left unchecked.
        if (c.admission != Admission::Accept && c.admission != Admission::Wait) {
            EXPECT_EQ(admitted.victim, c.victim) << c.what;
        }
    }
}

}  // namespace
