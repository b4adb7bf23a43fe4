// The stop's grace, at the transport's own calls: within it a transfer goes on, after it every write and flush
// fails with the one error that says the process is stopping.

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "FcgiTestClient.h"
#include "fastcgi_transport/Transport.h"

namespace {

using testing_fcgi::ClientOptions;
using testing_fcgi::FcgiTestClient;
using Clock = std::chrono::steady_clock;

const std::string kGathered(100, 'g');

struct Call {
    const char* name;
    std::function<int(int fd)> call;
};

int gather(int fd) { return cgictl::transportWrite(fd, kGathered.data(), kGathered.size()); }

TEST(StopGraceTest, WithinTheGraceSendingGoesOnAfterItEveryCallFailsAlike) {
    const Call calls[] = {
        {"write", gather},
        {"flush", cgictl::transportFlush},
        {"uncork", [](int fd) { return cgictl::transportSetCorked(fd, false); }},
        {"wait until sent", cgictl::transportWaitSent},
    };
    for (const Call& c : calls) {
        const uint16_t port = testing_fcgi::freeLoopbackPort();
        ASSERT_GE(cgictl::transportCreateListener(("localhost:" + std::to_string(port)).c_str(), 16), 0) << c.name;
        std::future<int> accepted = std::async(std::launch::async, [] {
            for (;;) {
                const int fd = cgictl::transportAccept(nullptr);
                if (fd >= 0 || errno != EAGAIN) {
                    return fd;
                }
            }
        });
        // A peer that takes what it was sent only a while after the stop began.
        ClientOptions slow;
        slow.receiveBuffer = 4096;
        slow.timeout = std::chrono::seconds(5);
        FcgiTestClient peer(port, slow);
        ASSERT_TRUE(peer.sendRequest({{"QUERY_STRING", "plain"}})) << c.name;
        const int fd = accepted.get();
        ASSERT_GE(fd, 0) << c.name;
        const std::string sent(30000, 's');
        ASSERT_EQ(cgictl::transportWrite(fd, sent.data(), sent.size()), static_cast<int>(sent.size())) << c.name;
        ASSERT_EQ(cgictl::transportSetCorked(fd, true), 0) << c.name;
        ASSERT_EQ(gather(fd), static_cast<int>(kGathered.size())) << c.name;

        cgictl::transportShutdownPending();
        const Clock::time_point stopped = Clock::now();
        std::thread reading([&peer] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            peer.peerClosed();
        });
        errno = 0;
        EXPECT_GE(c.call(fd), 0) << c.name << " within the grace: errno " << errno;
        ASSERT_LT(Clock::now() - stopped, cgictl::kStopGrace - std::chrono::milliseconds(100)) << c.name;
        ASSERT_EQ(gather(fd), static_cast<int>(kGathered.size())) << c.name;

        std::this_thread::sleep_until(stopped + cgictl::kStopGrace + std::chrono::milliseconds(100));
        errno = 0;
        EXPECT_EQ(c.call(fd), -1) << c.name << " after the grace";
        EXPECT_EQ(errno, ESHUTDOWN) << c.name << " after the grace";

        cgictl::transportClose(fd, false);
        reading.join();
        cgictl::transportLibShutdown();
    }
}

}  // namespace
