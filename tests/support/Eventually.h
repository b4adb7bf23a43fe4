#pragma once
// The bounded wait the tests use instead of sleeps.

#include <chrono>
#include <thread>

namespace quillon_test {

// Waits (at most 10 s) until `condition` holds; returns whether it did.
template <class Condition>
bool eventually(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return condition();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace quillon_test
