// The connection table's steps that the stop and the bound on draining connections rely on, at the table itself:
// the threads that race over them in a running transport are played here in a chosen order, or all at once.

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <thread>
#include <vector>

#include "fastcgi_transport/TransportState.h"

namespace {

using cgictl::AnswerGate;
using cgictl::Connection;
using cgictl::ConnectionPhase;
using cgictl::ConnectionTable;
using Clock = cgictl::TransportClock;

void armNothing(int) {}

// Connections that are never used as sockets: the table's steps under test touch no descriptor.
std::vector<Connection*> addConnections(ConnectionTable& table, std::size_t n) {
    std::vector<Connection*> added;
    for (std::size_t i = 0; i < n; ++i) {
        auto connection = std::make_unique<Connection>(static_cast<int>(100000 + i), 1024, 1024);
        added.push_back(connection.get());
        table.add(std::move(connection));
    }
    return added;
}

// A polling thread takes a request (Serving), then leaves it to the ready queue (Ready) for a handler thread, which
// takes it (Serving again). The stop's sweep may answer it between the first two: the handler thread must find the
// gate closed, or it would send a second answer after the stop's end of the request.
TEST(ConnectionTableTest, ServingOpensTheAnswerGateForTheNextRequestButNeverOneTheStopClosed) {
    struct Case {
        const char* name;
        AnswerGate meanwhile;  // what the gate came to while the polling thread held the request
        AnswerGate handlerFinds;
    };
    const Case cases[] = {
        {"a request nobody answered yet", AnswerGate::Open, AnswerGate::Open},
        {"the next request after the last one's answer", AnswerGate::Begun, AnswerGate::Open},
        {"a request the stop's sweep answered", AnswerGate::Stopped, AnswerGate::Stopped},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConnectionTable table;
        Connection& connection = *addConnections(table, 1).front();
        table.setPhase(connection, ConnectionPhase::Serving, Clock::now());
        connection.answer.store(c.meanwhile);
        table.setPhase(connection, ConnectionPhase::Ready, Clock::now());
        table.setPhase(connection, ConnectionPhase::Serving, Clock::now());
        EXPECT_EQ(connection.answer.load(), c.handlerFinds);
    }
}

// Closes at the same moment each hand their connection over to drain: together they never pass the bound, and a
// connection retired at the cap, counted apart from it already, still drains at the bound.
TEST(ConnectionTableTest, ConcurrentHandOversToDrainStopAtTheBound) {
    constexpr std::size_t kFree = 8;  // places left under the bound before the closes come
    constexpr std::size_t kClosing = 64;
    ConnectionTable table;
    const std::vector<Connection*> connections = addConnections(table, cgictl::kMaxDraining - kFree + 1 + kClosing);
    std::size_t next = 0;
    for (; next < cgictl::kMaxDraining - kFree; ++next) {
        ASSERT_TRUE(table.handOverToDrain(*connections[next], Clock::now(), armNothing));
    }
    Connection& retired = *connections[next++];
    ASSERT_TRUE(table.retire(retired, Clock::now()));

    std::atomic<bool> go{false};
    std::atomic<std::size_t> drained{0};
    std::vector<std::thread> closes;
    for (std::size_t i = 0; i < kClosing; ++i) {
        Connection& connection = *connections[next + i];
        closes.emplace_back([&table, &connection, &go, &drained] {
            while (!go.load()) {
                std::this_thread::yield();
            }
            drained += table.handOverToDrain(connection, Clock::now(), armNothing) ? 1 : 0;
        });
    }
    go.store(true);
    for (std::thread& close : closes) {
        close.join();
    }
    EXPECT_EQ(drained.load(), kFree - 1);
    EXPECT_EQ(table.aside(), cgictl::kMaxDraining);

    EXPECT_TRUE(table.handOverToDrain(retired, Clock::now(), armNothing));
    EXPECT_EQ(table.aside(), cgictl::kMaxDraining);
    EXPECT_EQ(table.count(ConnectionPhase::Draining), cgictl::kMaxDraining);
}

}  // namespace
