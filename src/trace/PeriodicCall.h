#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace cctrace {

// Calls a function on a thread of its own every period until it is stopped. Stopping (or destruction) wakes the
// thread, lets a call under way finish and joins it; no call begins after. A call's exception is dropped.
class PeriodicCall {
public:
    PeriodicCall(std::chrono::milliseconds period, std::function<void()> call);
    ~PeriodicCall();
    PeriodicCall(const PeriodicCall&) = delete;
    PeriodicCall& operator=(const PeriodicCall&) = delete;

    // Returns once the thread has ended. Idempotent; not to be called from the call itself.
    void stop();

private:
    void run();

    const std::chrono::milliseconds period_;
    const std::function<void()> call_;
    std::mutex lock_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;  // last: it starts once the rest is in place
};

}  // namespace cctrace
