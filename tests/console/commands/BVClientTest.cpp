/*
 * Checks which error BVClient lets out when a command fails, and what state the client is in
 * afterwards. The outcome depends on the server: while it is alive the command's own error passes
 * through, and once it is gone the same failing request becomes OstrelStoppedError. Refused logins
 * and old servers have error types of their own. The server's condition is set through the orvoaut
 * helpers before the run that should meet it, and a test that needs an unconnected client replaces
 * the fixture's one.
 */
#include "tests/console/commands/ConsoleFixture.h"

#include "frame/Error.h"
#include "orvoaut/testing/ServerControl.h"
#include "orvoaut/testing/TestSupport.h"
#include "platform/com/ComError.h"

#include <boost/exception/get_error_info.hpp>

namespace console_test {
namespace {

using cgictl::Error::errinfo_errorId;

// get_error_info returns null when the exception carries no such value. The -1 stands for that
// case and differs from the ids expected in these tests: 0, 1, 3 and 10.
int idOf(const boost::exception& e) {
    const int32_t* id = boost::get_error_info<errinfo_errorId>(e);
    return id ? *id : -1;
}

// A host list without its required "sortBy": the command fails before it asks the server.
const Params kBrokenHostList = {{"action", "getHosts"}, {"id", "-2"}, {"sortOrder", "0"}};

// Calls executeCommand directly so that the stream can be examined after the exception: a failed
// command must leave it empty, without even the head of an answer.
TEST_F(ConsoleTest, FailureOnALiveServerAnswersTheCommandsOwnError) {
    login();
    std::ostringstream out;
    cgictl::CGI r = request(kBrokenHostList);
    try {
        client->executeCommand(r, out);
        FAIL() << "nothing raised";
    } catch (const cgictl::Error::InvalidRequestError& e) {
        EXPECT_EQ(*boost::get_error_info<cgictl::Error::errinfo_message>(e), "No CGI param sortBy found");
    }
    EXPECT_EQ(out.str(), "");
}

TEST_F(ConsoleTest, FailureOfAGatewayCreationOnALiveServerKeepsItsDetails) {
    login();
    // Set after the login, so that only the host list meets the failure. The request below is
    // complete, sortBy included, because otherwise the parameter check would fail before any
    // creation.
    orvoaut::failCreation(L"orvoaut.OrvoHosts", E_OUTOFMEMORY, L"no memory for hosts");
    try {
        run({{"action", "getHosts"}, {"id", "-1"}, {"sortOrder", "0"}, {"sortBy", "TQHST_WKS_DN"}});
        FAIL() << "nothing raised";
    } catch (const cgictl::Error::InternalServerError& e) {
        EXPECT_EQ(idOf(e), 0);
        EXPECT_EQ(*boost::get_error_info<cgictl::Error::errinfo_ComExpression>(e),
                  "oHosts.CreateInstance(\"orvoaut.OrvoHosts\")");
    }
}

TEST_F(ConsoleTest, FailureWhenTheServerIsGoneIsAStoppedServer) {
    // Never connected (isAlive raises), disconnected (isAlive false), no longer answering (isAlive raises).
    const std::function<void(ConsoleTest&)> states[] = {
        [](ConsoleTest&) {},
        [](ConsoleTest& t) {
            t.login();
            t.run({{"action", "userLogout"}});
        },
        [](ConsoleTest& t) {
            t.login();
            orvoaut::setServerAnswering(false);
        },
    };
    // The request is the same broken one that gives InvalidRequestError on a live server, so the
    // server's state alone accounts for the different error.
    for (const auto& bringAbout : states) {
        client = std::make_unique<BVClient>();
        // This switch belongs to the test server, not to the client, so replacing the client would
        // not undo it. It must be on before a state logs in.
        orvoaut::setServerAnswering(true);
        bringAbout(*this);
        try {
            run(kBrokenHostList);
            ADD_FAILURE() << "nothing raised";
        } catch (const cgictl::Error::OstrelStoppedError& e) {
            EXPECT_EQ(idOf(e), 1);
        }
    }
}

TEST_F(ConsoleTest, RefusedLoginIsAnAuthenticationError) {
    cgictl::CGI r = request({{"action", "userLogin"},
                             {"ServerAddress", "adm-main.corvane.test"},
                             {"ServerPort", "13291"},
                             {"username", "admin"},
                             {"password", "wrong"}});
    try {
        run(r);
        FAIL() << "nothing raised";
    } catch (const cgictl::Error::AuthenticationError& e) {
        EXPECT_EQ(idOf(e), 3);
    }
    // The request is kept in a variable to show that a refused login writes no USER_ID into it; a
    // successful login does.
    EXPECT_EQ(r.paramOr("USER_ID", "absent"), "absent");
}

TEST_F(ConsoleTest, OldServerIsAVersionErrorNotAnAuthenticationError) {
    // 0xA1000 - 1 is 659455, while the sample server normally reports 659968 and is accepted.
    orvoaut::setServerVersion(0xA1000 - 1);
    try {
        login();
        FAIL() << "nothing raised";
    } catch (const cgictl::Error::BVVersionError& e) {
        EXPECT_EQ(idOf(e), 10);
        // Handlers for AuthenticationError must not catch a version error, so the two types may
        // not be related by inheritance.
        EXPECT_EQ(dynamic_cast<const cgictl::Error::AuthenticationError*>(&e), nullptr);
    }
}

TEST_F(ConsoleTest, MappedErrorsAreRaisedByTheClientsRun) {
    // A stopped server, a refused login and an old server: each error is made where the client runs.
    const std::function<void(ConsoleTest&)> failures[] = {
        [](ConsoleTest& t) { t.run(kBrokenHostList); },
        [](ConsoleTest& t) {
            t.run({{"action", "userLogin"},
                   {"ServerAddress", "adm-main.corvane.test"},
                   {"ServerPort", "13291"},
                   {"username", "admin"},
                   {"password", "wrong"}});
        },
        [](ConsoleTest& t) {
            orvoaut::setServerVersion(0xA1000 - 1);
            t.login();
        },
    };
    for (const auto& fail : failures) {
        client = std::make_unique<BVClient>();
        try {
            fail(*this);
            ADD_FAILURE() << "nothing raised";
        } catch (const cgictl::Error::BaseCGIError& e) {
            // Boost attaches the function and file of the throw site to the exception. Finding
            // executeCommand in BVClient.cpp there proves that the error was raised by the client
            // and not passed on from deeper code.
            const char* const* function = boost::get_error_info<boost::throw_function>(e);
            const char* const* file = boost::get_error_info<boost::throw_file>(e);
            ASSERT_NE(function, nullptr);
            ASSERT_NE(file, nullptr);
            EXPECT_NE(std::string(*function).find("BVClient::executeCommand"), std::string::npos) << *function;
            EXPECT_NE(std::string(*file).find("BVClient.cpp"), std::string::npos) << *file;
        }
    }
}

// Unlike the broken host list on an unconnected client, logout raises nothing here and answers
// with an empty array.
TEST_F(ConsoleTest, LogoutOfANeverConnectedClientStillAnswers) {
    EXPECT_EQ(run({{"action", "userLogout"}}), kJsonHead +
                                                   "{\n"
                                                   "    \"action\" : \"userLogout\",\n"
                                                   "    \"data\" : [\n"
                                                   "    ]\n"
                                                   "}");
}

// The client must let go of its command after success, after a failure and after an unknown
// action. Here the request is destroyed right after the first run, so a command still held would
// refer to a dead request.
TEST_F(ConsoleTest, CommandIsReleasedWhenTheRunEnds) {
    EXPECT_FALSE(client->holdsCommand());
    {
        auto r = std::make_unique<cgictl::CGI>(request({{"action", "checkUpdateAgent"}}));
        run(*r);
    }
    EXPECT_FALSE(client->holdsCommand());
    EXPECT_THROW(run(kBrokenHostList), cgictl::Error::OstrelStoppedError);
    EXPECT_FALSE(client->holdsCommand());
    // An unknown action keeps its plain std::runtime_error even without a connection; it is not
    // turned into a stopped server.
    EXPECT_THROW(run({{"action", "nothing"}}), std::runtime_error);
    EXPECT_FALSE(client->holdsCommand());
}

// One login serves both runs, and the second answer takes its username from its own request, so
// nothing of the first request lingers.
TEST_F(ConsoleTest, OneClientRunsActionsOneAfterAnother) {
    login();
    const std::string first = run({{"action", "GetBrivaneVersion"}});
    const std::string second = run({{"action", "GetBrivaneVersion"}, {"username", "admin"}});
    EXPECT_NE(first.find("\"username\" : \"unknown username\""), std::string::npos);
    EXPECT_NE(second.find("\"username\" : \"admin\""), std::string::npos);
}

TEST(ConsoleClientLife, MadeAndDestroyedWithoutAServer) {
    ComThread com;
    orvoaut::resetTestSupport();
    // Recording starts before the client exists and the client's block ends before the journal is
    // read, so construction and destruction are both covered.
    orvoaut::enableJournal(true);
    { BVClient client; }
    // The destructor's disconnection fails quietly on the missing proxy; nothing reached a server.
    for (const auto& entry : orvoaut::journal()) EXPECT_TRUE(entry.server.empty()) << entry.method;
    orvoaut::resetTestSupport();
}

}  // namespace
}  // namespace console_test
