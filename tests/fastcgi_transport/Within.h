#pragma once
// A bounded wait for the transport's tests.

#include <chrono>
#include <thread>

namespace testing_fcgi {

// Waits (at most `most`) until `condition` holds; returns whether it did.
template <class Condition>
bool within(std::chrono::milliseconds most, Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + most;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return condition();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace testing_fcgi
