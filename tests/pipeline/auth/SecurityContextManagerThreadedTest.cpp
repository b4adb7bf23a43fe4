// Handler threads negotiating at the same time: each login runs as its own client, and no
// thread keeps a client's identity after its request.
#include "tests/support/AuthFixture.h"
#include "tests/support/FakeSecurityPackage.h"

#include "platform/sspi/ThreadIdentity.h"

#include <gtest/gtest.h>
#include <boost/make_shared.hpp>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using namespace quillon_test;

// Six threads with fifteen rounds each give 90 logins through one shared manager. Names such as
// "user2-4" are unique to a thread and round, so an identity taken from another thread would not
// match its login.
TEST(SecurityContextManagerThreaded, ConcurrentClientsEachLogInAsThemselves) {
    AuthFixture auth(boost::make_shared<FakeSecurityPackage>());
    const int threads = 6;
    const int perThread = 15;
    std::atomic<int> answered{0};
    std::atomic<int> leaked{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t]() {
            for (int i = 0; i < perThread; ++i) {
                const std::string user = "user" + std::to_string(t) + "-" + std::to_string(i);
                cgictl::CGI request;
                request.setParam("action", "getHosts");
                // Odd rounds need a second token first, so that continuations interleave too.
                std::string answer;
                // The same request object serves both legs, because the first call stores the
                // placeholder's SID in it and the second needs that SID to find its context.
                if (i % 2 == 1) {
                    request.setParam("HTTP_AUTHORIZATION", "Negotiate " + encoded("continue"));
                    if (auth.authenticate(request, answer) != 0) {
                        // A failed first leg is not reported here, but it leaves the answered
                        // count short of 90.
                        continue;
                    }
                }
                request.setParam("HTTP_AUTHORIZATION", "Negotiate " + encoded("name:" + user));
                if (auth.authenticate(request, answer) == 0) {
                    ++answered;
                }
                // Has to be asked on the worker itself, since the identity belongs to the thread.
                if (sspi::isThreadImpersonated()) {
                    ++leaked;
                }
            }
        });
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
    EXPECT_EQ(threads * perThread, answered.load());
    EXPECT_EQ(0, leaked.load());
    const auto logins = auth.logins->entries();
    ASSERT_EQ(static_cast<std::size_t>(threads * perThread), logins.size());
    for (const auto& login : logins) {
        const std::string user = login.request.param("username");
        // The continued context completes as "second" in the scripted package.
        EXPECT_EQ(user, std::string(login.identity.begin(), login.identity.end()));
    }
}

TEST(ThreadIdentity, EachThreadActsAsItsOwnClient) {
    const std::wstring self = sspi::GetUserNameW();
    sspi::impersonateUser(L"alice");
    std::wstring seenByOther;
    // Starts as true, so that the check fails if the thread never writes it.
    bool otherImpersonated = true;
    std::thread other([&]() {
        otherImpersonated = sspi::isThreadImpersonated();
        seenByOther = sspi::GetUserNameW();
    });
    // The join makes the other thread's plain variables readable here without further locking.
    other.join();
    EXPECT_FALSE(otherImpersonated);
    EXPECT_EQ(self, seenByOther);
    EXPECT_EQ(L"alice", sspi::GetUserNameW());
    { sspi::ThreadIdentityScope scope; }
    // The scope above was entered with an identity already set; by its end the thread is itself
    // again.
    EXPECT_FALSE(sspi::isThreadImpersonated());
    EXPECT_EQ(self, sspi::GetUserNameW());
    EXPECT_FALSE(self.empty());
}
