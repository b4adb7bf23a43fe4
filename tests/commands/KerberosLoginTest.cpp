// The Kerberos login as the Negotiate authentication runs it.

#include "CommandsFixture.h"

#include "platform/sspi/ThreadIdentity.h"

#include <gtest/gtest.h>
#include <boost/filesystem/operations.hpp>

#include <algorithm>
#include <functional>

namespace quillon_test {
namespace {

using cgictl::CGI;

// The request the Negotiate authentication builds.
CGI kerberosRequest(const std::string& sid, const std::string& user = "admin") {
    return makeRequest({{"action", "userLogin"},
                        {"username", user},
                        {"password", "typed by nobody"},
                        {"SID", sid},
                        {"vServerName", ""},
                        {"cb", "0"},
                        {"HTTP_USER_AGENT", "0"},
                        {"IS_EXECUTABLE", "1"},
                        {"isNegotiate", "true"}});
}

TEST_F(CommandsTest, AKerberosLoginReplacesThePlaceholderAndAnswersTheBareSid) {
    const std::string placeholder = storePlaceholder(cgictl::WAITING_SECOND_TOKEN);
    server.setVirtualServerIdAnswer("5");
    sspi::impersonateUser(L"admin");
    CGI request = kerberosRequest(placeholder);
    const auto command = creator->createCommand("kerberosLogin", request);
    (*command)();

    const std::string sid = command->getResult();
    ASSERT_TRUE(cgictl::isWellFormedSid(sid)) << sid;
    EXPECT_EQ(command->getSID(), placeholder);  // the request copy keeps its SID
    EXPECT_FALSE(stored(placeholder));
    const auto session = record(sid);
    ASSERT_TRUE(session);
    EXPECT_EQ(session->status, cgictl::AUTH_COMPLETED_KERBEROS);
    EXPECT_EQ(session->username, "admin");
    EXPECT_EQ(session->password, "mock_cred");
    EXPECT_EQ(session->userId, 1);
    EXPECT_EQ(session->vServerId, 5);  // the package requests of the session see its own server
    EXPECT_TRUE(boost::filesystem::is_directory(sessionFolder(sid)));
    EXPECT_NEAR(secondsToExpiry(sid), options.sessionTimeout, 5);
    // The connection used the thread's identity, which stays in force.
    EXPECT_TRUE(sspi::isThreadImpersonated());
    sspi::revertToSelf();
    ASSERT_EQ(server.actions(), (std::vector<std::string>{"userLogin", "getVirtualServerID"}));
    const CGI seen = server.journal().front().request;
    EXPECT_EQ(seen.param("isNegotiate"), "true");
    EXPECT_EQ(seen.param("ServerAddress"), "127.0.0.1");
    EXPECT_EQ(seen.param("ThroughGw"), "false");
    // The session serves the session commands.
    EXPECT_NE(run(makeRequest({{"action", "getUserName"}, {"SID", sid}})).find("\"username\":\"admin\""),
              std::string::npos);
}

TEST_F(CommandsTest, EachKerberosLoginMakesANewSession) {
    const std::string live = login();
    const int liveClient = clientOf(*record(live)).serial();
    ASSERT_TRUE(boost::filesystem::is_directory(sessionFolder(live)));
    CGI request = kerberosRequest(live);
    const auto first = creator->createCommand("kerberosLogin", request);
    (*first)();
    // A live session under the request's SID is ended as its expiry ends one, not renewed: its client
    // is logged out before it goes back to the pool, and its folder is gone.
    EXPECT_FALSE(stored(live));
    const auto calls = server.journal();
    EXPECT_TRUE(std::any_of(calls.begin(), calls.end(), [&](const ServerCall& call) {
        return call.client == liveClient && call.action == "userLogout" && call.request.paramOr("SID", "") == live;
    }));
    EXPECT_FALSE(boost::filesystem::exists(sessionFolder(live)));
    CGI again = kerberosRequest("0");
    const auto second = creator->createCommand("kerberosLogin", again);
    (*second)();
    EXPECT_NE(first->getResult(), second->getResult());
    EXPECT_TRUE(stored(first->getResult()));
    EXPECT_TRUE(stored(second->getResult()));
}

TEST_F(CommandsTest, AFailedKerberosLoginStoresNothing) {
    struct Case {
        std::string name;
        std::function<void(CGI&)> arrange;
        bool loggedOutAgain;
    };
    const std::vector<Case> cases = {
        {"unknown account", [](CGI& r) { r.setParam("username", "mallory"); }, false},
        {"no user name", [](CGI& r) { r.paramMap.erase("username"); }, false},
        {"no user id", [this](CGI&) { server.setUserIdText(boost::none); }, true},
    };
    for (const Case& c : cases) {
        server.reset();
        storage.clear();
        const std::string placeholder = storePlaceholder(cgictl::NO_NEGOTIATE_SUPPORT);
        CGI request = kerberosRequest(placeholder);
        c.arrange(request);
        const auto command = creator->createCommand("kerberosLogin", request);
        (*command)();
        EXPECT_TRUE(command->isFailed()) << c.name;
        // The placeholder stays, so the front does not negotiate again on the next request.
        EXPECT_EQ(storage.size(), 1u) << c.name;
        EXPECT_TRUE(stored(placeholder)) << c.name;
        EXPECT_EQ(server.loggedInClients(), 0) << c.name;
        EXPECT_EQ(pool->objectsInUse(), 0) << c.name;
        const std::vector<std::string> actions = server.actions();
        EXPECT_EQ(!actions.empty() && actions.back() == "userLogout", c.loggedOutAgain) << c.name;
    }
}

}  // namespace
}  // namespace quillon_test
