// The request-level commands of enrollment packages: creating one in a session, serving its file to the
// session, and the QR download, which logs a pooled client in as the self-service portal's account.

#include "CommandsFixture.h"

#include "commands/CommandCreateEnrollmentPackageMDM.h"
#include "commands/CommandOfServingMDM.h"
#include "commands/SessionCommands.h"
#include "packages/PackageManager.h"
#include "pipeline/ResultBudget.h"
#include "pipeline/TransferSlots.h"
#include "platform/sspi/ThreadIdentity.h"

#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>

#include <algorithm>
#include <fstream>
#include <optional>
#include <sstream>
#include <typeindex>

namespace quillon_test {
namespace {

using cgictl::CGI;

// What the test server answers to a QR download that has no script, passed on to the device
// unchanged.
const std::string kServed = "Content-Type: application/json\r\n\r\n{\"action\":\"getPackageDataQRMDM\"}";

// Serving commands write the file to the stream they are made with and leave getResult() for
// errors or nothing. The tests therefore check the two apart: a failure must show in the result
// while the stream stays empty.
class MobileServing : public CommandsTest {
protected:
    // Runs a serving command; its stream's text goes to `served`.
    boost::shared_ptr<cgictl::CommandInThread> serve(CGI request, std::string& served) {
        std::ostringstream out;
        const auto command = creator->getCommandFunctor(request.paramOr("action", ""), request, out);
        (*command)();
        served = out.str();
        return command;
    }

    // Keeps the journal's order, so one client's login, work and logout can be compared as a
    // sequence even when another client's calls lie between them.
    std::vector<std::string> actionsOfClient(int client) {
        std::vector<std::string> actions;
        for (const auto& call : server.journal())
            if (call.client == client) actions.push_back(call.action);
        return actions;
    }
};

TEST_F(MobileServing, RowsOfTheTable) {
    const std::pair<std::string, std::type_index> rows[] = {
        {"createEnrollmentPackageMDM", typeid(cgictl::CommandCreateEnrollmentPackageMDM)},
        {"getPackageDataMDM", typeid(cgictl::CommandOfServingGetPackageDataMDM)},
        {"getPackageDataQRMDM", typeid(cgictl::CommandOfServingGetPackageDataQRMDM)},
    };
    for (const auto& [action, type] : rows) {
        const auto command = make(makeRequest({{"action", action}}));
        // Through a reference to the object, typeid reports the class that was created and not the
        // static type the pointer is declared with.
        const auto& made = *command;
        EXPECT_EQ(std::type_index(typeid(made)), type) << action;
    }
}

TEST_F(MobileServing, QrDownloadLogsThePortalAccountInAndOut) {
    // The server must know this account, because the command logs in with it and not with anything
    // the request brings.
    server.setAccount("portal", "portal-pw");
    std::string served;
    // A device's request cannot ask for a Negotiate logon as this service.
    const auto command =
        serve(makeRequest({{"action", "getPackageDataQRMDM"}, {"packageID", "501"}, {"isNegotiate", "true"}}), served);
    EXPECT_FALSE(command->isFailed()) << command->getResult();
    EXPECT_EQ(command->getResult(), "");
    EXPECT_EQ(served, kServed);

    const auto calls = server.journal();
    ASSERT_EQ(calls.size(), 3u);
    // Three calls in the journal and three by the first call's client: one pooled client did the
    // whole download, and nobody else called the server.
    EXPECT_EQ(actionsOfClient(calls[0].client),
              (std::vector<std::string>{"userLogin", "getPackageDataQRMDM", "userLogout"}));
    const CGI& login = calls[0].request;
    EXPECT_EQ(login.paramOr("username", ""), "portal");
    EXPECT_EQ(login.paramOr("password", ""), "portal-pw");
    EXPECT_EQ(login.paramOr("ServerAddress", ""), "127.0.0.1");
    EXPECT_EQ(login.paramOr("ServerPort", ""), "13000");
    // The parameter is absent, not merely "false": the value sent by the device was not carried
    // over into the login.
    EXPECT_EQ(login.paramMap.count("isNegotiate"), 0u);
    EXPECT_EQ(calls[1].request.paramOr("packageID", ""), "501");
    EXPECT_EQ(server.loggedInClients(), 0);
    // The login served one download and left no session record behind.
    EXPECT_TRUE(storage.empty());
}

TEST_F(MobileServing, NoPooledClientStaysLoggedIn) {
    server.setAccount("portal", "portal-pw");
    // The two points at which a download can fail. After a failed serving the client must still
    // log out; after a refused login there is nothing to log out of, so userLogin stays the single
    // call.
    struct Case {
        const char* name;
        bool loginRefused;
        std::vector<std::string> actions;
    } cases[] = {
        {"serving fails", false, {"userLogin", "getPackageDataQRMDM", "userLogout"}},
        {"login refused", true, {"userLogin"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts each case with an empty journal, so that the expected actions are those of this
        // case alone. The account is set again after it.
        server.reset();
        server.setAccount("portal", c.loginRefused ? "other" : "portal-pw");
        // Set in both cases, but in the second the refused login ends the command before this
        // action is reached.
        server.failAction("getPackageDataQRMDM");
        std::string served;
        const auto command = serve(makeRequest({{"action", "getPackageDataQRMDM"}, {"packageID", "501"}}), served);
        EXPECT_TRUE(command->isFailed());
        EXPECT_EQ(served, "");
        EXPECT_EQ(server.actions(), c.actions);
        EXPECT_EQ(server.loggedInClients(), 0);
    }
    // The pool's clients serve the next download as usual.
    server.reset();
    server.setAccount("portal", "portal-pw");
    std::string served;
    serve(makeRequest({{"action", "getPackageDataQRMDM"}, {"packageID", "501"}}), served);
    EXPECT_EQ(served, kServed);
}

// The file streams through a pooled client logged in as the session's user: the session's own client is not held
// while the browser takes it, the head reaches the browser before the server returns the later chunks, and no bound
// of the held answers applies to it.
TEST_F(MobileServing, PackageFileStreamsThroughAPooledClientOfTheSessionsUser) {
    std::string served;
    // A SID of 32 letters that no session has: the command fails before a byte is written.
    const auto refused = serve(makeRequest({{"action", "getPackageDataMDM"}, {"SID", std::string(32, 'A')}}), served);
    EXPECT_TRUE(refused->isFailed());
    EXPECT_EQ(served, "");

    const std::string sid = login();
    // The announced length is that of the three scripted chunks, 3 * 2000 = 6000.
    const std::string head = "Content-Type:application/x-apple-aspen-config\r\nContent-Length:6000\r\n\r\n";
    std::ostringstream out;
    std::vector<std::string> seenByChunk;  // what the browser had when the server returned each chunk
    // The script runs inside the command, so it can look at the browser's stream while the file is
    // still being produced.
    server.scriptAction("getPackageDataMDM", [&](CGI&, std::ostream& file) {
        file << head << std::flush;
        for (int chunk = 0; chunk < 3; ++chunk) {
            // Sampled before the chunk is written: entry 0 holds the head alone, and entry 2 the
            // head and the first two chunks, 4000 bytes of body. An answer collected first and
            // sent at the end would leave these samples empty.
            seenByChunk.push_back(out.str());
            file << std::string(2000, static_cast<char>('a' + chunk)) << std::flush;
        }
    });
    CGI request = makeRequest({{"action", "getPackageDataMDM"}, {"SID", sid}, {"packageID", "7"}});
    const auto command = creator->getCommandFunctor("getPackageDataMDM", request, out);
    // Both bounds are 5000, less than the 6000 bytes of the file, so a command that held its
    // answer against this budget would fail here.
    command->setResultBudget(boost::make_shared<cgictl::ResultBudget>(5000, 5000));
    (*command)();
    EXPECT_FALSE(command->isFailed()) << command->getResult();
    EXPECT_EQ(command->getResult(), "");  // no cookie line
    EXPECT_EQ(out.str(), head + std::string(2000, 'a') + std::string(2000, 'b') + std::string(2000, 'c'));
    ASSERT_EQ(seenByChunk.size(), 3u);
    EXPECT_EQ(seenByChunk[0], head);
    EXPECT_EQ(seenByChunk[2], head + std::string(2000, 'a') + std::string(2000, 'b'));

    const auto calls = server.journal();
    const int pooled = calls.back().client;
    // The session's own client has another serial, so it stays free for the session's other
    // commands during the download.
    EXPECT_NE(pooled, clientOf(*record(sid)).serial());
    EXPECT_EQ(actionsOfClient(pooled), (std::vector<std::string>{"userLogin", "getPackageDataMDM", "userLogout"}));
    // The journal also holds the login of the session's own client, so the search asks for the
    // pooled client's one.
    const auto login = std::find_if(calls.begin(), calls.end(), [&](const ServerCall& call) {
        return call.client == pooled && call.action == "userLogin";
    });
    EXPECT_EQ(login->request.paramOr("username", ""), "admin");
    EXPECT_EQ(login->request.paramOr("password", ""), "secret");
    // A password session states "false" outright, where the QR download leaves the parameter out.
    EXPECT_EQ(login->request.paramOr("isNegotiate", ""), "false");
    EXPECT_EQ(server.loggedInClients(), 1);  // the session's own
}

// The slot is taken with the file's first byte: a file the server does not give takes none, and a file over the
// share is refused before any of it is written.
TEST_F(MobileServing, TheEnrollmentFileTakesItsSlotWithItsFirstByte) {
    const std::string sid = login();
    const auto slots = boost::make_shared<cgictl::TransferSlots>(1);
    // Takes the single slot there is; `other` then holds it to the end of the test, so both
    // downloads below run with none free.
    ASSERT_TRUE(slots->tryTake());
    cgictl::TransferSlots::Slot other(slots);
    const auto download = [&](std::string& served) {
        std::ostringstream out;
        CGI request = makeRequest({{"action", "getPackageDataMDM"}, {"SID", sid}});
        const auto command = creator->getCommandFunctor("getPackageDataMDM", request, out);
        command->setTransferSlots(slots);
        (*command)();
        served = out.str();
        return command->getResult();
    };
    std::string served;
    // The failing server comes first. If a slot were asked for before the first byte, this
    // download would report the taken transfers instead of the server's error.
    server.failAction("getPackageDataMDM");
    const std::string failed = download(served);
    EXPECT_EQ(failed.find(cgictl::kTransfersTaken), std::string::npos) << failed;
    EXPECT_NE(failed.find("\"error\""), std::string::npos) << failed;
    // The server gives the file again, so the taken slot is now the one reason left to refuse.
    server.failAction("");
    const std::string refused = download(served);
    EXPECT_NE(refused.find(cgictl::kTransfersTaken), std::string::npos) << refused;
    EXPECT_EQ(served, "");
    // The one running transfer is `other`: neither download took a slot or released one it did not
    // own.
    EXPECT_EQ(slots->running(), 1u);
    EXPECT_EQ(server.loggedInClients(), 1) << "the pooled client logged out again";
}

// A Kerberos session has no password to give: the pooled client logs in with its user's identity, which the
// handler thread does not keep afterwards.
TEST_F(MobileServing, AKerberosSessionsFileIsReadWithItsUsersIdentity) {
    // The login continues from a stored record that waits for its second token, and names that
    // record as its SID.
    const std::string placeholder = storePlaceholder(cgictl::WAITING_SECOND_TOKEN);
    sspi::impersonateUser(L"admin");
    CGI kerberos = makeRequest({{"action", "userLogin"},
                                {"username", "admin"},
                                {"SID", placeholder},
                                {"vServerName", ""},
                                {"isNegotiate", "true"}});
    const auto login = creator->createCommand("kerberosLogin", kerberos);
    (*login)();
    // Reverted before the download, so the identity used there has to come from the session and
    // cannot be left over on this thread.
    sspi::revertToSelf();
    // The result of kerberosLogin is the bare SID of the new session, not an HTTP answer.
    const std::string sid = login->getResult();
    ASSERT_TRUE(cgictl::isWellFormedSid(sid)) << sid;
    // Drops the login's own calls, so the three counted below belong to the download.
    server.reset();

    std::string served;
    const auto command = serve(makeRequest({{"action", "getPackageDataMDM"}, {"SID", sid}}), served);
    EXPECT_FALSE(command->isFailed()) << command->getResult();
    EXPECT_EQ(served, "Content-Type: application/json\r\n\r\n{\"action\":\"getPackageDataMDM\"}");
    const auto calls = server.journal();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].action, "userLogin");
    // With no password stored, the pooled client has to log in by Negotiate, where a password
    // session sends "false".
    EXPECT_EQ(calls[0].request.paramOr("isNegotiate", ""), "true");
    EXPECT_EQ(calls[0].request.paramOr("username", ""), "admin");
    EXPECT_FALSE(sspi::isThreadImpersonated());
}

TEST_F(MobileServing, CreatedPackagesLinkToThePortal) {
    const std::string sid = login();
    const auto command = make(makeRequest(
        {{"action", "createEnrollmentPackageMDM"}, {"SID", sid}, {"SSPHostDownloader", "https://attacker.test"}}));
    (*command)();
    // Creating a package answers as an ordinary session command, with the cookie line before the
    // JSON head, whereas the file downloads above leave their result empty.
    EXPECT_TRUE(isAnswerWithCookie(command->getResult(), "", sid,
                                   "Content-Type: application/json\r\n\r\n{\"action\":\"createEnrollmentPackageMDM\"}"))
        << command->getResult();
    const CGI request = server.journal().back().request;
    // The host named in the request is replaced by the portal's address. Otherwise the sender of
    // the request would choose where the package links lead.
    EXPECT_EQ(request.paramOr("SSPHostDownloader", ""), "https://portal.corvane.test");
    EXPECT_EQ(request.paramOr("RPT_PATH", ""), sessionFolder(sid).string());
}

// The profile export over a package manager: the client writes the profile into the folder it is given and
// answers its path (or `answerPath` when set).
class ProfileExport : public MobileServing {
protected:
    // Replaces the fixture's creator with one that has a package manager and the session commands.
    // It shares the fixture's pool, storage and lock, so sessions and clients are the same ones
    // the other helpers look at.
    ProfileExport() {
        cgictl::CommandTable table;
        cgictl::addSessionCommands(table);
        creator = boost::make_shared<cgictl::CommandCreator>(pool, &options, &storage, &storageLock,
                                                             boost::make_shared<cgictl::PackageManager>(), timerService,
                                                             std::move(table));
        // Captures `this` and reads answerPath when the call comes, so a test can change the
        // answered path between exports.
        server.scriptAction("exportPolicyToPlistXML", [this](CGI& request, std::ostream& out) {
            const boost::filesystem::path file =
                boost::filesystem::path(request.param("PackageFolder")) / "temp.mobileconfig";
            std::ofstream(file.string()) << kProfile;
            // The profile is written to the given folder in either case; answerPath changes only
            // what the command is told about its place.
            out << (answerPath ? *answerPath : file.string());
        });
    }

    std::string exportProfile(const std::string& sid, std::string& served) {
        const auto command = serve(makeRequest({{"action", "exportPolicyToPlistXML"},
                                                {"SID", sid},
                                                {"policyID", "3"},
                                                {"HTTP_USER_AGENT", "Mozilla/5.0 Chrome/120"}}),
                                   served);
        // Empty on success, otherwise the error text, so one comparison tells both whether the
        // export failed and why.
        return command->isFailed() ? command->getResult() : "";
    }

    static constexpr const char* kProfile = "<plist><dict><key>Password</key><string>wifi-pw</string></dict></plist>";
    // Unset and empty differ: unset answers the path of the file just written, while an empty
    // string is itself answered as the path.
    std::optional<std::string> answerPath;
};

TEST_F(ProfileExport, ServedFromTheSessionsFolderAndRemoved) {
    const std::string sid = login();
    std::string served;
    EXPECT_EQ(exportProfile(sid, served), "");
    EXPECT_EQ(served, std::string("Content-Type: text/xml; charset='UTF-8'\r\n"
                                  "Content-Disposition: attachment; filename=temp.mobileconfig\r\n\r\n") +
                          kProfile);
    // The profile carries a password in plain text, so its copy must not outlast the download that
    // served it.
    EXPECT_FALSE(boost::filesystem::exists(sessionFolder(sid) / "temp.mobileconfig"));
    EXPECT_EQ(server.journal().back().request.paramOr("PackageFolder", ""), sessionFolder(sid).string());
}

TEST_F(ProfileExport, OnlyTheSessionsOwnFolderIsServed) {
    const std::string sid = login();
    const std::string other = login();
    const boost::filesystem::path foreign = sessionFolder(other) / "kept.mobileconfig";
    std::ofstream(foreign.string()) << "other session's profile";
    // Another session's file named directly; the same file reached through "..", which begins with
    // the session's own folder and would pass a plain prefix comparison; and the folder itself,
    // which is inside the bounds but is no file.
    const std::string cases[] = {foreign.string(), (sessionFolder(sid) / ".." / other / "kept.mobileconfig").string(),
                                 sessionFolder(sid).string()};
    for (const std::string& path : cases) {
        answerPath = path;
        std::string served;
        const std::string error = exportProfile(sid, served);
        EXPECT_NE(error.find("\"id\":0"), std::string::npos) << path << ": " << error;
        EXPECT_EQ(served, "") << path;
    }
    // Since a served profile is removed afterwards, a refused path must not be: the other
    // session's file is still in its place.
    EXPECT_TRUE(boost::filesystem::exists(foreign));
    // Nothing exported: the path does not exist and nothing is served.
    answerPath = "";
    std::string served;
    EXPECT_NE(exportProfile(sid, served), "");
    EXPECT_EQ(served, "");
}

}  // namespace
}  // namespace quillon_test
