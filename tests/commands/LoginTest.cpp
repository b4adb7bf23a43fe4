// The password login: new sessions, renewal, placeholders, options and the failure table.

#include "CommandsFixture.h"

#include "frame/TextConversion.h"
#include "platform/sspi/ThreadIdentity.h"

#include <gtest/gtest.h>
#include <boost/filesystem/operations.hpp>
#include <boost/thread/locks.hpp>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <future>

namespace quillon_test {
namespace {

using cgictl::CGI;

// What the server answers to a login. A new session's cookie line is put in front of this text,
// whereas a renewal has the cookie inside the head.
const char kLoginAnswer[] = "Content-Type: application/json\r\n\r\n{\"action\":\"userLogin\"}";

// An empty `sid` leaves the parameter out, so the request is one from a browser that has no
// session yet.
CGI loginRequest(const std::string& sid = "", const std::string& user = "admin",
                 const std::string& password = "secret") {
    CGI request = makeRequest({{"action", "userLogin"}, {"username", user}, {"password", password}});
    if (!sid.empty()) {
        request.setParam("SID", sid);
    }
    return request;
}

// Follows one login from the request to the stored record, the folders, the timer and the calls
// that the server saw.
TEST_F(CommandsTest, ANewSessionHoldsItsClientFolderAndTimer) {
    options.sessionTimeout = 600;
    server.setVirtualServerIdAnswer("7");
    CGI request = loginRequest();
    request.setParam("vServerName", "Lab");
    request.setParam("ServerAddress", "evil.example");  // the options decide, not the browser
    const auto command = make(request);
    (*command)();

    const std::string sid = command->getSID();
    ASSERT_TRUE(cgictl::isWellFormedSid(sid)) << sid;
    EXPECT_TRUE(isAnswerWithCookie(command->getResult(), "", sid, kLoginAnswer)) << command->getResult();
    const auto session = record(sid);
    ASSERT_TRUE(session);
    EXPECT_EQ(session->status, cgictl::AUTH_COMPLETED);
    EXPECT_EQ(session->sid, sid);
    EXPECT_EQ(session->username, "admin");
    EXPECT_EQ(session->password, "secret");
    EXPECT_EQ(session->vServerName, "Lab");
    EXPECT_EQ(session->userId, 1);
    EXPECT_EQ(session->vServerId, 7);
    ASSERT_TRUE(session->clientControl);
    EXPECT_TRUE(clientOf(*session).loggedIn());
    EXPECT_TRUE(boost::filesystem::is_directory(sessionFolder(sid)));
    EXPECT_TRUE(boost::filesystem::is_directory(toUtf8(options.getPublishedPackageFolder())));
    // The allowance of 5 seconds covers the time between setting the timer and reading it.
    EXPECT_NEAR(secondsToExpiry(sid), 600, 5);

    const std::vector<ServerCall> calls = server.journal();
    // A new session costs exactly two calls, the login and then the query for the virtual server's
    // id. The loops and counts of other tests rely on this.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].action, "userLogin");
    EXPECT_EQ(calls[0].request.param("ServerAddress"), "127.0.0.1");
    EXPECT_EQ(calls[0].request.param("ServerPort"), "13000");
    EXPECT_EQ(calls[0].request.param("ThroughGw"), "false");
    EXPECT_EQ(calls[0].request.param("vServerName"), "Lab");
    EXPECT_EQ(calls[1].action, "getVirtualServerID");
    // The id query carries its "action" and nothing else, so neither the password nor the
    // browser's parameters are sent again.
    EXPECT_EQ(calls[1].request.paramMap.size(), 1u);
    // Both calls have to use one client, because the id is asked for on the connection that the
    // login opened.
    EXPECT_EQ(calls[1].client, calls[0].client);
}

TEST_F(CommandsTest, RequestSidsThatNameNoLiveSessionGetANewSession) {
    // Each case makes its SID through a function, so a placeholder is stored only when its own
    // turn comes.
    const std::vector<std::pair<std::string, std::function<std::string()>>> cases = {
        {"no SID", [] { return std::string(); }},
        {"SID 0", [] { return std::string("0"); }},
        {"malformed", [] { return std::string("../../etc"); }},
        {"lower case", [] { return std::string("0123456789abcdef0123456789abcdef"); }},
        {"unknown", [] { return std::string("0123456789ABCDEF0123456789ABCDEF"); }},
        {"waiting token", [this] { return storePlaceholder(cgictl::WAITING_TOKEN); }},
        {"waiting second token", [this] { return storePlaceholder(cgictl::WAITING_SECOND_TOKEN); }},
        {"no negotiate support", [this] { return storePlaceholder(cgictl::NO_NEGOTIATE_SUPPORT); }},
        {"not logged in", [this] { return storePlaceholder(cgictl::NOT_LOGGED_IN); }},
    };
    for (const auto& c : cases) {
        const std::string requestSid = c.second();
        const auto command = make(loginRequest(requestSid));
        (*command)();
        const std::string sid = command->getSID();
        // The new session must not take over the SID that the browser sent, whether that was
        // malformed, unknown or a placeholder's.
        EXPECT_NE(sid, requestSid) << c.first;
        EXPECT_TRUE(isAnswerWithCookie(command->getResult(), "", sid, kLoginAnswer))
            << c.first << ": " << command->getResult();
        EXPECT_TRUE(stored(sid)) << c.first;
        // For the placeholder cases this shows that the login removed the waiting record; the
        // other SIDs were not stored in the first place.
        EXPECT_FALSE(stored(requestSid)) << c.first;
    }
}

TEST_F(CommandsTest, TwoLoginsWithTheSameCredentialsMakeTwoSessions) {
    const std::string first = login();
    const std::string second = login();
    EXPECT_NE(first, second);
    EXPECT_TRUE(stored(first));
    EXPECT_TRUE(stored(second));
    // Both sessions are alive at once, so each needs a client of its own; a shared one would mix
    // their connections.
    EXPECT_NE(clientOf(*record(first)).serial(), clientOf(*record(second)).serial());
    EXPECT_EQ(record(second)->vServerName, "");
}

TEST_F(CommandsTest, ThroughGwFollowsTheOption) {
    // Each row holds the option, the browser's value (empty for none) and the value that the
    // server must see. In {true, "false", "true"} the option wins over the browser.
    const std::vector<std::tuple<bool, std::string, std::string>> cases = {
        {true, "", "true"}, {true, "false", "true"}, {false, "true", "false"}, {false, "", "false"}};
    for (const auto& c : cases) {
        options.throughGw = std::get<0>(c);
        CGI request = loginRequest();
        if (!std::get<1>(c).empty()) {
            request.setParam("ThroughGw", std::get<1>(c));
        }
        run(request);
        // Every login adds two calls, so the one before the last is "userLogin": index 0 of 2
        // after the first case, index 2 of 4 after the second.
        EXPECT_EQ(server.journal().at(server.journal().size() - 2).request.param("ThroughGw"), std::get<2>(c));
    }
}

TEST_F(CommandsTest, ALiveSessionIsRenewedWithoutAServerCall) {
    const std::string sid = login();
    const std::size_t callsBefore = server.journal().size();
    // Changed after the login, so a timer near 600 seconds can only come from the renewal.
    options.sessionTimeout = 600;
    // The first request names no user and the second has a password that the server would refuse.
    // Renewal goes by the SID and makes no server call, so both succeed.
    const std::vector<CGI> requests = {
        makeRequest({{"action", "userLogin"}, {"SID", sid}}),
        loginRequest(sid, "admin", "wrong password"),
    };
    for (const CGI& request : requests) {
        const auto command = make(request);
        (*command)();
        EXPECT_EQ(command->getSID(), sid);
        // The cookie line stands between the content type and the blank line that ends the head,
        // unlike in the answer to a new login.
        EXPECT_TRUE(isAnswerWithCookie(command->getResult(), "Content-Type: application/json\r\n", sid,
                                       "\r\n{\"action\":\"userLogin\"}"))
            << command->getResult();
        EXPECT_NEAR(secondsToExpiry(sid), options.sessionTimeout, 5);
        // The second round expects 700 seconds, so it cannot pass on the timer that the first
        // round set to 600.
        options.sessionTimeout = 700;
    }
    EXPECT_EQ(server.journal().size(), callsBefore);
    EXPECT_EQ(storage.size(), 1u);
}

TEST_F(CommandsTest, AnotherUsersCredentialsDoNotTakeOverASession) {
    // The second user needs a valid account, so that the later login can succeed while the first
    // user's session is still open.
    server.setAccount("operator", "op");
    const std::string adminSid = login();
    // Because the user name differs from the session's, the request is treated as a fresh login:
    // the server checks the password and refuses it with id 3.
    const auto command = make(loginRequest(adminSid, "operator", "wrong"));
    (*command)();
    EXPECT_TRUE(command->isFailed());
    EXPECT_NE(command->getResult().find("\"id\":3"), std::string::npos) << command->getResult();

    const auto second = make(loginRequest(adminSid, "operator", "op"));
    (*second)();
    // With the right password the operator gets a separate session, and the admin's record stays
    // under its old SID.
    EXPECT_NE(second->getSID(), adminSid);
    EXPECT_EQ(record(second->getSID())->username, "operator");
    EXPECT_EQ(record(adminSid)->username, "admin");
}

TEST_F(CommandsTest, RenewalWaitsForTheSessionsRunningCommand) {
    const std::string sid = login();
    server.holdAction("getHosts");
    auto hosts = std::async(std::launch::async, [&] {
        return run(makeRequest({{"action", "getHosts"}, {"SID", sid}}));
    });
    // Makes sure that "getHosts" is inside the server before the renewal starts; otherwise the
    // renewal could run first and the test would prove nothing.
    server.awaitHeld(1);
    options.sessionTimeout = 600;
    auto renewal = std::async(std::launch::async, [&] {
        return run(makeRequest({{"action", "userLogin"}, {"SID", sid}}));
    });
    // A timeout is the expected result: the renewal is still blocked after 100 ms because the
    // session's command has not finished.
    EXPECT_EQ(renewal.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    server.release();
    // get() waits for the thread and would rethrow an exception from it, so the held command is
    // known to have ended here.
    hosts.get();
    EXPECT_NE(renewal.get().find("Set-Cookie: SID=" + sid), std::string::npos);
    EXPECT_NEAR(secondsToExpiry(sid), 600, 5);
}

// Session folders are named after the SID: no other local account may list or enter them,
// whatever the umask.
TEST_F(CommandsTest, SessionFoldersArePrivateToTheServicesUser) {
    // With this umask an ordinary new folder would be open to others for reading and entering
    // (0777 less 0022 is 0755), so mode 0700 must come from the login code. The umask belongs to
    // the whole process and is put back right after the login.
    const mode_t previous = ::umask(0022);
    const std::string sid = login();
    ::umask(previous);
    EXPECT_EQ(std::filesystem::perms::owner_all, std::filesystem::status(sessionFolder(sid).string()).permissions());
}

TEST_F(CommandsTest, ExistingFoldersAreLeftAsTheyAre) {
    const boost::filesystem::path packages(toUtf8(options.getPublishedPackageFolder()));
    boost::filesystem::create_directories(packages);
    // The temporary stream is closed at the end of the statement, so the bytes are on disk before
    // the login runs.
    std::ofstream(packages / "package.exe") << "bytes";
    login();
    EXPECT_EQ(readFile((packages / "package.exe").string()), "bytes");
}

TEST_F(CommandsTest, AFailedLoginLeavesTheStorageAsItWas) {
    struct Case {
        std::string name;
        std::function<void(CGI&)> arrange;
        std::string error;    // start of the error member
        bool loggedOutAgain;  // the client had logged in and was logged out
    };
    // The cases follow the course of a login. Those up to the missing server address fail before a
    // connection stands; the later ones fail after it, so the client has to be logged out again.
    const std::vector<Case> cases = {
        {"no user name", [](CGI& r) { r.paramMap.erase("username"); },
         "{\"id\":0,\"message\":\"No CGI param username found\"}", false},
        {"no password", [](CGI& r) { r.paramMap.erase("password"); },
         "{\"id\":0,\"message\":\"No CGI param password found\"}", false},
        {"wrong password", [](CGI& r) { r.setParam("password", "wrong"); },
         "{\"id\":3,\"message\":\"AuthenticationError\"}", false},
        {"no server address", [this](CGI&) { options.serverAddrSet = false; },
         "{\"id\":0,\"message\":\"ServerAddr - option is not set\"}", false},
        {"no user id", [this](CGI&) { server.setUserIdText(boost::none); },
         "{\"id\":0,\"message\":\"No CGI param USER_ID found\"}", true},
        {"user id not a number", [this](CGI&) { server.setUserIdText(std::string("1x")); }, "{\"id\":0,", true},
        {"folder cannot be made",
         [this](CGI&) {
             // A plain file stands where the application folder should be, so no session folder
             // can be created below it.
             std::ofstream(folder.file("plain-file")) << "x";
             options.applicationFolder = toWide(folder.file("plain-file"));
         },
         "{\"id\":2,\"message\":\"SessionIdNotFoundError\"}", true},
    };
    for (const Case& c : cases) {
        server.reset();
        // Undoes what the previous case changed. The assignment also clears the application
        // folder, which is why it is set again on the next line.
        options = CommandOptions();
        options.applicationFolder = toWide(folder.path().string());
        const std::string placeholder = storePlaceholder(cgictl::WAITING_SECOND_TOKEN);
        CGI request = loginRequest(placeholder);
        // Runs after the resets and after the request is built, so the fault it plants is still in
        // place when the command runs.
        c.arrange(request);
        const auto command = make(request);
        (*command)();

        const std::string head = "Content-Type: application/json\r\n\r\n{\"action\":\"userLogin\",\"error\":";
        // Only the start of the answer is compared, since the case of a user id that is no number
        // leaves the rest of the message open.
        EXPECT_EQ(command->getResult().substr(0, head.size() + c.error.size()), head + c.error)
            << c.name << ": " << command->getResult();
        EXPECT_EQ(command->getSID(), placeholder) << c.name;
        EXPECT_TRUE(storage.empty()) << c.name;  // the placeholder stays removed
        EXPECT_EQ(server.loggedInClients(), 0) << c.name;
        // The client must be back in the pool after a failure; one kept per failed login would use
        // the pool up.
        EXPECT_EQ(pool->objectsInUse(), 0) << c.name;
        const std::vector<std::string> actions = server.actions();
        EXPECT_EQ(!actions.empty() && actions.back() == "userLogout", c.loggedOutAgain) << c.name;
        // The folder may be absent, when the login failed early, or present but empty; a session
        // folder left inside it is the failure.
        EXPECT_FALSE(std::filesystem::exists(folder.path() / "SidStorage") &&
                     !std::filesystem::is_empty(folder.path() / "SidStorage"))
            << c.name;
    }
}

TEST_F(CommandsTest, AVirtualServerIdThatIsNoNumberIsIgnored) {
    // login() itself checks that the command did not fail, so the bad id costs the session only
    // its server number, which stays 0.
    server.setVirtualServerIdAnswer("none");
    const std::string sid = login();
    EXPECT_EQ(record(sid)->vServerId, 0);
}

TEST_F(CommandsTest, LoginEndsTheThreadsImpersonation) {
    // The password login drops the thread's borrowed identity, whereas the Kerberos login needs it
    // for the connection and keeps it.
    sspi::impersonateUser(L"bob");
    login();
    EXPECT_FALSE(sspi::isThreadImpersonated());
}

TEST_F(CommandsTest, AnIdleSessionExpires) {
    options.sessionTimeout = 1;
    const std::string sid = login();
    // The expiry is not started by this thread, so the test polls until the record is gone.
    EXPECT_TRUE(eventually([&] { return !stored(sid); }));
    // Expiry ends a session as a logout would: its client is logged out at the server and its
    // folder is deleted.
    EXPECT_EQ(server.actions().back(), "userLogout");
    EXPECT_FALSE(boost::filesystem::exists(sessionFolder(sid)));
}

}  // namespace
}  // namespace quillon_test
