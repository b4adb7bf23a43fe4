/*
 * Runs four console sessions in parallel against one sample server, each thread with its own COM
 * setup and login, and requires the same host page from all of them.
 */
#include "tests/console/commands/ConsoleFixture.h"

#include <thread>
#include <vector>

namespace console_test {
namespace {

// Clients share nothing: sessions on several threads list the same hosts at once.
TEST(ConsoleClientThreads, ClientsOfSeveralSessionsRunTogether) {
    ComThread com;
    SampleServer server;
    const Params hosts = {
        {"action", "getHosts"}, {"id", "-2"}, {"page", "2"}, {"sortOrder", "1"}, {"sortBy", "TQHST_WKS_DN"}};
    constexpr int kThreads = 4;
    std::vector<std::string> answers(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        // The index is captured by value because the loop changes it. Each thread writes only its
        // own element of the presized vector, so no lock is needed.
        threads.emplace_back([&, i] {
            ComThread threadCom;
            ConsoleSession session;
            session.login(i % 2 ? "admin" : "operator");
            for (int round = 0; round < 5; ++round) answers[i] = session.run(hosts);
            session.run({{"action", "userLogout"}});
        });
    }
    for (auto& t : threads) t.join();
    for (const std::string& answer : answers) {
        EXPECT_EQ(answer, answers.front());
        EXPECT_NE(answer.find("\"itemStart\" : \"20\""), std::string::npos);
    }
}

}  // namespace
}  // namespace console_test
