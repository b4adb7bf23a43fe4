#include "trace/PeriodicCall.h"

#include <utility>

namespace cctrace {

PeriodicCall::PeriodicCall(std::chrono::milliseconds period, std::function<void()> call)
    : period_(period), call_(std::move(call)), thread_([this] { run(); }) {}

PeriodicCall::~PeriodicCall() { stop(); }

void PeriodicCall::stop() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void PeriodicCall::run() {
    std::unique_lock<std::mutex> guard(lock_);
    while (!wake_.wait_for(guard, period_, [this] { return stopping_; })) {
        // Unlocked while it runs: a stop waits for the call, never the call for a stop.
        guard.unlock();
        try {
            call_();
        } catch (...) {
            // The next period tries again.
        }
        guard.lock();
    }
}

}  // namespace cctrace
