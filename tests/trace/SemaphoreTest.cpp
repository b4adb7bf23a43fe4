/*
 * Checks the counting semaphore: timed waits, the previous count that release returns, and the
 * error codes for refused calls. Each case builds its own semaphore and reads the count
 * indirectly, through the next wait or release.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <functional>
#include <thread>

#include "cctool/threading/Semaphore.h"
#include "cctool/threading/ThreadingErrors.h"

namespace {

using cctool::threading::Semaphore;
using cctool::threading::SemaphoreError;
using Clock = std::chrono::steady_clock;

// Gives -1 when the action throws nothing; exceptions other than SemaphoreError pass through and
// fail the test.
int semaphoreErrorCode(const std::function<void()>& action) {
    try {
        action();
    } catch (const SemaphoreError& error) {
        return error.context()->code;
    }
    return -1;
}

TEST(Semaphore, ZeroTimeoutWaitOnAnUnsignalledSemaphoreReturnsFalseAtOnce) {
    Semaphore semaphore(0, 1);
    const auto start = Clock::now();
    EXPECT_FALSE(semaphore.wait(0));
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(500));
}

TEST(Semaphore, WaitsTakeWhatReleasesGive) {
    Semaphore semaphore(1, 3);
    EXPECT_EQ(semaphore.release(2), 1);
    EXPECT_TRUE(semaphore.wait(0));
    EXPECT_TRUE(semaphore.wait(0));
    semaphore.wait();
    EXPECT_FALSE(semaphore.wait(0));
    EXPECT_FALSE(semaphore.wait(20));
    // The count went 1, 3, then 0 after three waits; the returned 0 shows the two timed-out waits
    // took nothing.
    EXPECT_EQ(semaphore.release(1), 0);
}

TEST(Semaphore, ReleaseBeyondTheMaximumFailsWithCode6AndChangesNothing) {
    Semaphore semaphore(2, 3);
    EXPECT_EQ(semaphoreErrorCode([&] { semaphore.release(2); }), 6);
    EXPECT_EQ(semaphoreErrorCode([&] { semaphore.release(0); }), 6);
    EXPECT_EQ(semaphoreErrorCode([&] { semaphore.release(-1); }), 6);
    // Still 2, so none of the refused releases was applied in part.
    EXPECT_EQ(semaphore.release(1), 2);

    Semaphore wide(0, INT_MAX);
    EXPECT_EQ(wide.release(INT_MAX), 0);
    EXPECT_EQ(semaphoreErrorCode([&] { wide.release(1); }), 6);
}

TEST(Semaphore, ImpossibleCountsAreRefusedWithCode3) {
    EXPECT_EQ(semaphoreErrorCode([] { Semaphore(2, 1); }), 3);
    EXPECT_EQ(semaphoreErrorCode([] { Semaphore(-1, 1); }), 3);
    EXPECT_EQ(semaphoreErrorCode([] { Semaphore(0, 0); }), 3);
}

TEST(Semaphore, ReleaseWakesAWaitingThread) {
    Semaphore semaphore(0, 1);
    bool woke = false;
    // The finite timeout turns a lost wake-up into a failure instead of a hang; woke is read only
    // after join.
    std::thread waiter([&] { woke = semaphore.wait(10000); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    semaphore.release(1);
    waiter.join();
    EXPECT_TRUE(woke);
}

}  // namespace
