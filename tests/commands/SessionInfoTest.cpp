// The command table, the default action and its variants, the user name and the product version.

#include "CommandsFixture.h"

#include "commands/CommandAddPolicy.h"
#include "commands/CommandChangePassword.h"
#include "commands/CommandDefaultActions.h"
#include "commands/CommandGetBrivaneVersion.h"
#include "commands/CommandGetProductVersion.h"
#include "commands/CommandGetUserName.h"
#include "commands/CommandKerberosLogin.h"
#include "commands/CommandLogin.h"
#include "commands/CommandLogout.h"
#include "frame/TextConversion.h"
#include "tests/support/TraceCapture.h"

#include <gtest/gtest.h>
#include <boost/thread/locks.hpp>

#include <future>
#include <typeindex>

namespace quillon_test {
namespace {

using cgictl::CGI;

// These tests send requests to the command layer and check three things: the exact answer text,
// the journal of calls that reached the scripted server, and the stored session. A test that needs
// a session starts with login(), whose result later requests pass as SID. The options are shared
// with the commands, so a test changes them before the run they are meant to affect. Answers are
// compared as whole strings wherever a missing cookie line or an extra byte matters.
const char kJsonHead[] = "Content-Type: application/json\r\n\r\n";

// Builds the complete expected answer, head included, so comparing with it for equality also
// proves that no Set-Cookie line was sent. The texts go in unescaped, so pass only ones without
// quotes or backslashes. For example, ("broken", 0, "broken action") gives
// {"action":"broken","error":{"id":0,"message":"broken action"}} behind the head.
std::string errorAnswer(const std::string& action, int id, const std::string& message) {
    return std::string(kJsonHead) + "{\"action\":\"" + action + "\",\"error\":{\"id\":" + std::to_string(id) +
           ",\"message\":\"" + message + "\"}}";
}

TEST_F(CommandsTest, EachActionGetsTheClassOfItsRow) {
    // The last three rows have no class of their own and fall to the default one. "getusername"
    // beside "getUserName" shows that the lookup distinguishes upper and lower case.
    const std::vector<std::pair<std::string, std::type_index>> rows = {
        {"userLogin", typeid(cgictl::CommandLogin)},
        {"kerberosLogin", typeid(cgictl::CommandKerberosLogin)},
        {"userLogout", typeid(cgictl::CommandLogout)},
        {"getProductVersion", typeid(cgictl::CommandGetProductVersion)},
        {"GetBrivaneVersion", typeid(cgictl::CommandGetBrivaneVersion)},
        {"getUserName", typeid(cgictl::CommandGetUserName)},
        {"addPolicy", typeid(cgictl::CommandAddPolicy)},
        {"changePassword", typeid(cgictl::CommandChangePassword)},
        {"getHosts", typeid(cgictl::CommandDefaultActions)},
        {"getGroups", typeid(cgictl::CommandDefaultActions)},
        {"getusername", typeid(cgictl::CommandDefaultActions)},
    };
    // Ids are expected to run 0, 1, 2 and so on in order of creation, so no other command may be
    // created before or between the rows.
    int previousId = -1;
    for (const auto& row : rows) {
        const auto command = make(makeRequest({{"action", row.first}}));
        // typeid applied to a reference to a polymorphic object yields the class of the object
        // itself, which is what each row names.
        const auto& made = *command;
        EXPECT_EQ(std::type_index(typeid(made)), row.second) << row.first;
        EXPECT_EQ(command->getName(), row.first);
        EXPECT_EQ(command->getId(), previousId + 1) << row.first;
        previousId = command->getId();
    }
}

TEST_F(CommandsTest, ProductVersionIsAnsweredWithoutASession) {
    EXPECT_EQ(run(makeRequest({{"action", "getProductVersion"}})),
              std::string(kJsonHead) + "{\"action\":\"getProductVersion\",\"data\":{\"version\":\"10.0.144\"}}");
    // An empty journal means the version was answered without any call to the server.
    EXPECT_TRUE(server.journal().empty());
}

TEST_F(CommandsTest, SessionActionsRunOnTheSessionsClientBehindTheCookieLine) {
    // This value comes back as DATA_PATH and INSTALL_PATH in the expected parameters below, so it
    // has to be set before the commands run.
    options.installPath = L"/opt/quillon";
    const std::string sid = login();
    const std::string reportPath = toUtf8(options.getSessionFolder()) + "/" + sid;
    struct Case {
        std::string action;
        std::map<std::string, std::string> expected;  // parameters the client must see
    };
    // The three actions take different routes: getHosts gets the common parameters, addPolicy gets
    // INSTALL_PATH as well, and GetBrivaneVersion gets the session's user name and id.
    const std::vector<Case> cases = {
        {"getHosts", {{"version", "10.0.144"}, {"RPT_PATH", reportPath}, {"DATA_PATH", "/opt/quillon"}}},
        {"addPolicy",
         {{"version", "10.0.144"},
          {"RPT_PATH", reportPath},
          {"DATA_PATH", "/opt/quillon"},
          {"INSTALL_PATH", "/opt/quillon"}}},
        {"GetBrivaneVersion",
         {{"version", "10.0.144"},
          {"RPT_PATH", reportPath},
          {"DATA_PATH", "/opt/quillon"},
          {"username", "admin"},
          {"USER_ID", "1"}}},
    };
    for (const Case& c : cases) {
        // The browser's own values of these parameters are replaced.
        CGI request = makeRequest({{"action", c.action},
                                   {"SID", sid},
                                   {"version", "1.0"},
                                   {"RPT_PATH", "/etc"},
                                   {"DATA_PATH", "/tmp"},
                                   {"INSTALL_PATH", "/"},
                                   {"username", "root"},
                                   {"USER_ID", "0"}});
        // Copied before the command is created, so that the comparison at the end of the pass
        // notices a change made either at creation or during the run.
        const CGI original = request;
        const auto command = creator->createCommand(c.action, request);
        (*command)();
        EXPECT_TRUE(
            isAnswerWithCookie(command->getResult(), "", sid, kJsonHead + ("{\"action\":\"" + c.action + "\"}")))
            << command->getResult();
        // The journal also holds the login, so only its last entry belongs to the command just
        // run.
        const ServerCall call = server.journal().back();
        EXPECT_EQ(call.action, c.action);
        for (const auto& expected : c.expected) {
            // The whole list of values is compared: a browser value left standing beside the right
            // one, such as "/etc" next to the report path, fails as well.
            EXPECT_EQ(call.request.params(expected.first), std::vector<std::string>{expected.second})
                << c.action << " " << expected.first;
        }
        EXPECT_EQ(request.paramMap, original.paramMap) << "the caller's request changed";
    }
}

// Policy and profile answers may hold passwords and certificates: the trace of the run hides them.
TEST_F(CommandsTest, PolicyProfileContentsAreNotTraced) {
    // The login comes before the capture starts, so its own trace lines are not among those
    // searched.
    const std::string sid = login();
    TraceCapture trace(cctrace::Level::Debug);
    // getHosts is the counterexample: its answer must appear in the trace, which proves that the
    // search text would match if a policy answer were written out.
    for (const std::string action : {"getPolicyData", "getPolicyProfile", "getPolicyProfileSettings", "getHosts"}) {
        CGI request = makeRequest({{"action", action}, {"SID", sid}});
        const auto command = creator->createCommand(action, request);
        (*command)();
        const std::string answer = kJsonHead + ("{\"action\":\"" + action + "\"}");
        EXPECT_NE(command->getResult().find(answer), std::string::npos) << command->getResult();
        EXPECT_EQ(trace.contains("Done; ss_out{" + answer + "}"), action == "getHosts") << action;
    }
    EXPECT_TRUE(trace.contains("Done; ss_out{<hidden>}"));
}

TEST_F(CommandsTest, UnusableSessionsAreRefusedBeforeTheClientRuns) {
    const std::string placeholder = storePlaceholder(cgictl::WAITING_TOKEN);
    // In order: no SID parameter at all, an empty one, one too short, two well-formed ones that no
    // session has, and a stored placeholder that is not logged in. boost::none leaves the
    // parameter unset, which differs from setting it to "".
    const std::vector<boost::optional<std::string>> sids = {boost::none,
                                                            std::string(""),
                                                            std::string("abc"),
                                                            std::string("0123456789ABCDEF0123456789ABCDEF"),
                                                            std::string("0123456789abcdef0123456789abcdef"),
                                                            placeholder};
    for (const std::string action : {"getHosts", "getUserName", "GetBrivaneVersion", "addPolicy"}) {
        for (const auto& sid : sids) {
            CGI request = makeRequest({{"action", action}});
            if (sid) {
                request.setParam("SID", *sid);
            }
            // Each of the 24 combinations gets the same id and text, so the answer does not reveal
            // why a session was refused.
            EXPECT_EQ(run(request), errorAnswer(action, 2, "SessionIdNotFoundError"))
                << action << " SID " << sid.value_or("(none)");
        }
    }
    EXPECT_TRUE(server.journal().empty());
}

TEST_F(CommandsTest, AClientErrorIsAnsweredWithoutCookieAndTheSessionGoesOn) {
    const std::string sid = login();
    // Changed after the login, so an expiry near 600 seconds can only come from the failed command
    // arming it again.
    options.sessionTimeout = 600;
    EXPECT_EQ(run(makeRequest({{"action", "broken"}, {"SID", sid}})), errorAnswer("broken", 0, "broken action"));
    ASSERT_TRUE(stored(sid));
    // Released and re-armed: the next command runs, and the expiry period started again.
    EXPECT_NEAR(secondsToExpiry(sid), 600, 5);
    EXPECT_NE(run(makeRequest({{"action", "getHosts"}, {"SID", sid}})).find("Set-Cookie: SID=" + sid),
              std::string::npos);
}

TEST_F(CommandsTest, AStoppedServerEndsTheSession) {
    // The console client's stopped-server error, and a component error whose code says so.
    const std::vector<std::pair<std::string, std::string>> cases = {{"stopped", "OstrelStoppedError"},
                                                                    {"serverGone", "InternalServerError"}};
    for (const auto& c : cases) {
        // Each case needs a fresh login because the one before has ended its session.
        const std::string sid = login();
        EXPECT_EQ(run(makeRequest({{"action", c.first}, {"SID", sid}})), errorAnswer(c.first, 1, c.second));
        EXPECT_FALSE(stored(sid)) << c.first;
        // The session's removal also logs its client out, which makes userLogout the last call the
        // server sees.
        EXPECT_EQ(server.actions().back(), "userLogout");
        EXPECT_EQ(run(makeRequest({{"action", "getHosts"}, {"SID", sid}})),
                  errorAnswer("getHosts", 2, "SessionIdNotFoundError"));
    }
}

TEST_F(CommandsTest, SessionCommandsRestartTheExpiryPeriod) {
    const std::string sid = login();
    EXPECT_NEAR(secondsToExpiry(sid), 86400, 5);
    for (const std::string action : {"getHosts", "getUserName", "GetBrivaneVersion"}) {
        // Gives 608, 611 and 617 seconds in turn. The expiry must follow the value in force when
        // the command runs, not the 86400 seconds that applied at login.
        options.sessionTimeout = 600 + static_cast<int>(action.size());
        run(makeRequest({{"action", action}, {"SID", sid}}));
        EXPECT_NEAR(secondsToExpiry(sid), options.sessionTimeout, 5) << action;
    }
}

TEST_F(CommandsTest, UserNameAnswer) {
    server.setAccount("o\"brien\\", "pw");
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"admin", "\"admin\""},
        // Escaped, so that a user name cannot break the JSON answer.
        {"o\"brien\\", R"("o\"brien\\")"},
    };
    for (const auto& c : cases) {
        const std::string sid = login(c.first, c.first == "admin" ? "secret" : "pw");
        const std::string answer = run(makeRequest({{"action", "getUserName"}, {"SID", sid}}));
        // Here the cookie line stands between Content-Type and the blank line, whereas the default
        // action puts it before the whole head.
        EXPECT_TRUE(isAnswerWithCookie(answer, "Content-Type: application/json\r\n", sid,
                                       "\r\n{\"action\":\"getUserName\", \"username\":" + c.second + "}"))
            << answer;
    }
}

TEST_F(CommandsTest, CommandsOfOneSessionRunOneAfterTheOther) {
    const std::string sid = login();
    const std::string other = login();
    // The hold must be in place before the first thread starts, or getHosts could finish without
    // ever blocking.
    server.holdAction("getHosts");
    auto hosts = std::async(std::launch::async, [&] {
        return run(makeRequest({{"action", "getHosts"}, {"SID", sid}}));
    });
    // Waits until getHosts is inside the server and so has the session. Starting getUserName
    // earlier could let it go first and finish.
    server.awaitHeld(1);
    auto userName = std::async(std::launch::async, [&] {
        return run(makeRequest({{"action", "getUserName"}, {"SID", sid}}));
    });
    auto productVersion = std::async(std::launch::async, [&] {
        return run(makeRequest({{"action", "getProductVersion"}}));
    });
    // Another session's command and a sessionless one are not held up.
    EXPECT_NE(run(makeRequest({{"action", "getGroups"}, {"SID", other}})).find("getGroups"), std::string::npos);
    EXPECT_EQ(productVersion.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // A wait that runs out is the expected result here: getUserName is still queued behind the
    // held command.
    EXPECT_EQ(userName.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    // Must come before the get() calls, which would otherwise wait forever. The checks above are
    // EXPECT, not ASSERT, because an early return would destroy std::async futures, and their
    // destructors wait for threads that are still held.
    server.release();
    EXPECT_NE(hosts.get().find("{\"action\":\"getHosts\"}"), std::string::npos);
    EXPECT_NE(userName.get().find("\"username\":\"admin\""), std::string::npos);
}

}  // namespace
}  // namespace quillon_test
