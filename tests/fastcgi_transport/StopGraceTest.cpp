// The stop's grace, at the transport's own calls: within it a transfer goes on, after it every write and flush
// fails with the one error that says the process is stopping, and a request whose answer has not begun gets the
// stop answer.

#include <gtest/gtest.h>

#include <fastcgi.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "FcgiTestClient.h"
#include "fastcgi_transport/Transport.h"

namespace {

using testing_fcgi::ClientOptions;
using testing_fcgi::FcgiTestClient;
using testing_fcgi::Record;
using Clock = std::chrono::steady_clock;

const std::string kGathered(100, 'g');

struct Call {
    const char* name;
    std::function<int(int fd)> call;
};

int gather(int fd) { return cgictl::transportWrite(fd, kGathered.data(), kGathered.size()); }

// A connection handed to this thread as a handler thread's, with the peer's request whole.
int acceptOne() {
    for (;;) {
        const int fd = cgictl::transportAccept(nullptr);
        if (fd >= 0 || errno != EAGAIN) {
            return fd;
        }
    }
}

// Peers on one listener, each having sent a whole request, and the transport's descriptors for them in their order.
struct Connected {
    std::vector<std::unique_ptr<FcgiTestClient>> peers;
    std::vector<int> fds;
};

// One connection per row, each accepted as a handler thread's.
template <typename Row, std::size_t N>
void connectEach(const Row (&rows)[N], Connected& connected) {
    const uint16_t port = testing_fcgi::freeLoopbackPort();
    ASSERT_GE(cgictl::transportCreateListener(("localhost:" + std::to_string(port)).c_str(), 16), 0);
    for (const Row& row : rows) {
        std::future<int> accepted = std::async(std::launch::async, acceptOne);
        connected.peers.push_back(std::make_unique<FcgiTestClient>(port));
        ASSERT_TRUE(connected.peers.back()->sendRequest({{"QUERY_STRING", "plain"}})) << row.name;
        connected.fds.push_back(accepted.get());
        ASSERT_GE(connected.fds.back(), 0) << row.name;
    }
}

// The records the peer gets up to the end of the connection.
std::vector<Record> recordsToTheEnd(FcgiTestClient& peer) {
    std::vector<Record> records;
    while (std::optional<Record> record = peer.readRecord()) {
        records.push_back(*record);
    }
    return records;
}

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
        std::future<int> accepted = std::async(std::launch::async, acceptOne);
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
        EXPECT_EQ(cgictl::transportEndUnbegunRequests(), 0u) << c.name;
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

// Past the grace a request whose answer has not begun gets the stop answer once, from whichever comes first: the
// handler thread's next call on the connection, or the stopping thread's sweep (last here: it ends every request
// left). The handler thread's calls then fail or only close, and the peer gets nothing after the answer's end.
TEST(StopGraceTest, PastTheGraceAnAnswerNotBegunGetsTheStopAnswerOnce) {
    struct First {
        const char* name;
        std::function<int(int fd)> call;  // 0 when it did what it should
        int laterWriteError;
    };
    const First firsts[] = {
        {"write", [](int fd) { return gather(fd) == -1 && errno == ESHUTDOWN ? 0 : -1; }, ESHUTDOWN},
        {"flush", [](int fd) { return cgictl::transportFlush(fd) == -1 && errno == ESHUTDOWN ? 0 : -1; }, ESHUTDOWN},
        {"abort", cgictl::transportAbort, EPIPE},
        {"close", [](int fd) { return cgictl::transportClose(fd, true); }, EBADF},
        {"the stop's sweep", [](int) { return cgictl::transportEndUnbegunRequests() == 1 ? 0 : -1; }, ESHUTDOWN},
    };
    const std::string answer = "Status: 200\r\n\r\nstopped";
    cgictl::transportSetStopAnswer(answer);
    Connected connected;
    ASSERT_NO_FATAL_FAILURE(connectEach(firsts, connected));
    const std::vector<int>& fds = connected.fds;

    cgictl::transportShutdownPending();
    std::this_thread::sleep_for(cgictl::kStopGrace + std::chrono::milliseconds(100));
    for (std::size_t i = 0; i < fds.size(); ++i) {
        const First& first = firsts[i];
        errno = 0;
        EXPECT_EQ(first.call(fds[i]), 0) << first.name << ": errno " << errno;
        errno = 0;
        EXPECT_EQ(gather(fds[i]), -1) << first.name;
        EXPECT_EQ(errno, first.laterWriteError) << first.name;
        cgictl::transportClose(fds[i], true);

        const std::vector<Record> records = recordsToTheEnd(*connected.peers[i]);
        ASSERT_EQ(records.size(), 3u) << first.name;
        EXPECT_EQ(records[0].type, FCGI_STDOUT) << first.name;
        EXPECT_EQ(records[0].content, answer) << first.name;
        EXPECT_EQ(records[1].type, FCGI_STDOUT) << first.name;
        EXPECT_EQ(records[1].content, "") << first.name;
        EXPECT_EQ(records[2].type, FCGI_END_REQUEST) << first.name;
        for (const Record& record : records) {
            EXPECT_EQ(record.requestId, 1) << first.name;
        }
    }
    EXPECT_EQ(cgictl::transportEndUnbegunRequests(), 0u);
    cgictl::transportLibShutdown();
    cgictl::transportSetStopAnswer({});
}

// An answer gathered under the cork within the grace, its connection ended past it, still leaves as far as the
// socket takes it, whether the handler thread parks, closes or aborts the connection: the web server gets it, not
// nothing, which it would send again to be run twice.
TEST(StopGraceTest, AnAnswerGatheredWithinTheGraceLeavesWhenItsConnectionEndsAfterIt) {
    const Call ends[] = {
        {"park", cgictl::transportPark},
        {"close", [](int fd) { return cgictl::transportClose(fd, true); }},
        {"abort", cgictl::transportAbort},
    };
    const std::string text = "Content-Type: text/plain\r\n\r\nok";
    const std::string answer = testing_fcgi::encodeRecord(FCGI_STDOUT, 1, text) +
                               testing_fcgi::encodeRecord(FCGI_STDOUT, 1, "") +
                               testing_fcgi::encodeRecord(FCGI_END_REQUEST, 1, std::string(8, '\0'));
    Connected connected;
    ASSERT_NO_FATAL_FAILURE(connectEach(ends, connected));
    const std::vector<int>& fds = connected.fds;
    for (std::size_t i = 0; i < fds.size(); ++i) {
        ASSERT_EQ(cgictl::transportSetCorked(fds[i], true), 0) << ends[i].name;
        ASSERT_EQ(cgictl::transportWrite(fds[i], answer.data(), answer.size()), static_cast<int>(answer.size()))
            << ends[i].name;
    }

    cgictl::transportShutdownPending();
    std::this_thread::sleep_for(cgictl::kStopGrace + std::chrono::milliseconds(100));
    for (std::size_t i = 0; i < fds.size(); ++i) {
        ends[i].call(fds[i]);
        cgictl::transportClose(fds[i], false);
        const testing_fcgi::Answer got = connected.peers[i]->readAnswer();
        EXPECT_EQ(got.stdoutText, text) << ends[i].name;
        EXPECT_TRUE(got.ended) << ends[i].name;
    }
    cgictl::transportLibShutdown();
}

}  // namespace
