#pragma once
// One thread running an io_context until told to end, as the session manager runs its session
// timers; the io_context is the owner's and must outlive this object.

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/optional.hpp>
#include <boost/thread/thread.hpp>

namespace quillon_test {

class ServiceThread {
public:
    explicit ServiceThread(boost::asio::io_context& service)
        : m_service(service),
          m_work(boost::asio::make_work_guard(service)),
          m_thread([&service]() { service.run(); }) {}
    ServiceThread(const ServiceThread&) = delete;
    ServiceThread& operator=(const ServiceThread&) = delete;
    ~ServiceThread() { stop(); }

    // Ends the thread; handlers not yet started are dropped. Later calls do nothing.
    void stop() {
        m_work.reset();
        m_service.stop();
        join();
    }
    // Ends the thread once the queued handlers (and pending timers) have run. Later calls do nothing.
    void finish() {
        m_work.reset();
        join();
    }

private:
    void join() {
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }

    boost::asio::io_context& m_service;
    boost::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> m_work;
    boost::thread m_thread;
};

}  // namespace quillon_test
