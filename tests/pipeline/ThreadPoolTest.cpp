/*
 * Drives a worker pool with jobs that block on a condition variable until the test lets them go.
 * Jobs and test meet in one mutex-guarded block of counters, so a test can wait for a state, such
 * as three jobs running, instead of guessing at timing. That block is declared before the pool in
 * each test, because jobs use it until the pool is gone.
 */
#include "pipeline/ThreadPool.h"

#include <gtest/gtest.h>
#include <chrono>
#include <thread>

#include <boost/make_shared.hpp>
#include <boost/thread/thread.hpp>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace {

// A job that can be held at its start until released.
struct Job {
    struct Shared {
        std::mutex mutex;
        std::condition_variable changed;
        int running = 0;
        int ran = 0;
        bool released = false;
    };
    explicit Job(Shared& shared) : shared(shared) {}
    void operator()() {
        std::unique_lock<std::mutex> lock(shared.mutex);
        ++shared.running;
        shared.changed.notify_all();
        // Waiting gives up the mutex, so several jobs can be held here at once; with released
        // already set, a job passes straight through.
        shared.changed.wait(lock, [this] { return shared.released; });
        --shared.running;
        ++shared.ran;
        ++runs;
        shared.changed.notify_all();
    }
    Shared& shared;
    int runs = 0;
};

typedef cgictl::ThreadPool<boost::shared_ptr<Job>> Pool;

TEST(ThreadPool, RunsAtMostNJobsAtOnceAndTheRestWhenAWorkerIsFree) {
    Job::Shared shared;
    std::vector<boost::shared_ptr<Job>> jobs;
    {
        Pool pool(3);
        for (int i = 0; i < 4; ++i) {
            jobs.push_back(boost::make_shared<Job>(shared));
            pool.add(jobs.back());
        }
        // Declared after the pool, so it unlocks before the pool's destructor runs: a running job
        // needs this mutex to finish, and the destructor waits for it.
        std::unique_lock<std::mutex> lock(shared.mutex);
        shared.changed.wait(lock, [&] { return shared.running == 3; });
        EXPECT_EQ(0, jobs[3]->runs) << "the fourth waits for a free worker";
        shared.released = true;
        shared.changed.notify_all();
        shared.changed.wait(lock, [&] { return shared.ran == 4; });
    }
    // runs changes in the same locked section as ran, so after seeing ran reach 4 under the mutex
    // these unlocked reads get the final values.
    for (const auto& job : jobs) {
        EXPECT_EQ(1, job->runs);
    }
}

TEST(ThreadPool, JobsAddedFromManyThreadsAllRunOnce) {
    Job::Shared shared;
    shared.released = true;
    std::vector<boost::shared_ptr<Job>> jobs;
    for (int i = 0; i < 200; ++i) {
        jobs.push_back(boost::make_shared<Job>(shared));
    }
    {
        Pool pool(4);
        boost::thread_group adders;
        for (int t = 0; t < 8; ++t) {
            adders.create_thread([&, t] {
                // Adder 3 takes jobs 3, 11 and so on to 195; the eight strides together cover all
                // 200 without overlap.
                for (int i = t; i < 200; i += 8) {
                    pool.add(jobs[i]);
                }
            });
        }
        adders.join_all();
        std::unique_lock<std::mutex> lock(shared.mutex);
        shared.changed.wait(lock, [&] { return shared.ran == 200; });
    }
    for (const auto& job : jobs) {
        EXPECT_EQ(1, job->runs);
    }
}

TEST(ThreadPool, DestructionWaitsForTheRunningJobAndDropsTheQueuedOnes) {
    Job::Shared shared;
    auto running = boost::make_shared<Job>(shared);
    auto queued = boost::make_shared<Job>(shared);
    boost::weak_ptr<Job> queuedAlive = queued;
    boost::thread releaser;
    {
        Pool pool(1);
        pool.add(running);
        pool.add(queued);
        queued.reset();  // the queue's copy keeps it alive
        EXPECT_FALSE(queuedAlive.expired());
        {
            std::unique_lock<std::mutex> lock(shared.mutex);
            shared.changed.wait(lock, [&] { return shared.running == 1; });
        }
        // Another thread must release the job, as this one is about to block in the pool's
        // destructor. The pause gives the destructor time to stop the queue; released earlier, the
        // worker could go on to the queued job and ran would be 2.
        releaser = boost::thread([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            std::lock_guard<std::mutex> lock(shared.mutex);
            shared.released = true;
            shared.changed.notify_all();
        });
    }  // stops the queue, then waits for the running job
    releaser.join();
    EXPECT_EQ(1, running->runs);
    EXPECT_TRUE(queuedAlive.expired()) << "the never-started job was dropped";
    EXPECT_EQ(1, shared.ran);
}

}  // namespace
