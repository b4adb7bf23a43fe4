// The package requests over the real console client, the package manager and the embedded administration
// server: publishing, listing, downloading and dropping as a session does it.

#include "commands/CommandPackageRequests.h"
#include "commands/SessionCommands.h"
#include "console/BVClient.h"
#include "frame/LocalTime.h"
#include "frame/TextConversion.h"
#include "orvoaut/testing/ServerControl.h"
#include "packages/PackageManager.h"
#include "pipeline/CommandCreator.h"
#include "pipeline/ResultBudget.h"
#include "pipeline/SessionLookup.h"
#include "platform/com/ClassRegistry.h"
#include "platform/sspi/ThreadIdentity.h"
#include "tests/support/Requests.h"
#include "tests/support/ServiceThread.h"
#include "tests/support/SessionOptions.h"
#include "tests/support/StandInSetUp.h"
#include "tests/support/TempDirectory.h"
#include "tests/support/WatchedOutput.h"

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/make_shared.hpp>
#include <boost/thread/locks.hpp>

#include <rapidjson/document.h>
#include <filesystem>
#include <functional>
#include <future>
#include <set>
#include <sstream>
#include <streambuf>
#include <thread>

namespace {

typedef std::initializer_list<std::pair<std::string, std::string>> Params;

using quillon_test::WatchedOutput;

class PackageRequests : public ::testing::Test {
protected:
    PackageRequests() {
        // As the program does before its first thread: the publishing threads format dates at once.
        readLocalZoneOnce();
        boost::asio::post(timerService, [] { CoInitializeEx(nullptr, COINIT_MULTITHREADED); });
        options.applicationFolder = toWide(folder.path().string());
        std::filesystem::create_directories(folder.path() / "PublishedPackage");
        pool = cgictl::createQLClientPool<cgictl::IConsoleClient>(0, 2, [] { return boost::make_shared<BVClient>(); });
        packages = boost::make_shared<cgictl::PackageManager>(2);
        cgictl::CommandTable table;
        cgictl::addSessionCommands(table);
        creator = boost::make_shared<cgictl::CommandCreator>(pool, &options, &storage, &storageLock, packages,
                                                             timerService, std::move(table));
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    }

    ~PackageRequests() override {
        {
            boost::unique_lock<cgictl::SessionStorageLock> lock(storageLock);
            storage.clear();
        }
        creator.reset();
        packages.reset();
        pool.reset();
        boost::asio::post(timerService, [] { CoUninitialize(); });
        timerThread.finish();
        CoUninitialize();
    }

    std::string run(cgictl::CGI request, std::ostream& out) {
        const auto command = creator->getCommandFunctor(request.paramOr("action", ""), request, out);
        (*command)();
        return command->getResult();
    }
    std::string run(Params params) {
        std::ostringstream ignored;
        return run(quillon_test::makeRequest(params), ignored);
    }

    // A password login on the virtual server `vServerName` ("": the main server); `sid` is the new session.
    void login(const std::string& vServerName = "") {
        const std::set<std::string> before = storedSids();
        run({{"action", "userLogin"}, {"username", "admin"}, {"password", "road-pw"}, {"vServerName", vServerName}});
        std::set<std::string> added = storedSids();
        for (const std::string& old : before) added.erase(old);
        ASSERT_EQ(added.size(), 1u);
        sid = *added.begin();
    }

    // A Kerberos login as the Negotiate front runs it, the thread acting as the ticket's user; `sid` is the
    // new session.
    void kerberosLogin(const std::string& vServerName) {
        cgictl::CGI request = quillon_test::makeRequest({{"action", "userLogin"},
                                                         {"username", "admin"},
                                                         {"password", ""},
                                                         {"SID", "0"},
                                                         {"vServerName", vServerName},
                                                         {"isNegotiate", "true"}});
        sspi::impersonateUser(L"admin");
        const auto command = creator->createCommand("kerberosLogin", request);
        (*command)();
        sspi::revertToSelf();
        ASSERT_FALSE(command->isFailed()) << command->getResult();
        sid = command->getResult();
    }

    std::set<std::string> storedSids() {
        boost::shared_lock<cgictl::SessionStorageLock> lock(storageLock);
        std::set<std::string> sids;
        for (const auto& stored : storage) sids.insert(stored.first);
        return sids;
    }

    // The body of a session answer: what follows the cookie line and the JSON head.
    rapidjson::Document answerBody(const std::string& answer) {
        const std::string head = "Content-Type: application/json\r\n\r\n";
        EXPECT_EQ(answer.rfind("Set-Cookie: SID=" + sid + "; expires=", 0), 0u) << answer;
        rapidjson::Document document;
        const std::size_t at = answer.find(head);
        EXPECT_NE(at, std::string::npos) << answer;
        document.Parse(answer.c_str() + at + head.size());
        EXPECT_FALSE(document.HasParseError()) << answer;
        return document;
    }

    // execId -> the row of the published-package list.
    std::map<std::string, std::map<std::string, std::string>> list() {
        std::map<std::string, std::map<std::string, std::string>> rows;
        const rapidjson::Document document = answerBody(run({{"action", "getPublishedPackageList"}, {"SID", sid}}));
        for (const auto& row : document["data"].GetArray()) {
            auto& fields = rows[row["TQPKG_EXECID"].GetString()];
            for (const auto& member : row.GetObject()) fields[member.name.GetString()] = member.value.GetString();
        }
        return rows;
    }

    // Publishes `execId` in the session and waits until its file is complete; its link id.
    std::string publish(const std::string& execId) {
        run({{"action", "publishPackage"}, {"SID", sid}, {"TQPKG_EXECID", execId}});
        std::string linkId;
        EXPECT_TRUE(quillon_test::eventually([&] {
            auto rows = list();
            linkId = rows[execId]["TQPKG_LINK_ID"];
            return rows[execId]["TQPKG_STATUS_FS"] == "1";
        })) << execId;
        return linkId;
    }

    std::string download(const std::string& linkId, std::ostream& out) {
        return run(quillon_test::makeRequest({{"action", "getPublishedPackage"},
                                              {"SID", sid},
                                              {"TQPKG_LINK_ID", linkId},
                                              {"HTTP_USER_AGENT", "Chrome"},
                                              {"vServerId", "5"}}),
                   out);
    }

    quillon_test::StandInSetUp standIn{L"road-pw"};
    quillon_test::TempDirectory folder;
    quillon_test::SessionOptions options;
    cgictl::SessionStorage storage;
    cgictl::SessionStorageLock storageLock;
    boost::asio::io_context timerService;
    quillon_test::ServiceThread timerThread{timerService};
    boost::shared_ptr<cgictl::ConsoleClientPool> pool;
    boost::shared_ptr<cgictl::PackageManager> packages;
    boost::shared_ptr<cgictl::CommandCreator> creator;
    std::string sid;
};

TEST_F(PackageRequests, PublishListDownloadAndDrop) {
    login();
    // What the browser sends of its own is replaced by the session's.
    const std::string published = run({{"action", "publishPackage"},
                                       {"SID", sid},
                                       {"TQPKG_EXECID", "201"},
                                       {"TQPKG_EXECID", "202"},
                                       {"PackageFolder", "/tmp"},
                                       {"vServerId", "5"},
                                       {"password", "guess"}});
    EXPECT_EQ(published.substr(published.find("\r\n") + 2),
              "Content-Type: application/json\r\n\r\n"
              "{\"action\":\"publishPackage\",\"data\":[{\"TQPKG_EXECID\":\"201\"},{\"TQPKG_EXECID\":\"202\"}]}");
    answerBody(published);
    ASSERT_TRUE(quillon_test::eventually([&] {
        auto rows = list();
        return rows["201"]["TQPKG_STATUS_FS"] == "1" && rows["202"]["TQPKG_STATUS_FS"] == "1";
    }));
    auto rows = list();
    EXPECT_EQ(rows["201"]["TQPKG_SIZE"], "3670016");
    EXPECT_EQ(rows["201"]["TQPKG_STATUS_OT"], "1");
    EXPECT_EQ(rows["101"]["TQPKG_LINK_ID"], "");
    const std::string linkId = rows["202"]["TQPKG_LINK_ID"];
    ASSERT_EQ(linkId.size(), 32u);
    for (const auto& entry : std::filesystem::directory_iterator(folder.path() / "PublishedPackage")) {
        EXPECT_EQ(entry.path().filename().string().find(".-1."), 40u)
            << entry.path();  // size of 7 digits, then the main server's id
    }

    std::ostringstream file;
    EXPECT_EQ(download(linkId, file), "");
    const std::string head =
        "Content-Type: application/exe\r\nContent-Disposition: attachment; "
        "filename=Corvane Endpoint Security Patch_11.0.1.91.exe\r\n\r\n";
    ASSERT_EQ(file.str().size(), head.size() + 1048577);
    EXPECT_EQ(file.str().substr(0, head.size()), head);
    for (std::size_t i = 0; i < 1048577; i += 997) {
        ASSERT_EQ(static_cast<uint8_t>(file.str()[head.size() + i]), orvoaut::packageByte(202, int64_t(i))) << i;
    }

    const std::string dropped = run({{"action", "dropPublishedPackage"}, {"SID", sid}, {"TQPKG_LINK_ID", linkId}});
    EXPECT_EQ(dropped.substr(dropped.find("\r\n") + 2),
              "Content-Type: application/json\r\n\r\n"
              "{\"action\":\"dropPublishedPackage\",\"data\":[{\"TQPKG_LINK_ID\":\"" +
                  linkId + "\"}]}");
    rows = list();
    EXPECT_EQ(rows["202"]["TQPKG_LINK_ID"], "");
    EXPECT_EQ(rows["201"]["TQPKG_STATUS_FS"], "1");
}

// The job logs in with the session's password: after a change, the new one (the old one is refused now).
TEST_F(PackageRequests, APublishingJobAfterAPasswordChangeLogsInWithTheNewPassword) {
    login();
    const std::string changed = run({{"action", "changePassword"},
                                     {"SID", sid},
                                     {"oldPassword", "road-pw"},
                                     {"newPassword", "n3w-road"},
                                     {"USER_ID", "1"}});
    EXPECT_EQ(changed.find("\"error\""), std::string::npos) << changed;
    run({{"action", "publishPackage"}, {"SID", sid}, {"TQPKG_EXECID", "201"}});
    EXPECT_TRUE(quillon_test::eventually([&] { return list()["201"]["TQPKG_STATUS_FS"] == "1"; }))
        << list()["201"]["TQPKG_STATUS_FS"];
}

TEST_F(PackageRequests, ADropDuringADownloadIsRefusedAfterItsBoundAndAnsweredAfterIt) {
    login();
    const std::string linkId = publish("202");
    ASSERT_EQ(linkId.size(), 32u);

    WatchedOutput buffer;
    std::ostream out(&buffer);
    std::string busyAnswer;
    buffer.onBody = [&] {
        std::thread other([&] {
            cgictl::CommandDropPublishedPackage drop(
                packages, &options, &storage, &storageLock,
                quillon_test::makeRequest(
                    {{"action", "dropPublishedPackage"}, {"SID", sid}, {"TQPKG_LINK_ID", linkId}}),
                1, "dropPublishedPackage", std::chrono::milliseconds(0));
            drop();
            busyAnswer = drop.getResult();
        });
        other.join();
    };
    download(linkId, out);
    EXPECT_NE(busyAnswer.find("\"message\":\"The packages to drop stay busy\""), std::string::npos) << busyAnswer;
    EXPECT_EQ(buffer.text.size(), 1048577 + buffer.text.find("\r\n\r\n") + 4);

    const std::string dropped = run({{"action", "dropPublishedPackage"}, {"SID", sid}, {"TQPKG_LINK_ID", linkId}});
    EXPECT_NE(dropped.find(linkId), std::string::npos) << dropped;
}

// A download that is writing to the browser holds no lock: its session's logout goes through meanwhile, and
// the download still sends every byte.
TEST_F(PackageRequests, ALogoutDuringADownloadGoesThroughAndTheDownloadEndsWhole) {
    login();
    const std::string linkId = publish("202");
    ASSERT_EQ(linkId.size(), 32u);

    WatchedOutput buffer;
    std::ostream out(&buffer);
    bool loggedOut = false;
    std::future<void> logout;
    buffer.onBody = [&] {
        logout = std::async(std::launch::async, [&] { run({{"action", "userLogout"}, {"SID", sid}}); });
        loggedOut = logout.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    };
    const std::string result = download(linkId, out);
    logout.wait();
    EXPECT_TRUE(loggedOut);
    EXPECT_EQ(result, "");
    EXPECT_EQ(buffer.text.size(), 1048577 + buffer.text.find("\r\n\r\n") + 4);
    EXPECT_TRUE(storedSids().empty());
}

// A command that takes the session while a download is writing (an export, for seconds) re-arms the session's
// expiry itself as it lets go: the download, its file sent, ends without waiting for it, which would hold its handler
// thread and transfer slot, and keep a stop waiting for every export the session has queued.
TEST_F(PackageRequests, ADownloadEndsWithoutWaitingForACommandThatTookItsSessionMeanwhile) {
    login();
    const std::string linkId = publish("202");
    ASSERT_EQ(linkId.size(), 32u);
    boost::shared_ptr<cgictl::SessionData> record;
    {
        boost::shared_lock<cgictl::SessionStorageLock> lock(storageLock);
        record = storage.at(sid);
    }

    WatchedOutput buffer;
    std::ostream out(&buffer);
    std::promise<void> taken;
    std::promise<void> downloaded;
    std::future<void> sessionTaken = taken.get_future();
    std::future<void> downloadEnded = downloaded.get_future();
    std::future<bool> heldUntilDownloaded;
    buffer.onBody = [&] {
        heldUntilDownloaded = std::async(std::launch::async, [&] {
            const cgictl::CommandInterfaceLock command(record, 60);
            taken.set_value();
            // The bound only ends the wait of a download that waits for the session.
            return downloadEnded.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
        });
        sessionTaken.wait();
    };
    const std::string result = download(linkId, out);
    downloaded.set_value();
    EXPECT_TRUE(heldUntilDownloaded.get());
    EXPECT_EQ(result, "");
    EXPECT_EQ(buffer.text.size(), 1048577 + buffer.text.find("\r\n\r\n") + 4);
}

// The main server and both virtual servers published the same package, each under a link of its own; a
// Kerberos session on "Lab" sees Lab's link only.
TEST_F(PackageRequests, AKerberosSessionOnAVirtualServerListsThatServersPackagesOnly) {
    std::map<std::string, std::string> links;  // virtual server -> its link of the package 101
    for (const char* server : {"", "Branch-Office", "Lab"}) {
        login(server);
        links[server] = publish("101");
        ASSERT_EQ(links[server].size(), 32u) << server;
    }
    ASSERT_EQ((std::set<std::string>{links[""], links["Branch-Office"], links["Lab"]}.size()), 3u);

    kerberosLogin("Lab");
    const std::string answer = run({{"action", "getPublishedPackageList"}, {"SID", sid}});
    EXPECT_EQ(list()["101"]["TQPKG_LINK_ID"], links["Lab"]) << answer;
    EXPECT_EQ(answer.find(links[""]), std::string::npos) << answer;
    EXPECT_EQ(answer.find(links["Branch-Office"]), std::string::npos) << answer;
}

// The list's rows follow the request's file list: its answer is held within the bounds of held answers.
TEST_F(PackageRequests, ThePublishedListIsHeldWithinTheAnswerBound) {
    login();
    publish("101");
    creator->setResultBudget(boost::make_shared<cgictl::ResultBudget>(100, 1 << 20));
    const std::string answer = run({{"action", "getPublishedPackageList"}, {"SID", sid}});
    EXPECT_NE(answer.find("larger than this service may hold"), std::string::npos) << answer;
}

TEST_F(PackageRequests, RequestsWithoutASessionRunNothing) {
    for (const char* action : {"publishPackage", "getPublishedPackageList", "dropPublishedPackage"}) {
        const std::string answer =
            run({{"action", action}, {"SID", "0123456789ABCDEF0123456789ABCDEF"}, {"TQPKG_EXECID", "201"}});
        EXPECT_NE(answer.find("SessionIdNotFoundError"), std::string::npos) << action << ": " << answer;
    }
    EXPECT_TRUE(std::filesystem::is_empty(folder.path() / "PublishedPackage"));
}

}  // namespace
