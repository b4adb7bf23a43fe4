/*
 * Exercises the client pool through a counting client: how far its queue is filled, when it grows
 * and shrinks, and on which thread clients end. Each test builds a pool whose factory reports to a
 * Counters object, takes clients through controls, gives them back, and compares the queue size,
 * the number in use and the counters. Resizes run on the pool's own thread, so their outcome is
 * polled, while the effect of taking or giving back a client is checked at once. Counters are
 * declared before the pool, because the factory and the clients refer to them.
 */
#include "pipeline/QLClientPool.h"
#include "tests/support/TraceCapture.h"

#include <gtest/gtest.h>
#include <chrono>
#include <thread>

#include <boost/thread/thread.hpp>

#include <atomic>
#include <stdexcept>
#include <vector>

namespace {

// A client that counts its lives and remembers the thread that ended it.
struct CountingClient {
    // Atomic because clients are made and ended both on the test's thread and on the pool's.
    struct Counters {
        std::atomic<int> made{0};
        std::atomic<int> ended{0};
        std::atomic<int> endedOffCaller{0};
        std::atomic<bool> failMaking{false};
        // Set to the thread that constructs the Counters, the test's own, and not changed
        // afterwards, so the destructor may read it from another thread.
        boost::thread::id caller = boost::this_thread::get_id();
    };
    explicit CountingClient(Counters& counters) : counters(counters) { ++counters.made; }
    ~CountingClient() {
        ++counters.ended;
        if (boost::this_thread::get_id() != counters.caller) {
            ++counters.endedOffCaller;
        }
    }
    void executeCommand(cgictl::CGI&, std::ostream&) {}
    Counters& counters;
    int uses = 0;
};

typedef cgictl::QLClientPool<CountingClient> Pool;

boost::shared_ptr<Pool> makePool(CountingClient::Counters& counters, std::uint32_t min, std::uint32_t max) {
    return cgictl::createQLClientPool<CountingClient>(min, max, [&counters]() {
        if (counters.failMaking) {
            throw std::bad_alloc();
        }
        return boost::make_shared<CountingClient>(counters);
    });
}

// Polls up to 5000 times with 2 ms between, so at least ten seconds before it gives up. The
// condition is evaluated once more on return, so it has to stay true once it has become true.
template <class Condition>
bool eventually(Condition condition) {
    for (int i = 0; i < 5000 && !condition(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return condition();
}

TEST(ClientPool, FillsToTheMinimumThenRefillsToTheMaximumOnceBelowIt) {
    CountingClient::Counters counters;
    auto pool = makePool(counters, 20, 100);
    EXPECT_EQ(20u, pool->queueSize());

    auto first = pool->getControl();  // sees 20: no refill
    EXPECT_EQ(19u, pool->queueSize());
    auto second = pool->getControl();  // sees 19: grow from 19 to 100, appended after the hand-out
    // Worked through: 20 at the start, two handed out leave 18, and the refill adds 100 - 19 = 81,
    // which gives 99 free and 20 + 81 = 101 made.
    EXPECT_TRUE(eventually([&] { return pool->queueSize() == 99u; }));
    EXPECT_EQ(2, pool->objectsInUse());
    EXPECT_EQ(101, counters.made.load());
}

TEST(ClientPool, TrimsToTheMinimumOnThePoolThreadWhenMoreThanTheMaximumAreFree) {
    CountingClient::Counters counters;
    auto pool = makePool(counters, 2, 4);
    for (int i = 0; i < 3; ++i) {  // given back: the third makes 5 free and posts a trim to 2
        pool->addObject(boost::make_shared<CountingClient>(counters));
    }
    EXPECT_TRUE(eventually([&] { return pool->queueSize() == 2u; })) << pool->queueSize();
    // Waited for separately, since the queue may already be short while the removed clients are
    // still being destroyed.
    EXPECT_TRUE(eventually([&] { return counters.ended.load() == 3; }));
    EXPECT_EQ(3, counters.endedOffCaller.load()) << "trimmed clients end on the pool thread";
}

TEST(ClientPool, EmptyPoolServesAtOnceWithANewClient) {
    CountingClient::Counters counters;
    auto pool = makePool(counters, 0, 0);
    EXPECT_EQ(0u, pool->queueSize());
    auto control = pool->getControl();
    ASSERT_TRUE(control);
    EXPECT_EQ(1, counters.made.load());
    EXPECT_EQ(1, pool->objectsInUse());
    control.reset();
    EXPECT_EQ(1u, pool->queueSize()) << "min 0: an over-full queue is never trimmed";
}

TEST(ClientPool, GivenBackClientIsHandedOutAgainUnchangedOldestFirst) {
    CountingClient::Counters counters;
    auto pool = makePool(counters, 0, 10);
    auto a = pool->getControl();
    auto b = pool->getControl();
    // The two different marks tell the clients apart; a is given back first, so its 7 is expected
    // at the front.
    a->client().uses = 7;
    b->client().uses = 8;
    a.reset();
    b.reset();
    EXPECT_EQ(7, pool->getControl()->client().uses);
}

TEST(ClientPool, ControlKeepsThePoolAlive) {
    CountingClient::Counters counters;
    auto pool = makePool(counters, 1, 2);
    auto control = pool->getControl();
    // From here the control alone holds the pool. One client was free and the minimum is 1, so no
    // refill was posted.
    pool.reset();
    control->client().uses = 1;
    control.reset();  // gives back and ends the pool
    EXPECT_TRUE(eventually([&] { return counters.ended.load() == counters.made.load(); }));
}

TEST(ClientPool, RefusesBadBounds) {
    CountingClient::Counters counters;
    struct Case {
        std::uint32_t min, max;
        const char* message;
    } const cases[] = {
        {5, 4, "Incorrect parameters for QLClientPool creation."},
        {1001, 2000, "Attempt to create pool with more than 1000 threads."},
    };
    for (const Case& c : cases) {
        try {
            makePool(counters, c.min, c.max);
            ADD_FAILURE() << c.min << "/" << c.max << " accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(c.message, e.what());
        }
    }
    // The bound is inclusive: 1000 passes where 1001 was refused.
    EXPECT_NO_THROW(makePool(counters, 1000, 1000));
}

TEST(ClientPool, FailingRefillLeavesThePoolThreadWorking) {
    CountingClient::Counters counters;
    auto pool = makePool(counters, 2, 1001);  // every refill aims above 1000
    std::vector<Pool::ControlPtr> taken;
    taken.push_back(pool->getControl());
    taken.push_back(pool->getControl());  // refill to 1001 is posted and fails
    taken.push_back(pool->getControl());  // served at once all the same
    EXPECT_EQ(3, pool->objectsInUse());

    quillon_test::TraceCapture trace(cctrace::Level::Error);
    CountingClient::Counters others;
    auto failing = makePool(others, 2, 3);
    // Set only after the pool has made its first two clients. The second hand-out then sees 1
    // free, below the minimum of 2, and posts the grow that fails.
    others.failMaking = true;
    std::vector<Pool::ControlPtr> more;
    more.push_back(failing->getControl());
    more.push_back(failing->getControl());  // the grow fails on the pool thread
    EXPECT_TRUE(eventually([&] { return trace.contains("pool resize from 1 to 3 failed"); })) << trace.joined();
    // Cleared before the next hand-out, because an empty queue makes its client with this same
    // factory.
    others.failMaking = false;
    more.push_back(failing->getControl());  // still empty: a new client; another grow is posted
    // The grow to 3 may land before or after the hand-out: 2 or 3 free, never the empty queue.
    EXPECT_TRUE(eventually([&] { return failing->queueSize() >= 2u; })) << "the pool thread still runs resizes";
}

}  // namespace
