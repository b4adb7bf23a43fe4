// The security package and the Negotiate front against a real MIT KDC on loopback.
#include "tests/support/AuthFixture.h"
#include "tests/support/KerberosClient.h"
#include "tests/support/LocalKdc.h"

#include "frame/Encoding.h"
#include "platform/sspi/GssSecurityPackage.h"
#include "platform/sspi/ThreadIdentity.h"

#include <gtest/gtest.h>
#include <boost/make_shared.hpp>

#include <memory>

using namespace quillon_test;

namespace {

// Borrowed from KdcEnvironment, which owns the object; it is set only between that class's SetUp
// and TearDown, and the fixture uses it without a null check.
LocalKdc* g_kdc = nullptr;

// Keeps one KDC for the whole test run, since GoogleTest sets an environment up before the first
// test and tears it down after the last.
class KdcEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        m_kdc.reset(new LocalKdc);
        g_kdc = m_kdc.get();
    }
    void TearDown() override {
        // Cleared before the owner deletes the KDC, so the global never points at a destroyed
        // object.
        g_kdc = nullptr;
        m_kdc.reset();
    }

private:
    std::unique_ptr<LocalKdc> m_kdc;
};

// The initialiser registers the environment before main runs. GoogleTest takes ownership of it, so
// it must not be deleted here.
const ::testing::Environment* const g_environment = ::testing::AddGlobalTestEnvironment(new KdcEnvironment);

class KerberosTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp leaves it at once and keeps the test body from running, so no test sees
        // the package still null; TearDown runs all the same.
        if (!g_kdc->available()) {
            GTEST_SKIP() << "Skipped: " << g_kdc->skipReason();
        }
        package = boost::make_shared<sspi::GssSecurityPackage>(g_kdc->keytab());
    }
    // Impersonation belongs to the thread, which the tests share, so a test that stops at a failed
    // assertion must not leave the client's identity to the next one.
    void TearDown() override { sspi::revertToSelf(); }

    // Takes fresh credentials for each call, while the context belongs to the caller, who can go
    // on to query it or impersonate with it.
    sspi::SECURITY_STATUS accept(const std::string& token, sspi::CtxtHandle& context, std::string& output) {
        sspi::CredHandle credentials;
        EXPECT_EQ(sspi::SEC_E_OK, package->acquireCredentialsHandle(credentials));
        return package->acceptSecurityContext(credentials, context, true, token, output);
    }

    boost::shared_ptr<sspi::GssSecurityPackage> package;
};

}  // namespace

TEST_F(KerberosTest, TwoLegExchangeIdentifiesClient) {
    KerberosClient client;
    sspi::CtxtHandle context;
    std::string serverToken;
    // One client token is enough for the server to finish; its reply must still go back, so that
    // the client can complete its own side.
    ASSERT_EQ(sspi::SEC_E_OK, accept(client.firstToken(), context, serverToken));
    EXPECT_FALSE(serverToken.empty());
    EXPECT_TRUE(client.acceptServerToken(serverToken));
    EXPECT_EQ("alice@QUILLON.TEST", sspi::GssSecurityPackage::clientPrincipal(context));
    EXPECT_EQ("Kerberos", package->negotiatedPackageName(context));

    EXPECT_EQ(sspi::SEC_E_OK, package->impersonateSecurityContext(context));
    EXPECT_TRUE(sspi::isThreadImpersonated());
    EXPECT_EQ(L"alice", sspi::GetUserNameW());
    EXPECT_EQ(sspi::SEC_E_OK, package->revertSecurityContext(context));
    EXPECT_FALSE(sspi::isThreadImpersonated());
    EXPECT_NE(L"alice", sspi::GetUserNameW());
}

TEST_F(KerberosTest, RefusedTokensNeverImpersonate) {
    KerberosClient client;
    const std::string token = client.firstToken();
    sspi::CtxtHandle first;
    std::string output;
    // This first use has to succeed, or the same bytes in the table below would not count as a
    // replay.
    ASSERT_EQ(sspi::SEC_E_OK, accept(token, first, output));

    struct Case {
        const char* what;
        std::string token;
        sspi::SECURITY_STATUS status;
    };
    // Bytes that are no token at all give SEC_E_INVALID_TOKEN, whereas a real token used twice or
    // cut in half gives SEC_E_LOGON_DENIED.
    const Case cases[] = {
        {"replayed ticket", token, sspi::SEC_E_LOGON_DENIED},
        {"not a token", "garbage", sspi::SEC_E_INVALID_TOKEN},
        {"truncated ticket", token.substr(0, token.size() / 2), sspi::SEC_E_LOGON_DENIED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new context for each row, so that impersonation is tried on one whose only exchange
        // was refused.
        sspi::CtxtHandle context;
        EXPECT_EQ(c.status, accept(c.token, context, output));
        EXPECT_EQ(sspi::SEC_E_NO_IMPERSONATION, package->impersonateSecurityContext(context));
        EXPECT_FALSE(sspi::isThreadImpersonated());
    }
}

TEST_F(KerberosTest, MissingKeytabGivesNoCredentials) {
    // Construction accepts the absent file; the error is expected only when credentials are
    // acquired.
    sspi::GssSecurityPackage missing("FILE:" + g_kdc->folder() + "/no-such.keytab");
    sspi::CredHandle credentials;
    EXPECT_EQ(sspi::SEC_E_NO_CREDENTIALS, missing.acquireCredentialsHandle(credentials));
}

TEST_F(KerberosTest, KeytabFromEnvironmentWhenNoneIsGiven) {
    sspi::GssSecurityPackage fromEnvironment;
    KerberosClient client;
    sspi::CredHandle credentials;
    ASSERT_EQ(sspi::SEC_E_OK, fromEnvironment.acquireCredentialsHandle(credentials));
    sspi::CtxtHandle context;
    std::string output;
    // Accepting a real ticket shows that the keytab found holds the KDC's key for this service,
    // which acquiring credentials alone would not.
    EXPECT_EQ(sspi::SEC_E_OK,
              fromEnvironment.acceptSecurityContext(credentials, context, true, client.firstToken(), output));
}

TEST_F(KerberosTest, NegotiateHeaderWithTicketGetsKerberosSession) {
    AuthFixture auth(package);
    cgictl::CGI request;
    request.setParam("action", "getHosts");
    request.setParam("HTTP_AUTHORIZATION", "Negotiate " + negotiateToken());
    std::string answer;
    ASSERT_EQ(0, auth.authenticate(request, answer));

    ASSERT_EQ(0u, answer.find("Set-Cookie: SID="));
    // "Set-Cookie: SID=" is 16 characters long, so the 32-character session id starts at offset
    // 16.
    const std::string sid = answer.substr(16, 32);
    EXPECT_EQ(boost::optional<int>(cgictl::AUTH_COMPLETED_KERBEROS), auth.status(sid));
    const auto logins = auth.logins->entries();
    ASSERT_EQ(1u, logins.size());
    EXPECT_EQ(L"alice", logins[0].identity);
    EXPECT_EQ("alice", logins[0].request.param("username"));
    EXPECT_FALSE(sspi::isThreadImpersonated());

    // The same ticket again is a replay: no second session.
    cgictl::CGI replay;
    // Copied from the first request so that the ticket is the very same one.
    replay.setParam("HTTP_AUTHORIZATION", request.param("HTTP_AUTHORIZATION"));
    std::string again;
    EXPECT_EQ(1, auth.authenticate(replay, again));
    // This request was given no SID, so the one looked up here is what authenticate stored in it.
    EXPECT_EQ(boost::optional<int>(cgictl::NO_NEGOTIATE_SUPPORT), auth.status(replay.param("SID")));
    EXPECT_EQ(1u, auth.logins->entries().size());
}

TEST_F(KerberosTest, FactoryFrontUsesKeytabFromEnvironment) {
    AuthFixture auth(package);
    // The front is not handed the fixture's package, and it works on the fixture's storage and
    // lock through pointers, so auth must outlive it.
    const auto front = cgictl::makeKerberosSecurityContextManager(auth.pipeline.creator, &auth.pipeline.options,
                                                                  &auth.pipeline.storage, &auth.pipeline.storageLock);
    cgictl::CGI request;
    request.setParam("HTTP_AUTHORIZATION", "Negotiate " + negotiateToken());
    std::string answer;
    // Both leading arguments are the same string, so the cookie check below looks at whatever was
    // written through either.
    EXPECT_EQ(0, front->authenticate(answer, answer, request));
    EXPECT_EQ(0u, answer.find("Set-Cookie: SID="));
}
