// The session storage's lock: a waiting upgrade holds back new shared holders, so overlapping shared holds
// cannot keep a login or a logout waiting without end.

#include "pipeline/SessionStorageLock.h"

#include "tests/support/OrderedEvents.h"

#include <gtest/gtest.h>

#include <boost/thread/locks.hpp>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using cgictl::SessionStorageLock;

// A shared holder stays while an upgrade waits; a shared holder that comes after it is let in only once the
// upgraded writer has done. Without the hold-back the newcomer came in at once and the upgrade waited for it too.
TEST(SessionStorageLock, AWaitingUpgradeHoldsBackNewSharedHolders) {
    SessionStorageLock lock;
    OrderedEvents events;
    boost::shared_lock<SessionStorageLock> first(lock);

    std::thread writer([&] {
        boost::upgrade_lock<SessionStorageLock> upgradable(lock);
        boost::upgrade_to_unique_lock<SessionStorageLock> exclusive(upgradable);
        events.add("written");
    });
    // Once the upgrade waits for `first`, no shared hold is granted (given up on after a while, for a lock that
    // never holds anybody back).
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < giveUp && lock.try_lock_shared()) {
        lock.unlock_shared();
        std::this_thread::yield();
    }
    std::atomic<bool> started{false};
    std::thread newcomer([&] {
        started = true;
        boost::shared_lock<SessionStorageLock> second(lock);
        events.add("read");
    });
    while (!started) std::this_thread::yield();
    // Room for the newcomer to come in, were it let in.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    events.add("first let go");
    first.unlock();
    writer.join();
    newcomer.join();
    EXPECT_EQ(events.all(), (std::vector<std::string>{"first let go", "written", "read"}));
}

// Shared holders without a waiting upgrade share the lock, and an upgrade that has ended lets them in again.
TEST(SessionStorageLock, SharedHoldersShareItBeforeAndAfterAnUpgrade) {
    SessionStorageLock lock;
    {
        boost::shared_lock<SessionStorageLock> one(lock);
        boost::shared_lock<SessionStorageLock> two(lock);
        EXPECT_TRUE(one.owns_lock() && two.owns_lock());
    }
    {
        boost::upgrade_lock<SessionStorageLock> upgradable(lock);
        boost::shared_lock<SessionStorageLock> reader(lock);  // an upgrade lock alone holds nobody back
        EXPECT_TRUE(reader.owns_lock());
    }
    {
        boost::upgrade_lock<SessionStorageLock> upgradable(lock);
        boost::upgrade_to_unique_lock<SessionStorageLock> exclusive(upgradable);
        EXPECT_FALSE(lock.try_lock_shared());
    }
    EXPECT_TRUE(lock.try_lock_shared());
    lock.unlock_shared();
}

}  // namespace
