// The session commands over the real console client and the embedded administration server,
// without HTTP in between: the road the end-to-end suite takes, here also under the sanitizers.

#include "commands/SessionCommands.h"
#include "console/BVClient.h"
#include "frame/Error.h"
#include "frame/TextConversion.h"
#include "orvoaut/server/Registration.h"
#include "orvoaut/testing/ServerControl.h"
#include "pipeline/CommandCreator.h"
#include "pipeline/CommandManager.h"
#include "platform/com/ClassRegistry.h"
#include "tests/support/Requests.h"
#include "tests/support/ServiceThread.h"
#include "tests/support/SessionOptions.h"
#include "tests/support/StandInSetUp.h"
#include "tests/support/TempDirectory.h"

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/make_shared.hpp>
#include <boost/thread/locks.hpp>

#include <chrono>
#include <initializer_list>
#include <sstream>
#include <string>
#include <utility>

namespace {

// Wires up the console client pool, the session commands, the command creator and the command
// manager around one session storage. Tests reach a command in two ways: run makes and calls it
// directly, while ask goes through the manager as a browser's request does. Storage is shared with
// the timer thread, so tests that look into it while a session lives take storageLock first.
class RealRoad : public ::testing::Test {
protected:
    RealRoad() {
        // Expiry logs sessions out on the timer thread.
        boost::asio::post(timerService, [] { CoInitializeEx(nullptr, COINIT_MULTITHREADED); });
        options.applicationFolder = toWide(folder.path().string());
        pool = cgictl::createQLClientPool<cgictl::IConsoleClient>(0, 2, [] { return boost::make_shared<BVClient>(); });
        cgictl::CommandTable table;
        cgictl::addSessionCommands(table);
        // The creator is handed the addresses of options, storage and storageLock. These members
        // are declared before it, so they are destroyed after it; keep that order when adding
        // members.
        creator = boost::make_shared<cgictl::CommandCreator>(pool, &options, &storage, &storageLock,
                                                             boost::shared_ptr<cgictl::PackageManager>(), timerService,
                                                             std::move(table));
        // The callback tells the manager whether a SID belongs to a logged-in session; an unknown
        // SID gives false. It takes the storage lock itself, so a thread that already holds the
        // lock exclusively must not call into it.
        manager = boost::make_shared<cgictl::AsyncPoolCommandManager>(
            creator, nullptr, 1, 50, false, std::chrono::hours(1), [this](const std::string& sid) {
                boost::shared_lock<cgictl::SessionStorageLock> lock(storageLock);
                const auto found = storage.find(sid);
                return found != storage.end() && found->second->isAuthenticated();
            });
    }

    // Teardown runs from the sessions outwards: the storage is emptied first, then the manager,
    // the creator and the pool are released, and the timer thread is finished last. The exclusive
    // lock is needed because expiry may still be touching the storage on that thread.
    ~RealRoad() override {
        {
            boost::unique_lock<cgictl::SessionStorageLock> lock(storageLock);
            storage.clear();
        }
        manager.reset();
        creator.reset();
        pool.reset();
        // CoUninitialize has to run on the thread that called CoInitializeEx, so it is posted to
        // the timer service, and before finish is called, rather than called here.
        boost::asio::post(timerService, [] { CoUninitialize(); });
        timerThread.finish();
    }

    // Bypasses the manager: the action parameter picks the command, which is then called on the
    // test's own thread, so the returned object already carries its result, SID and failure flag.
    // A request without an action is passed on as an empty action name.
    boost::shared_ptr<cgictl::CommandInThread> run(std::initializer_list<std::pair<std::string, std::string>> params) {
        cgictl::CGI request = quillon_test::makeRequest(params);
        const auto command = creator->createCommand(request.paramOr("action", ""), request);
        (*command)();
        return command;
    }

    // The command manager's answer to a browser's request.
    std::string ask(std::initializer_list<std::pair<std::string, std::string>> params) {
        cgictl::CGI request = quillon_test::makeRequest(params);
        // Empties the stream first, so that served holds the output of the latest request alone.
        served.str("");
        return manager->howAreYouCommand(request, served);
    }

    // Uses EXPECT because ASSERT cannot be used in a function that returns a value. After a failed
    // login the test therefore goes on with whatever SID the command holds.
    std::string login() {
        const auto command = run({{"action", "userLogin"}, {"username", "admin"}, {"password", "road-pw"}});
        EXPECT_FALSE(command->isFailed()) << command->getResult();
        return command->getSID();
    }

    // Takes the lock itself; tests close their own lock scope before calling it.
    bool stored(const std::string& sid) {
        boost::shared_lock<cgictl::SessionStorageLock> lock(storageLock);
        return storage.count(sid) != 0;
    }

    quillon_test::StandInSetUp standIn{L"road-pw"};
    quillon_test::TempDirectory folder;
    quillon_test::SessionOptions options;
    cgictl::SessionStorage storage;
    cgictl::SessionStorageLock storageLock;
    boost::asio::io_context timerService;
    // Has to follow timerService, which it is given at construction.
    quillon_test::ServiceThread timerThread{timerService};
    boost::shared_ptr<cgictl::ConsoleClientPool> pool;
    boost::shared_ptr<cgictl::CommandCreator> creator;
    boost::shared_ptr<cgictl::AsyncPoolCommandManager> manager;
    std::ostringstream served;  // what serving commands wrote
};

const std::string kJsonHead = "Content-Type: application/json\r\n\r\n";

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Follows one session from login to logout, so each step relies on the SID that the first one
// produced.
TEST_F(RealRoad, LoginListsNamesVersionAndLogout) {
    const auto login = run({{"action", "userLogin"}, {"username", "admin"}, {"password", "road-pw"}});
    ASSERT_FALSE(login->isFailed()) << login->getResult();
    const std::string sid = login->getSID();
    // rfind with position 0 can match only at the start of the text, so a result of 0 means
    // "begins with". The expiry date itself is left open because the expected text stops at
    // "expires=".
    EXPECT_EQ(login->getResult().rfind("Set-Cookie: SID=" + sid + "; expires=", 0), 0u) << login->getResult();
    EXPECT_TRUE(contains(login->getResult(), "\"USER_ID\" : \"1\"")) << login->getResult();
    {
        // The block releases the lock before the next command runs, since the commands are given
        // the same lock.
        boost::shared_lock<cgictl::SessionStorageLock> lock(storageLock);
        ASSERT_EQ(storage.count(sid), 1u);
        // operator[] would insert an entry for a missing SID, which must not happen under a shared
        // lock; the ASSERT above rules that out.
        EXPECT_EQ(storage[sid]->userId, 1);
        EXPECT_EQ(storage[sid]->vServerId, -1);  // the main server's own id
    }

    const std::string groups = run({{"action", "getGroups"}, {"SID", sid}})->getResult();
    EXPECT_EQ(groups.rfind("Set-Cookie: SID=" + sid, 0), 0u) << groups;
    EXPECT_TRUE(contains(groups, "\"name\" : \"Managed computers\"")) << groups;
    const std::string hosts =
        run({{"action", "getHosts"}, {"SID", sid}, {"id", "-1"}, {"sortBy", "TQHST_WKS_HOSTNAME"}, {"sortOrder", "0"}})
            ->getResult();
    // On failure only the first 300 characters of the list are printed.
    EXPECT_TRUE(contains(hosts, "\"items\" : [")) << hosts.substr(0, 300);
    const std::string version = run({{"action", "GetBrivaneVersion"}, {"SID", sid}})->getResult();
    EXPECT_TRUE(contains(version, "\"username\" : \"admin\"")) << version;
    EXPECT_TRUE(contains(version, "\"USER_ID\" : \"1\"")) << version;
    // This answer is compact JSON, without the spaces around the colon that the version answer
    // has; the text matches depend on such spacing.
    EXPECT_TRUE(contains(run({{"action", "getUserName"}, {"SID", sid}})->getResult(), "\"username\":\"admin\""));

    // The whole answer is compared, which also shows that a logout sends no cookie line.
    EXPECT_EQ(run({{"action", "userLogout"}, {"SID", sid}})->getResult(),
              "Content-Type: application/json\r\n\r\n{\"action\":\"userLogout\"}");
    EXPECT_FALSE(stored(sid));
    // Logging out must also give the session's console client back to the pool.
    EXPECT_EQ(pool->objectsInUse(), 0);
}

TEST_F(RealRoad, BareTextAnswersGoToTheBrowserWithAWholeHead) {
    const std::string sid = login();
    // Each row carries one extra parameter so that the loop can build all requests alike. The
    // expected -1 is the virtual server id of a login that names no virtual server.
    const struct {
        const char* action;
        const char* param;
        const char* value;
        std::string answer;
    } cases[] = {
        {"getVirtualServerID", "x", "1", "Content-Type: text/plain\r\n\r\n-1"},
        {"createPublishedPackageName", "TQPKG_EXECID", "201",
         "Content-Type: text/plain; charset=utf-8\r\n\r\n201.1775831400.Corvane Endpoint Security_11.0.1.90"},
    };
    for (const auto& c : cases) {
        const auto command = run({{"action", c.action}, {"SID", sid}, {c.param, c.value}});
        ASSERT_FALSE(command->isFailed()) << c.action << ": " << command->getResult();
        const std::string result = command->getResult();
        ASSERT_EQ(result.rfind("Set-Cookie: SID=" + sid, 0), 0u) << result;
        // Drops the cookie line and compares all the rest: from "Set-Cookie:
        // SID=...\r\nContent-Type: text/plain\r\n\r\n-1" it keeps the text from "Content-Type" on.
        // A missing or doubled head would therefore show.
        EXPECT_EQ(result.substr(result.find("\r\n") + 2), c.answer) << c.action;
    }
}

// The login differs from the plain one by vServerName alone, and the session then holds id 2
// instead of -1.
TEST_F(RealRoad, ALoginToAVirtualServerKeepsItsId) {
    const auto login =
        run({{"action", "userLogin"}, {"username", "admin"}, {"password", "road-pw"}, {"vServerName", "Lab"}});
    ASSERT_FALSE(login->isFailed()) << login->getResult();
    // Held to the end of the test, which is possible because no further command runs. The lock is
    // gone before the fixture's destructor asks for the exclusive one.
    boost::shared_lock<cgictl::SessionStorageLock> lock(storageLock);
    EXPECT_EQ(storage.at(login->getSID())->vServerId, 2);
    EXPECT_EQ(storage.at(login->getSID())->vServerName, "Lab");
}

TEST_F(RealRoad, AWrongPasswordIsRefusedWithoutASession) {
    const auto login = run({{"action", "userLogin"}, {"username", "admin"}, {"password", "wrong"}});
    // A full comparison: the refusal carries error id 3 and no cookie line, so the browser is
    // given no SID.
    EXPECT_EQ(login->getResult(),
              "Content-Type: application/json\r\n\r\n"
              "{\"action\":\"userLogin\",\"error\":{\"id\":3,\"message\":\"AuthenticationError\"}}");
    EXPECT_TRUE(storage.empty());
    // The client used for the failed attempt must not stay taken.
    EXPECT_EQ(pool->objectsInUse(), 0);
}

TEST_F(RealRoad, AServerThatStopsAnsweringEndsTheSession) {
    for (const std::string action : {"getGroups", "GetBrivaneVersion"}) {
        // The previous turn left the server silent, and the login below needs its answer. Each
        // turn also needs a login of its own, because the failing command ends the session.
        orvoaut::setServerAnswering(true);
        const std::string sid =
            run({{"action", "userLogin"}, {"username", "admin"}, {"password", "road-pw"}})->getSID();
        ASSERT_TRUE(stored(sid));
        orvoaut::setServerAnswering(false);
        const std::string answer = run({{"action", action}, {"SID", sid}})->getResult();
        // The comma after the 1 keeps an id such as 10 from matching; the message text is left
        // open.
        EXPECT_TRUE(contains(answer, "{\"action\":\"" + action + "\",\"error\":{\"id\":1,")) << answer;
        EXPECT_FALSE(stored(sid)) << action;
    }
    EXPECT_EQ(pool->objectsInUse(), 0);
}

TEST_F(RealRoad, TheShippedSampleDataAnswersTheServersOwnHost) {
    const std::string sid = login();
    const std::string info = run({{"action", "GetBrivaneInfo"}, {"SID", sid}})->getResult();
    // The match includes the line break and the eight spaces of indentation, so it also pins this
    // field as the first one inside "data".
    EXPECT_TRUE(contains(info, "\"data\" : {\n        \"TQHST_WKS_CONNECT_IP_LONG\"")) << info;
    EXPECT_TRUE(contains(info, "\"TQHST_WKS_HOSTNAME\" : \"adm-main.corvane.test\"")) << info;
    EXPECT_TRUE(contains(info, "\"TQHST_WKS_GROUPNAME\" : \"Managed computers\"")) << info;
}

// The QR download takes no session: it logs in as the self-service portal's account, and without that
// account's password option it answers the option's error and serves nothing, cookie or not.
TEST_F(RealRoad, TheQrDownloadNeedsThePortalAccountNotASession) {
    const std::string optionError =
        kJsonHead +
        "{\"action\":\"getPackageDataQRMDM\",\"error\":{\"id\":0,\"message\":\"SSPUserData - option is not set\"}}";
    // First without a SID, then with a live one. Both answers must equal the same text, so the
    // live session adds no cookie line to the second.
    EXPECT_EQ(ask({{"action", "getPackageDataQRMDM"}, {"packageID", "1"}}), optionError);
    const std::string sid = login();
    EXPECT_EQ(ask({{"action", "getPackageDataQRMDM"}, {"SID", sid}, {"packageID", "1"}}), optionError);
    // Covers the second request, as ask empties the stream each time.
    EXPECT_EQ(served.str(), "");
    EXPECT_TRUE(stored(sid));
}

// Sends a Kerberos login that names an existing session, once with an empty action_id and once
// with "0". Both must be refused by an exception out of the manager, with nothing held there
// afterwards and the session still usable.
TEST_F(RealRoad, ABrowsersKerberosLoginLeavesTheNamedSessionAlone) {
    const std::string sid = login();
    for (const char* actionId : {"", "0"}) {
        EXPECT_THROW(ask({{"action", "kerberosLogin"},
                          {"SID", sid},
                          {"action_id", actionId},
                          {"username", "admin"},
                          {"password", "x"},
                          {"isNegotiate", "true"}}),
                     cgictl::Error::InvalidRequestError);
    }
    EXPECT_EQ(manager->heldCount(), 0u);
    {
        boost::shared_lock<cgictl::SessionStorageLock> lock(storageLock);
        ASSERT_EQ(storage.size(), 1u);
        EXPECT_EQ(storage.count(sid), 1u);
    }
    EXPECT_TRUE(contains(run({{"action", "getUserName"}, {"SID", sid}})->getResult(), "\"username\":\"admin\""));
    // The one client in use belongs to the session that is still logged in; after a logout the
    // count is 0.
    EXPECT_EQ(pool->objectsInUse(), 1);
}

}  // namespace
