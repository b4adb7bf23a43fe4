/*
 * Runs a callback on a worker thread that sleeps on a condition variable between calls, until the
 * destructor sets stop_ and joins it.
 */
#include "cctool/threading/PeriodicCheck.h"

#include <utility>

namespace cctool {
namespace threading {

PeriodicCheck::PeriodicCheck(std::chrono::milliseconds interval, std::function<void()> check)
    : interval_(interval), check_(std::move(check)), thread_([this] { run(); }) {}

PeriodicCheck::~PeriodicCheck() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void PeriodicCheck::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!wake_.wait_for(lock, interval_, [this] { return stop_; })) {
        // Released during the call so that the destructor can set stop_ while a check is still
        // running.
        lock.unlock();
        try {
            check_();
        } catch (...) {
        }
        lock.lock();
    }
}

}  // namespace threading
}  // namespace cctool
