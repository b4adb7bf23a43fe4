/*
 * Checks the ReadWriteLock's order of entry and its exclusion: waiting writers go ahead of new
 * readers, waiting readers enter together, and a writer is alone inside. The first two cases hold
 * the lock on the main thread, let others queue behind it, then release it and see who gets in. In
 * both, unlock() ends the hold, whether it was taken with lockShared() or lock().
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cctool/threading/ReadWriteLock.h"
#include "tests/support/OrderedEvents.h"

namespace {

using cctool::threading::ReadLock;
using cctool::threading::ReadWriteLock;
using cctool::threading::WriteLock;

// Time for a started thread to reach its lock call and queue there.
constexpr auto kQueueTime = std::chrono::milliseconds(200);

TEST(ReadWriteLock, ANewReaderQueuesBehindAWaitingWriter) {
    ReadWriteLock lock;
    OrderedEvents log;
    lock.lockShared();  // the first reader

    std::thread writer([&] {
        WriteLock hold(lock);
        log.add("writer in");
        // Gives a reader wrongly let in beside the writer time to log between the two entries.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        log.add("writer out");
    });
    // The pauses set the queue: the writer is waiting before the second reader asks. If that
    // reader joined the first one instead, its entry would come first in the log.
    std::this_thread::sleep_for(kQueueTime);
    std::thread secondReader([&] {
        ReadLock hold(lock);
        log.add("second reader in");
    });
    std::this_thread::sleep_for(kQueueTime);
    // Logged while the lock is still held, so the writer's entry cannot get ahead of it.
    log.add("first reader out");
    lock.unlock();

    writer.join();
    secondReader.join();
    EXPECT_EQ(log.all(), (std::vector<std::string>{"first reader out", "writer in", "writer out", "second reader in"}));
}

TEST(ReadWriteLock, ALeavingWriterAdmitsAllWaitingReadersTogether) {
    ReadWriteLock lock;
    std::mutex mutex;
    std::condition_variable changed;
    int inside = 0;
    int together = 0;

    // Held exclusively, so all three readers have to queue until the unlock below.
    lock.lock();
    std::vector<std::thread> readers;
    for (int i = 0; i < 3; ++i) {
        readers.emplace_back([&] {
            ReadLock hold(lock);
            // Waiting on the condition releases this mutex, so the other readers can count
            // themselves in. The time limit turns a wrong lock into a failed count rather than a
            // hang.
            std::unique_lock<std::mutex> guard(mutex);
            ++inside;
            changed.notify_all();
            // Stay inside until all three are: fails if the readers are let in one at a time.
            if (changed.wait_for(guard, std::chrono::seconds(10), [&] { return inside == 3; })) {
                ++together;
            }
        });
    }
    std::this_thread::sleep_for(kQueueTime);
    lock.unlock();
    for (auto& reader : readers) {
        reader.join();
    }
    EXPECT_EQ(together, 3);
}

// The two counters are plain variables guarded by nothing but the lock. Four writers adding 2000
// each must reach 8000, and a reader must never see one raised without the other.
TEST(ReadWriteLock, WritersExcludeEveryoneAndReadersSeeWholeUpdates) {
    ReadWriteLock lock;
    long first = 0;
    long second = 0;
    int torn = 0;
    std::mutex tornMutex;

    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                WriteLock hold(lock);
                ++first;
                ++second;
            }
        });
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                ReadLock hold(lock);
                if (first != second) {
                    // Readers may be inside together, so the read lock does not protect torn, and
                    // it needs a mutex of its own.
                    std::lock_guard<std::mutex> guard(tornMutex);
                    ++torn;
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(first, 8000);
    EXPECT_EQ(second, 8000);
    EXPECT_EQ(torn, 0);
}

}  // namespace
