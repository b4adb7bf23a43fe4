#pragma once
// A gateway clock for tests.

#include <chrono>
#include <functional>
#include <thread>

#include "gateway/GatewayClock.h"

namespace quillon_test {

// The gateway's waits and clock as a test sets them; unset, the thread sleeps and the time is the system's.
struct TestClock : gateway::IGatewayClock {
    std::function<void(std::chrono::milliseconds)> sleepWith;
    std::function<std::chrono::system_clock::time_point()> nowFrom;

    void sleep(std::chrono::milliseconds duration) override {
        if (sleepWith)
            sleepWith(duration);
        else
            std::this_thread::sleep_for(duration);
    }
    std::chrono::system_clock::time_point now() override {
        return nowFrom ? nowFrom() : std::chrono::system_clock::now();
    }
};

}  // namespace quillon_test
