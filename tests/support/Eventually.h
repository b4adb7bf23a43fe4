#pragma once
// The bounded waits the tests use instead of sleeps.

#include <chrono>
#include <thread>

namespace quillon_test {

// Waits (at most `most`) until `condition` holds; returns whether it did.
template <class Condition>
bool within(std::chrono::milliseconds most, Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + most;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return condition();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Waits (at most 10 s) until `condition` holds; returns whether it did.
template <class Condition>
bool eventually(Condition condition) {
    return within(std::chrono::seconds(10), condition);
}

}  // namespace quillon_test
