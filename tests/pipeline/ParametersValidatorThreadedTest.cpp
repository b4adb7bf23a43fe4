/*
 * Eight threads each validate a request of their own 200 times against the shared deny expression,
 * and one atomic counter takes every verdict that differs from the expected one.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "frame/Error.h"
#include "pipeline/CGI.h"
#include "pipeline/ParametersValidators.h"

namespace {

// Handler threads validate at the same time and share the one compiled deny expression.
TEST(ValidateConcurrently, SharedExpressionGivesEachThreadItsOwnVerdict) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 200;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &wrong] {
            // Odd threads send "%2e%2e", which is refused; even ones send "%2E" and their number,
            // which passes. So both outcomes occur side by side.
            const bool bad = t % 2 == 1;
            cgictl::CGI request;
            request.addParam("action", "getHosts");
            request.addParam("q", std::string(2000, 'a') + (bad ? "%2e%2e" : "%2E") + std::to_string(t));
            for (int round = 0; round < kRounds; ++round) {
                bool rejected = false;
                try {
                    cgictl::ParametersValidator().validate(request);
                } catch (const cgictl::Error::InvalidRequestError&) {
                    rejected = true;
                }
                if (rejected != bad) ++wrong;
            }
        });
    }
    // The threads refer to `wrong`, so they must all have ended before it is read.
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
