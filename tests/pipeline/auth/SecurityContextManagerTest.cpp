// The Negotiate/Basic state machine over a scripted security package and the session doubles.
#include "tests/support/AuthFixture.h"
#include "tests/support/FakeSecurityPackage.h"

#include "pipeline/CookieLine.h"
#include "pipeline/SessionLookup.h"
#include "platform/sspi/ThreadIdentity.h"
#include "tests/support/ConsoleClientDouble.h"
#include "tests/support/TraceCapture.h"

#include "frame/Error.h"

#include <gtest/gtest.h>
#include <boost/make_shared.hpp>

#include <string>

using namespace quillon_test;
using cgictl::CGI;

namespace {

// The first challenge names this action even though the requests in these tests ask for getHosts;
// the answer to a malformed header names the request's own action instead.
const char kChallengeBody[] =
    "{\"action\":\"GetBrivaneVersion\",\"error\":{\"id\":2,\"message\":\"SessionIdNotFoundError\"}}";
const char kVersionAnswer[] = "Content-Type: application/json\r\n\r\n{\"action\":\"GetBrivaneVersion\"}";

// Builds the whole 401 answer in its exact header order, so that tests compare it byte for byte.
// The authenticate line is passed in complete, because a later leg of the negotiation carries a
// server token after the scheme.
std::string challenge(const std::string& authenticateLine, const std::string& sid, const std::string& date) {
    return "Status: 401\r\n" + authenticateLine + "\r\nContent-Type: application/json\r\nSet-Cookie: SID=" + sid +
           "; expires=" + date + "; SameSite=Strict\r\n\r\n" + kChallengeBody;
}

// The answer equals `expected(date)` for the cookie date of a moment during the call.
template <class Expected>
void expectWithCookieDate(const std::string& answer, const std::string& before, const std::string& after,
                          Expected expected) {
    // The caller formats the date before and after the call. If it changes in between, say from
    // 10:00:00 to 10:00:01, the answer may hold either one, so a mismatch with the first is only a
    // failure if the second differs too.
    if (answer != expected(before)) {
        EXPECT_EQ(expected(after), answer);
    }
}

// Cuts the 32 characters after the first SID cookie, without checking them; callers that need a
// real SID pass the result to isWellFormedSid. An answer without the cookie gives an empty string.
std::string cookieSid(const std::string& answer) {
    const std::string key = "Set-Cookie: SID=";
    const auto at = answer.find(key);
    return at == std::string::npos ? std::string() : answer.substr(at + key.size(), 32);
}

// An empty argument leaves its parameter out altogether instead of setting it to an empty value,
// so the tests exercise a request that truly lacks the SID or the header.
CGI requestWith(const std::string& sid, const std::string& header) {
    CGI request;
    request.setParam("action", "getHosts");
    if (!sid.empty()) {
        request.setParam("SID", sid);
    }
    if (!header.empty()) {
        request.setParam("HTTP_AUTHORIZATION", header);
    }
    return request;
}

// The raw text is a script for the fake package: "name:alice" completes as that client, "continue"
// asks for another token and "status:..." makes the step end with that status.
std::string negotiate(const std::string& raw) { return "Negotiate " + encoded(raw); }

// The package must stay declared before the fixture member, since members are initialised in
// declaration order and the fixture is built from it. Keeping the pointer here lets a test script
// the package and look at what it was asked.
class SecurityContextManagerTest : public ::testing::Test {
protected:
    SecurityContextManagerTest() : package(boost::make_shared<FakeSecurityPackage>()), auth(package) {}

    boost::shared_ptr<FakeSecurityPackage> package;
    AuthFixture auth;
};

}  // namespace

TEST_F(SecurityContextManagerTest, NoSidNoHeaderStoresPlaceholderAndAnswersFirstChallenge) {
    CGI request = requestWith("", "");
    // A non-empty start value shows that the answer is replaced, not appended to.
    std::string answer = "old";
    const std::string before = cgictl::formatCookieExpires(86400);
    EXPECT_EQ(0, auth.authenticate(request, answer));
    const std::string after = cgictl::formatCookieExpires(86400);

    const std::string sid = cookieSid(answer);
    EXPECT_TRUE(cgictl::isWellFormedSid(sid));
    EXPECT_EQ(boost::optional<int>(cgictl::WAITING_TOKEN), auth.status(sid));
    expectWithCookieDate(answer, before, after,
                         [&](const std::string& date) { return challenge("WWW-Authenticate: Negotiate", sid, date); });
    EXPECT_FALSE(auth.record(sid)->clientControl);
}

// Either parameter alone is enough to bypass the negotiation, even with a valid Negotiate header
// beside it. Result 1 then means that the request goes on as it came: the answer keeps its old
// text and no record is stored.
TEST_F(SecurityContextManagerTest, CredentialsInRequestGoOnWithoutRecord) {
    for (const char* name : {"username", "password"}) {
        CGI request = requestWith("", negotiate("name:alice"));
        request.setParam(name, "x");
        std::string answer = "untouched";
        EXPECT_EQ(1, auth.authenticate(request, answer)) << name;
        EXPECT_EQ("untouched", answer);
        EXPECT_EQ(0u, auth.size());
    }
}

// Rows of the state table that end in the record alone: status before, Authorization header,
// status after, result, added noTokenCount.
struct Row {
    int before;
    std::string header;
    int after;
    // 0 means that authenticate has written the answer itself, 1 that the request goes on without
    // one, and 2 that the request has been turned into a password login.
    int result;
    // Goes up only where a waiting record, status 1 or 2, meets a missing or too short header. A
    // token that is present but fails does not count.
    int noToken;
};

// Only statuses 1 and 2 react to the header. The rows that start from 0, 3, 4, 5 or 7 keep their
// status and return 1 whatever the header holds, so a finished or unknown state is not negotiated
// again.
TEST_F(SecurityContextManagerTest, StateTable) {
    const Row rows[] = {
        {1, "", 5, 1, 1},
        {1, "Nego!", 5, 1, 1},
        {1, negotiate("status:80090308"), 5, 1, 0},  // the step throws (invalid token)
        {1, negotiate("status:8009030C"), 5, 1, 0},  // denied logon ends the negotiation
        {1, negotiate("status:80090301"), 5, 1, 0},  // invalid handle
        {1, negotiate("garbage"), 5, 1, 0},
        {1, negotiate("continue"), 2, 0, 0},
        {1, negotiate("status:00090314"), 2, 0, 0},  // complete and continue: another token
        {1, negotiate("status:00090313"), 5, 1, 0},  // "done" yet no client to impersonate
        {1, negotiate("name:SYSTEM"), 2, 0, 0},
        {1, "Basic " + encoded("bob:pw"), 5, 2, 0},
        {1, "Negotiate" + std::string(20, 'A'), 5, 0, 0},  // no blank: JSON error answer
        {2, "", 5, 1, 1},
        {2, "Nego!", 5, 1, 1},
        {2, "Basic " + encoded("bob:pw"), 5, 2, 0},
        {2, negotiate("anything"), 5, 1, 0},  // no context from a first iteration: the step throws
        {3, negotiate("name:alice"), 3, 1, 0},
        {4, negotiate("name:alice"), 4, 1, 0},
        {5, negotiate("name:alice"), 5, 1, 0},
        {5, "", 5, 1, 0},
        {0, negotiate("name:alice"), 0, 1, 0},
        {7, negotiate("name:alice"), 7, 1, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("status " + std::to_string(row.before) + ", header <" + row.header + ">");
        // Each row gets a record of its own, so no row sees the status or the counter another one
        // left.
        const std::string sid = auth.storeRecord(row.before);
        CGI request = requestWith(sid, row.header);
        std::string answer;
        EXPECT_EQ(row.result, auth.authenticate(request, answer));
        EXPECT_EQ(boost::optional<int>(row.after), auth.status(sid));
        EXPECT_EQ(row.noToken, auth.record(sid)->noTokenCount);
        // Ties the two outputs together: an answer is present exactly when the result is 0. This
        // needs the fresh empty string of each round.
        EXPECT_EQ(row.result == 0, !answer.empty());
        EXPECT_FALSE(sspi::isThreadImpersonated());
    }
    // The Basic rows return 2 without logging in here; they only rewrite the request for a later
    // step.
    EXPECT_TRUE(auth.logins->entries().empty());
}

// A client that sends its token at once is not made to repeat it after a bare challenge: the
// record is created and the token handled within one call.
TEST_F(SecurityContextManagerTest, TokenOnFirstRequestIsProcessedInThatRequest) {
    CGI request = requestWith("", negotiate("continue"));
    std::string answer;
    const std::string before = cgictl::formatCookieExpires(86400);
    EXPECT_EQ(0, auth.authenticate(request, answer));
    const std::string after = cgictl::formatCookieExpires(86400);

    // authenticate writes the SID of the new record back into the request. The comparison below
    // then proves that the cookie carries the same one.
    const std::string sid = request.param("SID");
    EXPECT_TRUE(cgictl::isWellFormedSid(sid));
    EXPECT_EQ(boost::optional<int>(cgictl::WAITING_SECOND_TOKEN), auth.status(sid));
    expectWithCookieDate(answer, before, after, [&](const std::string& date) {
        return challenge("WWW-Authenticate: Negotiate " + encoded("server-leg"), sid, date);
    });
    // The step opened a new context; the second token of a negotiation must show 0 here.
    EXPECT_EQ(1, package->lastIsNew);
}

// Follows the full path of one token: a placeholder record is made, the client is impersonated,
// the login runs under that identity, and its new session replaces the placeholder. The version is
// then asked for with the new SID and returned behind the cookie line.
TEST_F(SecurityContextManagerTest, CompletedFirstTokenLogsInAsClientAndAnswersVersion) {
    // The journal is static, so it outlives a single test; entries of earlier logins would spoil
    // the exact comparison below.
    ConsoleClientDouble::clearJournal();
    CGI request = requestWith("", negotiate("name:alice"));
    request.setParam("vServerName", "vs1");
    std::string answer;
    const std::string before = cgictl::formatCookieExpires(86400);
    EXPECT_EQ(0, auth.authenticate(request, answer));
    const std::string after = cgictl::formatCookieExpires(86400);

    // Two SIDs are in play: the request still holds the placeholder's, while the cookie holds the
    // one the login returned. Handing the placeholder's SID to the browser would name a record
    // that is gone.
    const std::string placeholder = request.param("SID");
    const std::string sid = cookieSid(answer);
    ASSERT_TRUE(cgictl::isWellFormedSid(sid));
    EXPECT_NE(placeholder, sid);
    // No status line and no challenge: the cookie is put directly in front of the version answer,
    // whose own headers follow it.
    expectWithCookieDate(answer, before, after, [&](const std::string& date) {
        return "Set-Cookie: SID=" + sid + "; expires=" + date + "; SameSite=Strict\r\n" + kVersionAnswer;
    });
    EXPECT_EQ(boost::optional<int>(cgictl::AUTH_COMPLETED_KERBEROS), auth.status(sid));
    EXPECT_FALSE(auth.status(placeholder));
    EXPECT_EQ(std::vector<std::string>{"GetBrivaneVersion " + sid}, ConsoleClientDouble::journal());

    const auto logins = auth.logins->entries();
    ASSERT_EQ(1u, logins.size());
    // The identity is the one the login ran under, which is a separate matter from the username
    // parameter checked below.
    EXPECT_EQ(L"alice", logins[0].identity);
    const CGI& login = logins[0].request;
    EXPECT_EQ("userLogin", login.param("action"));
    EXPECT_EQ("alice", login.param("username"));
    // The password stays empty because the impersonated identity stands in for it; isNegotiate
    // marks the login as one of this kind.
    EXPECT_EQ("", login.param("password"));
    EXPECT_EQ(placeholder, login.param("SID"));
    EXPECT_EQ("vs1", login.param("vServerName"));
    EXPECT_EQ("0", login.param("cb"));
    EXPECT_EQ("0", login.param("HTTP_USER_AGENT"));
    EXPECT_EQ("1", login.param("IS_EXECUTABLE"));
    EXPECT_EQ("true", login.param("isNegotiate"));
    // The login adds where the server is.
    EXPECT_EQ("127.0.0.1", login.param("ServerAddress"));
    // Ten parameters are checked by name above, so two more are present. The total catches
    // anything else that starts to leak from the browser's request into the login; a deliberate
    // addition has to raise it.
    EXPECT_EQ(12u, login.paramMap.size());
    EXPECT_FALSE(sspi::isThreadImpersonated());
}

// The two requests are joined only by the placeholder's SID, whose record keeps the half-built
// context. The same "anything" token fails in the state table, where a record with status 2 is
// stored without such a context.
TEST_F(SecurityContextManagerTest, SecondTokenCompletesContextOfFirst) {
    CGI first = requestWith("", negotiate("continue"));
    std::string answer;
    ASSERT_EQ(0, auth.authenticate(first, answer));
    const std::string placeholder = first.param("SID");

    CGI second = requestWith(placeholder, negotiate("anything"));
    // Emptied so that the cookie read below can only come from the second answer, not from the
    // challenge of the first.
    answer.clear();
    EXPECT_EQ(0, auth.authenticate(second, answer));
    EXPECT_EQ(0, package->lastIsNew);
    const std::string sid = cookieSid(answer);
    EXPECT_EQ(boost::optional<int>(cgictl::AUTH_COMPLETED_KERBEROS), auth.status(sid));
    ASSERT_EQ(1u, auth.logins->entries().size());
    EXPECT_EQ(L"second", auth.logins->entries()[0].identity);
}

TEST_F(SecurityContextManagerTest, SecondTokenThatLeavesContextIncompleteGetsNoSession) {
    CGI first = requestWith("", negotiate("continue"));
    std::string answer;
    ASSERT_EQ(0, auth.authenticate(first, answer));
    const std::string placeholder = first.param("SID");

    // Here the context exists, but the scripted status leaves it unfinished after the second
    // token. The negotiation then ends instead of asking for a third, and no login is attempted.
    CGI second = requestWith(placeholder, negotiate("status:00090312"));
    answer.clear();
    EXPECT_EQ(1, auth.authenticate(second, answer));
    EXPECT_EQ("", answer);
    EXPECT_EQ(boost::optional<int>(cgictl::NO_NEGOTIATE_SUPPORT), auth.status(placeholder));
    EXPECT_TRUE(auth.logins->entries().empty());
}

// A valid token whose login fails must not leave a record that passes for a session. The
// placeholder stays, marked as not negotiable, which is why one record is still counted.
TEST_F(SecurityContextManagerTest, FailedKerberosLoginLeavesNoUsablePlaceholder) {
    auth.logins->failing = true;
    CGI request = requestWith("", negotiate("name:alice"));
    std::string answer;
    EXPECT_EQ(1, auth.authenticate(request, answer));
    const std::string placeholder = request.param("SID");
    EXPECT_EQ(boost::optional<int>(cgictl::NO_NEGOTIATE_SUPPORT), auth.status(placeholder));
    EXPECT_EQ(1u, auth.size());

    // The request now carries the placeholder's SID, so the lookup finds an existing record and
    // must still refuse it.
    std::string sid;
    EXPECT_THROW(cgictl::getCheckedSession(request, sid, &auth.pipeline.storage, &auth.pipeline.options),
                 cgictl::Error::SessionIdNotFoundError);
    // Not negotiated again: the browser logs in with a password.
    CGI next = requestWith(placeholder, negotiate("name:alice"));
    EXPECT_EQ(1, auth.authenticate(next, answer));
    // The failed attempt is itself the one entry; a second would mean that the repeated token had
    // started another login.
    EXPECT_EQ(1u, auth.logins->entries().size());
}

// The login returns normally here, yet its result is checked before use: no cookie is sent and the
// version is not asked for, as the empty journal shows.
TEST_F(SecurityContextManagerTest, LoginWhoseResultIsNoSidCountsAsFailed) {
    auth.logins->answerNotSid = true;
    ConsoleClientDouble::clearJournal();
    CGI request = requestWith("", negotiate("name:alice"));
    std::string answer;
    EXPECT_EQ(1, auth.authenticate(request, answer));
    EXPECT_EQ("", answer);
    EXPECT_TRUE(ConsoleClientDouble::journal().empty());
}

// The decoded text is split at its first colon only, so "bob:pa:ss:word" gives user "bob" and
// password "pa:ss:word". An empty user or password is passed on, and UTF-8 bytes stay unchanged.
TEST_F(SecurityContextManagerTest, BasicCredentialsBecomePasswordLogin) {
    struct Case {
        std::string decoded;
        std::string user;
        std::string password;
    };
    const Case cases[] = {
        {"bob:pa:ss:word", "bob", "pa:ss:word"},
        {"bob:", "bob", ""},
        {":secret", "", "secret"},
        {"j\xC3\xBCrgen:p\xC3\xA4ss", "j\xC3\xBCrgen", "p\xC3\xA4ss"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.decoded);
        const std::string sid = auth.storeRecord(cgictl::WAITING_TOKEN);
        CGI request = requestWith(sid, "Basic " + encoded(c.decoded));
        std::string answer;
        EXPECT_EQ(2, auth.authenticate(request, answer));
        // The request is rewritten in place: its action was getHosts before the call.
        EXPECT_EQ("userLogin", request.param("action"));
        EXPECT_EQ(c.user, request.param("username"));
        EXPECT_EQ(c.password, request.param("password"));
        EXPECT_EQ(boost::optional<int>(cgictl::NO_NEGOTIATE_SUPPORT), auth.status(sid));
    }
}

// Three ways to be malformed: decoded text without a colon, a scheme with no blank after it, and a
// scheme with nothing behind the blank. Each is answered at once with result 0, and the record
// stops negotiating.
TEST_F(SecurityContextManagerTest, MalformedAuthorizationGetsJsonErrorAnswer) {
    const std::string headers[] = {"Basic " + encoded("no-colon-here"), "NegotiateYIIBxyz", "Basic "};
    for (const std::string& header : headers) {
        SCOPED_TRACE(header);
        const std::string sid = auth.storeRecord(cgictl::WAITING_TOKEN);
        CGI request = requestWith(sid, header);
        std::string answer;
        EXPECT_EQ(0, auth.authenticate(request, answer));
        EXPECT_EQ(
            "Content-Type: application/json\r\n\r\n"
            "{\"action\":\"getHosts\",\"error\":{\"id\":3,\"message\":\"AuthenticationError\"}}",
            answer);
        EXPECT_EQ(boost::optional<int>(cgictl::NO_NEGOTIATE_SUPPORT), auth.status(sid));
        // No half-parsed user name may be left in the request.
        EXPECT_FALSE(request.paramOr("username", "").size());
    }
}

TEST_F(SecurityContextManagerTest, ShortHeaderEndsNegotiationForLaterRequests) {
    const std::string sid = auth.storeRecord(cgictl::WAITING_TOKEN);
    CGI request = requestWith(sid, "Nego!");
    std::string answer;
    EXPECT_EQ(1, auth.authenticate(request, answer));
    EXPECT_EQ(1, auth.record(sid)->noTokenCount);

    // Capture starts after the first call, so the search covers only the second. That one finds
    // the negotiation already ended and must neither mention a token nor raise the counter again.
    TraceCapture trace(cctrace::Level::Debug);
    EXPECT_EQ(1, auth.authenticate(request, answer));
    EXPECT_FALSE(trace.contains("token"));
    EXPECT_EQ(1, auth.record(sid)->noTokenCount);
}

// Two checks are needed, one before decoding and one after. Sixteen bytes take six groups of four
// characters, so 24 characters must be let through as text; but the same 24 can hold 18 bytes,
// which only the decoded size reveals.
TEST_F(SecurityContextManagerTest, TokenLargerThanPackageMaximumIsRefusedUnread) {
    package->maxToken = 16;
    // Too long as text; and short enough as text (24 characters) yet 18 bytes once decoded.
    for (const std::string& raw : {"name:" + std::string(100, 'x'), "name:" + std::string(13, 'x')}) {
        SCOPED_TRACE(raw);
        const std::string sid = auth.storeRecord(cgictl::WAITING_TOKEN);
        CGI request = requestWith(sid, negotiate(raw));
        std::string answer;
        EXPECT_EQ(1, auth.authenticate(request, answer));
        EXPECT_EQ(boost::optional<int>(cgictl::NO_NEGOTIATE_SUPPORT), auth.status(sid));
    }
    // Both tokens were turned away before the package was asked to accept anything.
    EXPECT_EQ(0, package->accepts);
}

TEST_F(SecurityContextManagerTest, CredentialsThatCannotBeAcquiredEndNegotiation) {
    package->acquireStatus = sspi::SEC_E_NO_CREDENTIALS;
    CGI request = requestWith("", negotiate("name:alice"));
    std::string answer;
    EXPECT_EQ(1, auth.authenticate(request, answer));
    EXPECT_EQ("", answer);
    EXPECT_TRUE(ConsoleClientDouble::journal().empty());
}

// The given text is not kept as a key: the client gets a freshly made SID, just as if it had sent
// none, and only that one record exists.
TEST_F(SecurityContextManagerTest, MalformedSidIsTreatedAsUnknown) {
    CGI request = requestWith("../../etc/passwd", "");
    std::string answer;
    EXPECT_EQ(0, auth.authenticate(request, answer));
    EXPECT_TRUE(cgictl::isWellFormedSid(cookieSid(answer)));
    EXPECT_EQ(1u, auth.size());
}

// Runs one request through each path that handles credentials: Basic, a completed token, a
// continued one, and a header without a scheme. Both the plain and the encoded form of a secret
// count as a leak.
TEST_F(SecurityContextManagerTest, NoSecretReachesTrace) {
    TraceCapture trace(cctrace::Level::Debug);
    std::string answer;
    CGI basic = requestWith("", "Basic " + encoded("bob:S3cret-pw"));
    EXPECT_EQ(2, auth.authenticate(basic, answer));
    CGI kerberos = requestWith("", negotiate("name:alice"));
    EXPECT_EQ(0, auth.authenticate(kerberos, answer));
    CGI continued = requestWith("", negotiate("continue"));
    EXPECT_EQ(0, auth.authenticate(continued, answer));
    CGI noBlank = requestWith("", encoded("carol:N0blank-pw"));
    EXPECT_EQ(0, auth.authenticate(noBlank, answer));

    for (const std::string& secret :
         {std::string("S3cret"), encoded("bob:S3cret-pw"), encoded("name:alice"), std::string("name:alice"),
          encoded("server-leg"), std::string("server-leg"), encoded("carol:N0blank-pw")}) {
        EXPECT_FALSE(trace.contains(secret)) << secret;
    }
    // Guards the checks above, which would also pass if nothing had been captured.
    EXPECT_TRUE(trace.contains("Negotiate authentication iteration started."));
}

TEST(SecurityContextManagerPlaceholders, ExpireAfterPlaceholderTimeoutNotSessionTimeout) {
    SessionOptions options;
    // With a timeout of zero a placeholder is due as soon as the next request comes, while the
    // session timeout keeps its default.
    options.placeholderTimeout = 0;
    AuthFixture auth(boost::make_shared<FakeSecurityPackage>(), options);
    std::string answer;
    CGI first = requestWith("", "");
    ASSERT_EQ(0, auth.authenticate(first, answer));
    const std::string old = cookieSid(answer);
    CGI second = requestWith("", "");
    ASSERT_EQ(0, auth.authenticate(second, answer));
    EXPECT_FALSE(auth.status(old));
    // The record just made survives the call that made it, even though its timeout is zero as
    // well.
    EXPECT_TRUE(auth.status(cookieSid(answer)));
}

// A flood of credential-less requests: the placeholders stay at the cap, the oldest going
// first; logged-in sessions are never counted or evicted.
TEST(SecurityContextManagerPlaceholders, StayAtTheirCapOldestFirst) {
    SessionOptions options;
    options.maxPlaceholders = 3;
    AuthFixture auth(boost::make_shared<FakeSecurityPackage>(), options);
    std::string answer;
    // Logging in first makes the session the oldest record, so an eviction that went by age alone
    // would take it before the placeholders.
    CGI login = requestWith("", negotiate("name:alice"));
    ASSERT_EQ(0, auth.authenticate(login, answer));
    const std::string session = cookieSid(answer);
    std::vector<std::string> placeholders;
    for (int i = 0; i < 6; ++i) {
        CGI request = requestWith("", "");
        ASSERT_EQ(0, auth.authenticate(request, answer));
        placeholders.push_back(cookieSid(answer));
    }
    EXPECT_EQ(1u + 3u, auth.size());
    EXPECT_EQ(boost::optional<int>(cgictl::AUTH_COMPLETED_KERBEROS), auth.status(session));
    for (int i = 0; i < 6; ++i) {
        // Six placeholders against a cap of three: numbers 0 to 2 are pushed out by 3 to 5.
        EXPECT_EQ(i >= 3, static_cast<bool>(auth.status(placeholders[i]))) << "placeholder " << i;
    }
}

TEST(SecurityContextManagerPlaceholders, LiveUntilTimeoutAndErasedWithManager) {
    AuthFixture auth(boost::make_shared<FakeSecurityPackage>());
    std::string answer;
    for (int i = 0; i < 3; ++i) {
        CGI request = requestWith("", "");
        ASSERT_EQ(0, auth.authenticate(request, answer));
    }
    CGI login = requestWith("", negotiate("name:alice"));
    ASSERT_EQ(0, auth.authenticate(login, answer));
    const std::string session = cookieSid(answer);
    // Three placeholders and one session; the login's own placeholder is already gone, otherwise
    // there would be five.
    EXPECT_EQ(4u, auth.size());

    // Destroying the manager removes its placeholders, but the storage and the finished session in
    // it live on.
    auth.manager.reset();
    EXPECT_EQ(1u, auth.size());
    EXPECT_EQ(boost::optional<int>(cgictl::AUTH_COMPLETED_KERBEROS), auth.status(session));
}

// Covers a thread that arrives with a leftover identity, first through a single step called
// directly and then through authenticate as a whole.
TEST_F(SecurityContextManagerTest, IterationOnThreadStillImpersonatingDropsPreviousClient) {
    sspi::impersonateUser(L"mallory");
    sspi::CredHandle credentials;
    sspi::CtxtHandle context;
    std::string serverToken;
    // The empty name says that no client is known yet, as the context still needs another token.
    EXPECT_EQ(L"", auth.manager->authStep(encoded("continue"), serverToken, credentials, context, true));
    EXPECT_EQ(encoded("server-leg"), serverToken);
    EXPECT_FALSE(sspi::isThreadImpersonated());

    // Whatever the outcome, no identity outlives authenticate on its thread.
    const std::string sid = auth.storeRecord(cgictl::AUTH_COMPLETED);
    sspi::impersonateUser(L"mallory");
    CGI request = requestWith(sid, "");
    std::string answer;
    // The record's status calls for no negotiation at all, yet the leftover identity is dropped on
    // this path too.
    EXPECT_EQ(1, auth.authenticate(request, answer));
    EXPECT_FALSE(sspi::isThreadImpersonated());
}
