// The logout: the session, its client, its folder and the thread's identity; repeated and
// failing logouts; a logout while a command runs.

#include "CommandsFixture.h"

#include "frame/TextConversion.h"
#include "platform/sspi/ThreadIdentity.h"

#include <gtest/gtest.h>
#include <boost/filesystem/operations.hpp>

#include <fstream>
#include <future>

namespace quillon_test {
namespace {

// The full text of a logout's answer, with no Set-Cookie line and no error member. The tests
// compare whole strings, so either of these appearing would fail them.
const char kLogoutAnswer[] = "Content-Type: application/json\r\n\r\n{\"action\":\"userLogout\"}";

TEST_F(CommandsTest, LogoutEndsTheSession) {
    // Two sessions are opened so that what the logout ends can be checked against a neighbour that
    // must survive it.
    const std::string sid = login();
    const std::string other = login();
    // With a file in it, the folder cannot go by removing an empty directory: the logout has to
    // remove the contents too.
    std::ofstream((sessionFolder(sid) / "report.xml").string()) << "<report/>";
    // The thread enters the logout acting as a user. Without this, the identity check below would
    // pass even if the logout never reverted anything.
    sspi::impersonateUser(L"bob");

    EXPECT_EQ(run(makeRequest({{"action", "userLogout"}, {"SID", sid}})), kLogoutAnswer);

    EXPECT_FALSE(stored(sid));
    EXPECT_TRUE(stored(other));
    EXPECT_FALSE(boost::filesystem::exists(sessionFolder(sid)));
    EXPECT_TRUE(boost::filesystem::exists(sessionFolder(other)));
    EXPECT_FALSE(sspi::isThreadImpersonated());
    const ServerCall last = server.journal().back();
    EXPECT_EQ(last.action, "userLogout");
    EXPECT_EQ(last.request.param("SID"), sid);
    // Two logins less one logout leave one client logged in and one pool object in use, so the
    // ended session's client went back to the pool.
    EXPECT_EQ(server.loggedInClients(), 1);
    EXPECT_EQ(pool->objectsInUse(), 1);
    // The ended SID is now answered like one that was never stored.
    EXPECT_EQ(run(makeRequest({{"action", "getHosts"}, {"SID", sid}})),
              "Content-Type: application/json\r\n\r\n"
              "{\"action\":\"getHosts\",\"error\":{\"id\":2,\"message\":\"SessionIdNotFoundError\"}}");
}

// A session's folder lies in the session storage wherever the settings put it: the login makes it there, the
// console commands write there and the logout removes it from there, so that the storage the application folder's
// owner moves aside and removes holds every session's files.
TEST_F(CommandsTest, EverySessionFolderLiesInTheSessionStorage) {
    const boost::filesystem::path sessions = boost::filesystem::path(folder.path().string()) / "Sessions";
    // Set before the login, because the login is what makes the folder.
    options.sessionFolder = toWide(sessions.string());
    const std::string sid = login();
    EXPECT_TRUE(boost::filesystem::is_directory(sessions / sid));
    EXPECT_FALSE(boost::filesystem::exists(boost::filesystem::path(folder.path().string()) / "SidStorage" / sid));
    run(makeRequest({{"action", "getHosts"}, {"SID", sid}}));
    // The server receives the session's folder as RPT_PATH, so this is where a console command is
    // told to write.
    EXPECT_EQ(server.journal().back().request.paramOr("RPT_PATH", ""), (sessions / sid).string());
    EXPECT_EQ(run(makeRequest({{"action", "userLogout"}, {"SID", sid}})), kLogoutAnswer);
    EXPECT_FALSE(boost::filesystem::exists(sessions / sid));
}

TEST_F(CommandsTest, LogoutWithoutSidIsRefused) {
    const std::string sid = login();
    // A missing SID and an empty one are refused alike, unlike an unknown SID, which gets the
    // plain logout answer.
    for (const cgictl::CGI& request :
         {makeRequest({{"action", "userLogout"}}), makeRequest({{"action", "userLogout"}, {"SID", ""}})}) {
        EXPECT_EQ(run(request),
                  "Content-Type: application/json\r\n\r\n"
                  "{\"action\":\"userLogout\",\"error\":{\"id\":2,\"message\":\"SessionIdNotFoundError\"}}");
    }
    EXPECT_TRUE(stored(sid));
    // The last call is still the one that ended the login, so neither refused request reached the
    // server.
    EXPECT_EQ(server.actions().back(), "getVirtualServerID");
}

TEST_F(CommandsTest, LogoutOfASessionThatIsNotStoredChangesNothing) {
    const std::string sid = login();
    const std::size_t calls = server.journal().size();
    // A short value, a relative path and 32 hexadecimal digits get the same answer as a real
    // logout, so the answer does not tell whether a session existed.
    for (const std::string unknown : {"0", "../../etc", "0123456789ABCDEF0123456789ABCDEF"}) {
        EXPECT_EQ(run(makeRequest({{"action", "userLogout"}, {"SID", unknown}})), kLogoutAnswer) << unknown;
    }
    EXPECT_EQ(server.journal().size(), calls);
    EXPECT_TRUE(stored(sid));
}

TEST_F(CommandsTest, LoggingOutTwiceAnswersTheSameAndChangesNothingMore) {
    const std::string sid = login();
    const std::string other = login();
    EXPECT_EQ(run(makeRequest({{"action", "userLogout"}, {"SID", sid}})), kLogoutAnswer);
    // Counted after the first logout, which makes a server call of its own; the second must add
    // none.
    const std::size_t calls = server.journal().size();
    EXPECT_EQ(run(makeRequest({{"action", "userLogout"}, {"SID", sid}})), kLogoutAnswer);
    EXPECT_EQ(server.journal().size(), calls);
    EXPECT_EQ(storage.size(), 1u);
    EXPECT_TRUE(stored(other));
}

TEST_F(CommandsTest, AFailingServerLogoutStillEndsTheSession) {
    const std::string sid = login();
    // Set after the login, so that the failure meets the logout alone.
    server.setLogoutFails(true);
    EXPECT_EQ(run(makeRequest({{"action", "userLogout"}, {"SID", sid}})), kLogoutAnswer);
    EXPECT_FALSE(stored(sid));
    EXPECT_FALSE(boost::filesystem::exists(sessionFolder(sid)));
    // The client leaves use although the server refused its logout; otherwise each such failure
    // would cost the pool a client.
    EXPECT_EQ(pool->objectsInUse(), 0);
}

TEST_F(CommandsTest, APlaceholderIsOnlyErased) {
    const std::string placeholder = storePlaceholder(cgictl::WAITING_TOKEN);
    EXPECT_EQ(run(makeRequest({{"action", "userLogout"}, {"SID", placeholder}})), kLogoutAnswer);
    EXPECT_FALSE(stored(placeholder));
    // No login ran in this test, so an empty journal shows that erasing the placeholder made no
    // server call.
    EXPECT_TRUE(server.journal().empty());
}

TEST_F(CommandsTest, LogoutWaitsForARunningCommandOfTheSession) {
    const std::string sid = login();
    const std::string other = login();
    server.holdAction("getHosts");
    auto hosts = std::async(std::launch::async, [&] {
        return run(makeRequest({{"action", "getHosts"}, {"SID", other}}));
    });
    // The logout may start only once getHosts is held in the server. Started earlier, it could end
    // the session first, and getHosts would find none.
    server.awaitHeld(1);
    auto loggedOut = std::async(std::launch::async, [&] {
        return run(makeRequest({{"action", "userLogout"}, {"SID", other}}));
    });
    // A timeout means that the logout is still waiting. Both tasks use launch::async, since a
    // deferred one would report deferred here and never have started.
    EXPECT_EQ(loggedOut.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    // Released before either get(), which would otherwise block on the held command.
    server.release();
    // The running command finishes whole, with its session's cookie, before the session ends.
    EXPECT_NE(hosts.get().find("Set-Cookie: SID=" + other), std::string::npos);
    EXPECT_EQ(loggedOut.get(), kLogoutAnswer);
    EXPECT_FALSE(stored(other));
    EXPECT_TRUE(stored(sid));
}

}  // namespace
}  // namespace quillon_test
