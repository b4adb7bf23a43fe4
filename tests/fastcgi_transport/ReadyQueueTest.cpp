// The ready queue's waits at a stop: a handler thread that comes to wait just after the stop (the poller it polled
// closed under it) must end its wait at once, not sit out the accept's wait while the stop waits for it.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "fastcgi_transport/TransportState.h"
#include "tests/support/Eventually.h"

namespace {

using namespace std::chrono_literals;
using cgictl::ReadyQueue;

// Far longer than the test may take: a wait that is not ended sits it out.
constexpr std::chrono::milliseconds kLongWait = 1h;

struct Wait {
    const char* name;
    std::function<void(ReadyQueue&)> wait;
};

const Wait kWaits[] = {
    {"for a ready connection", [](ReadyQueue& queue) { queue.waitForReady(kLongWait); }},
    {"for a place in the poll", [](ReadyQueue& queue) { queue.waitForPlace(0, kLongWait); }},
};

// Runs the wait on a thread of its own, then `meanwhile` on this one; true when the wait ended within the bound. A
// wait that did not is ended by a ready connection, so that the test ends either way.
bool waitEnds(ReadyQueue& queue, const Wait& wait, const std::function<void()>& meanwhile) {
    std::atomic<bool> ended{false};
    std::thread waiting([&] {
        wait.wait(queue);
        ended = true;
    });
    meanwhile();
    const bool endedInTime = quillon_test::eventually([&] { return ended.load(); });
    if (!endedInTime) {
        queue.push(1);
    }
    waiting.join();
    return endedInTime;
}

TEST(ReadyQueueTest, EveryWaitEndsAtTheShutDownAndEveryWaitBegunAfterItEndsAtOnce) {
    for (const Wait& wait : kWaits) {
        SCOPED_TRACE(wait.name);
        ReadyQueue during;
        EXPECT_TRUE(waitEnds(during, wait, [&] { during.shutDown(); })) << "a wait under way at the shut-down";
        ReadyQueue afterwards;
        afterwards.shutDown();
        EXPECT_TRUE(waitEnds(afterwards, wait, [] {})) << "a wait begun after the shut-down";
    }
}

}  // namespace
