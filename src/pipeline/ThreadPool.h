#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/make_shared.hpp>
#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/thread/thread.hpp>

#include <vector>

namespace cgictl {

template <class Job>
class ThreadPool;

// The body of one worker thread: runs the pool's queue until the pool stops it.
template <class Job>
class Worker {
public:
    explicit Worker(ThreadPool<Job>* pool) : m_pool(pool) {}
    // An error of the queue itself leaves the thread as a system error.
    void operator()() { m_pool->m_service.run(); }

private:
    ThreadPool<Job>* m_pool;
};

// A fixed set of threads that run jobs in posting order, at most one job per thread at a time.
// A job is a pointer-like handle to a callable (the command manager queues boost::shared_ptr<boost::function<void()>>);
// the queued copy keeps the callable alive until its run has ended. Jobs must not throw.
// add() is thread-safe; the destructor must not race with add().
template <class Job>
class ThreadPool {
public:
    // Starts n worker threads; n = 0 would start none and no job would ever run.
    explicit ThreadPool(unsigned n) : m_work(boost::asio::make_work_guard(m_service)) {
        m_threads.reserve(n);
        for (unsigned i = 0; i < n; ++i) {
            m_threads.push_back(boost::make_shared<boost::thread>(Worker<Job>(this)));
        }
    }

    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // Interrupts the running jobs (at their next Boost interruption point: a wait, a sleep) and waits for them
    // to end; jobs still queued are dropped without running.
    ~ThreadPool() {
        m_service.stop();
        for (const auto& thread : m_threads) {
            thread->interrupt();
        }
        for (const auto& thread : m_threads) {
            thread->join();
        }
        m_work.reset();
    }

    // Queues the job and returns at once.
    void add(const Job& job) {
        boost::asio::post(m_service, [job]() { (*job)(); });
    }

    std::size_t size() const { return m_threads.size(); }

private:
    friend class Worker<Job>;
    typedef boost::asio::executor_work_guard<boost::asio::io_context::executor_type> WorkGuard;

    std::vector<boost::shared_ptr<boost::thread>> m_threads;
    boost::asio::io_context m_service;
    boost::optional<WorkGuard> m_work;
};

}  // namespace cgictl
