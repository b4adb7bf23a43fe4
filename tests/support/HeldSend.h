#pragma once
// An answer stream's buffer at the connection, for tests of what a transfer holds while its bytes are on the way.

#include "fastcgi_transport/AnswerSent.h"

#include <atomic>
#include <chrono>
#include <sstream>
#include <thread>

namespace quillon_test {

// The answer's stream at the connection: its wait for the bytes to leave blocks until the test lets it end (at most
// 10 s, then it fails), with the outcome the test gives.
class HeldSend : public std::stringbuf, public cgictl::SentAwareStreambuf {
public:
    bool waitUntilSent() override {
        m_waiting = true;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!m_done) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return m_sent;
    }
    void end(bool sent) {
        m_sent = sent;
        m_done = true;
    }
    bool waiting() const { return m_waiting; }

private:
    std::atomic<bool> m_waiting{false}, m_done{false}, m_sent{false};
};

}  // namespace quillon_test
