// Every end of a logged-in session is told to the session end handler, once, after the storage lock is released,
// so that what the command manager holds for the session goes with it; a placeholder's removal is not an end.

#include "CommandsFixture.h"

#include "platform/sspi/ThreadIdentity.h"

#include <gtest/gtest.h>

#include <boost/thread/locks.hpp>

#include <mutex>
#include <vector>

namespace quillon_test {
namespace {

class SessionEndTest : public CommandsTest {
protected:
    SessionEndTest() {
        creator->setSessionEndHandler([this](const std::string& sid) {
            // The handler may take the command manager's lock, which comes before the storage lock: it must never
            // be called with the storage lock held.
            const bool storageFree = storageLock.try_lock();
            if (storageFree) storageLock.unlock();
            std::lock_guard<std::mutex> lock(m_toldLock);
            m_told.push_back(storageFree ? sid : "held the storage lock: " + sid);
        });
    }
    enum class End { Logout, Expiry, KerberosLogin, StoppedServer };
    void endBy(End end, const std::string& sid) {
        switch (end) {
            case End::Logout:
                run(makeRequest({{"action", "userLogout"}, {"SID", sid}}));
                break;
            case End::Expiry: {
                const auto session = record(sid);
                boost::lock_guard<boost::mutex> lock(session->mutex);
                session->armExpiry(0);
                break;
            }
            case End::KerberosLogin:
                kerberosLogin(sid);
                break;
            case End::StoppedServer:
                run(makeRequest({{"action", "stopped"}, {"SID", sid}}));
                break;
        }
    }
    // The Kerberos login the Negotiate front runs for a request that names `sid`.
    void kerberosLogin(const std::string& sid) {
        sspi::impersonateUser(L"admin");
        cgictl::CGI request = makeRequest({{"action", "userLogin"},
                                           {"username", "admin"},
                                           {"password", "typed by nobody"},
                                           {"SID", sid},
                                           {"vServerName", ""},
                                           {"isNegotiate", "true"}});
        (*creator->createCommand("kerberosLogin", request))();
        sspi::revertToSelf();
    }
    std::vector<std::string> told() {
        std::lock_guard<std::mutex> lock(m_toldLock);
        return m_told;
    }

private:
    std::mutex m_toldLock;
    std::vector<std::string> m_told;
};

TEST_F(SessionEndTest, EveryEndOfALoggedInSessionIsTold) {
    for (const End end : {End::Logout, End::Expiry, End::KerberosLogin, End::StoppedServer}) {
        const std::string sid = login();
        const std::size_t before = told().size();
        endBy(end, sid);
        EXPECT_TRUE(eventually([&] { return told().size() > before; })) << int(end);
        EXPECT_FALSE(stored(sid)) << int(end);
        const std::vector<std::string> all = told();
        EXPECT_EQ(std::vector<std::string>(all.begin() + before, all.end()), std::vector<std::string>{sid}) << int(end);
    }
}

TEST_F(SessionEndTest, NoEndIsToldWhereNoLoggedInSessionEnded) {
    const std::string placeholder = storePlaceholder(cgictl::WAITING_TOKEN);
    run(makeRequest({{"action", "userLogout"}, {"SID", placeholder}}));
    kerberosLogin(storePlaceholder(cgictl::WAITING_SECOND_TOKEN));
    run(makeRequest({{"action", "userLogout"}, {"SID", "0123456789ABCDEF0123456789ABCDEF"}}));
    const std::string sid = login();
    run(makeRequest({{"action", "userLogin"}, {"username", "admin"}, {"password", "secret"}, {"SID", sid}}));
    EXPECT_TRUE(stored(sid)) << "renewed";
    EXPECT_TRUE(told().empty());
}

}  // namespace
}  // namespace quillon_test
