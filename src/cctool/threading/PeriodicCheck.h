#pragma once
// A check that runs on a thread of its own at a fixed interval for the life of an object.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace cctool {
namespace threading {

// Calls `check` every `interval` on a thread of its own, the first time one interval after construction.
// Destruction wakes the thread at once and waits for a call under way; no call starts after it. What `check`
// throws is dropped.
class PeriodicCheck {
public:
    PeriodicCheck(std::chrono::milliseconds interval, std::function<void()> check);
    ~PeriodicCheck();
    PeriodicCheck(const PeriodicCheck&) = delete;
    PeriodicCheck& operator=(const PeriodicCheck&) = delete;

private:
    void run();

    const std::chrono::milliseconds interval_;
    const std::function<void()> check_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread thread_;  // last: it reads the members above
};

}  // namespace threading
}  // namespace cctool
