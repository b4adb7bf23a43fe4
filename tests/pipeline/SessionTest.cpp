/*
 * Drives console sessions through login, commands, logout and expiry against a client double, and
 * checks what is left in the storage, the double's journal and the captured trace. Most tests log
 * in through Pipeline and then either run requests or call expireSession directly, which stands in
 * for a timer that has fired. Tests that reach into pipeline.storage hold storageLock meanwhile,
 * while expireSession is given that lock's address and is called without it held. Where the order
 * of two threads matters, a Gate stops the first command inside the client until the second thread
 * has had time to arrive. The journal and the failure switch are static, so the fixture resets
 * them between tests.
 */
#include "tests/support/Pipeline.h"

#include "frame/Error.h"
#include "pipeline/CookieLine.h"
#include "pipeline/SessionExpiry.h"
#include "pipeline/SessionLookup.h"
#include "platform/sspi/ThreadIdentity.h"
#include "tests/support/TraceCapture.h"

#include <gtest/gtest.h>

#include <boost/asio/error.hpp>
#include <boost/exception/get_error_info.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>
#include <boost/thread/locks.hpp>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <memory>
#include <stdexcept>
#include <thread>

namespace {

using quillon_test::eventually;
using quillon_test::makeRequest;
using quillon_test::Pipeline;
using quillon_test::SessionOptions;

// The other options keep their defaults. The unit is seconds, so withTimeout(1) gives a session
// that a test can wait out.
SessionOptions withTimeout(int seconds) {
    SessionOptions options;
    options.sessionTimeout = seconds;
    return options;
}

// Compares whole entries, not prefixes: "userLogout " + sid counts the logouts of that session
// alone.
int journalCount(const std::string& entry) {
    const auto journal = ConsoleClientDouble::journal();
    return static_cast<int>(std::count(journal.begin(), journal.end(), entry));
}

class Sessions : public ::testing::Test {
protected:
    void SetUp() override {
        ConsoleClientDouble::clearJournal();
        ConsoleClientDouble::failing() = false;
    }
    // Runs after a failed assertion or an exception too, so a double left failing cannot spoil a
    // later test.
    void TearDown() override { ConsoleClientDouble::failing() = false; }
};

TEST_F(Sessions, LoginStoresALoggedInRecordAndArmsItsTimer) {
    Pipeline pipeline;
    const std::string sid = pipeline.login("alice");
    ASSERT_TRUE(cgictl::isWellFormedSid(sid)) << sid;
    // Keeps the storage from changing while the reference to the record is in use.
    boost::shared_lock<cgictl::SessionStorageLock> lock(pipeline.storageLock);
    const auto& record = *pipeline.storage.at(sid);
    EXPECT_EQ(cgictl::AUTH_COMPLETED, record.status);
    EXPECT_EQ("alice", record.username);
    EXPECT_TRUE(record.clientControl);
    // The time left counts down from the default of 86400 seconds. The lower bound of 86340 leaves
    // a slow machine one minute, and the upper one is inclusive because no time may have passed
    // yet.
    const auto left = record.expiryTimer.expires_from_now().total_seconds();
    EXPECT_GT(left, 86400 - 60);
    EXPECT_LE(left, 86400);
    // The entry ends at the space because a login request carries no SID.
    EXPECT_EQ(1, journalCount("userLogin "));
}

TEST_F(Sessions, TimeoutOfOneSecondLogsOutThroughTheClientAndRemovesTheFolder) {
    Pipeline pipeline(withTimeout(1));
    const std::string sid = pipeline.login("bob");
    boost::filesystem::create_directories(pipeline.folderOf(sid) / "reports");
    // The timer fires on its own, so the test polls. The logout and the folder are checked next
    // without polling: both have to be finished by the time the record is gone. Only the client's
    // return to the pool may come later.
    EXPECT_TRUE(eventually([&] { return !pipeline.stored(sid); }));
    EXPECT_EQ(1, journalCount("userLogout " + sid));
    EXPECT_FALSE(boost::filesystem::exists(pipeline.folderOf(sid)));
    EXPECT_TRUE(eventually([&] { return pipeline.pool->objectsInUse() == 0; })) << "the client went back";
}

TEST_F(Sessions, CancelledTimerDoesNothing) {
    Pipeline pipeline(withTimeout(1));
    quillon_test::TraceCapture trace(cctrace::Level::Debug);
    const std::string sid = pipeline.login("carol");
    pipeline.run(makeRequest({{"action", "userLogout"}, {"SID", sid}}));  // cancels the timer
    // 300 ms past the one-second timeout, so a timer that was still armed would have fired and
    // left its trace.
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));
    EXPECT_FALSE(trace.contains("Expire action started")) << trace.joined();
    EXPECT_EQ(1, journalCount("userLogout " + sid));

    // A cancelled asio wait still calls its handler, with operation_aborted. The record is already
    // gone here, so the missing start message is what shows that the handler turned back at the
    // error code.
    cgictl::expireSession(boost::asio::error::operation_aborted, sid, &pipeline.options, &pipeline.storage,
                          &pipeline.storageLock);
    EXPECT_FALSE(trace.contains("Expire action started"));
}

TEST_F(Sessions, CommandsOfOneSessionRunOneAfterTheOther) {
    auto gate = boost::make_shared<quillon_test::Gate>();
    Pipeline pipeline(SessionOptions(), gate);
    const std::string sid = pipeline.login("dave");
    std::string first, second;
    std::thread a([&] { first = pipeline.run(makeRequest({{"action", "getHosts"}, {"SID", sid}})); });
    // Makes sure the first command already holds the session; without this wait the second thread
    // could get there first.
    gate->awaitWaiting(1);
    std::thread b([&] { second = pipeline.run(makeRequest({{"action", "getGroups"}, {"SID", sid}})); });
    // Time for the second command to arrive. Had it not been held up by the session, it would
    // stand at the gate too and the count would be 2.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(1, gate->waiting()) << "the second command waits for the session, not at the gate";
    gate->open();
    a.join();
    b.join();
    EXPECT_NE(std::string::npos, first.find("{\"action\":\"getHosts\"}"));
    EXPECT_NE(std::string::npos, second.find("{\"action\":\"getGroups\"}"));
    // Position 0 means the cookie line opens the answer, ahead of any other output.
    EXPECT_EQ(0u, first.find("Set-Cookie: SID=" + sid + "; expires="));
}

TEST_F(Sessions, CommandReleaseReArmsTheTimerForTheWholeTimeout) {
    Pipeline pipeline(withTimeout(3600));
    const std::string sid = pipeline.login("erin");
    pipeline.run(makeRequest({{"action", "getHosts"}, {"SID", sid}}));
    boost::shared_lock<cgictl::SessionStorageLock> lock(pipeline.storageLock);
    // 3600 - 60 = 3540, which leaves a minute for the command and a slow machine.
    EXPECT_GT(pipeline.storage.at(sid)->expiryTimer.expires_from_now().total_seconds(), 3600 - 60);
}

// An expiry handler whose copy fails once `failing` is set: the guard's re-arm then fails.
struct FailingCopyHandler {
    // Shared by all copies, so the test can switch on the failure in a handler that is already
    // stored in the record.
    std::shared_ptr<bool> failing;
    explicit FailingCopyHandler(std::shared_ptr<bool> flag) : failing(std::move(flag)) {}
    // Declaring this constructor leaves the type without an implicit move constructor, so moving a
    // handler also comes through here and can throw.
    FailingCopyHandler(const FailingCopyHandler& other) : failing(other.failing) {
        if (*failing) {
            throw std::runtime_error("no copy");
        }
    }
    void operator()(const boost::system::error_code&) const {}
};

TEST_F(Sessions, FailedReArmStillLetsTheNextCommandIn) {
    Pipeline pipeline;
    const std::string sid = pipeline.login("kim");
    // Held to the end of the test, because `session` is an iterator into the storage and must stay
    // valid.
    boost::shared_lock<cgictl::SessionStorageLock> shared(pipeline.storageLock);
    const auto session = pipeline.storage.find(sid);
    const auto failing = std::make_shared<bool>(false);
    // The flag is still false, so the copies made while storing the handler succeed.
    session->second->expiryHandler = FailingCopyHandler(failing);
    quillon_test::TraceCapture trace(cctrace::Level::Error);
    {
        // The failure is switched on only after the guard has been built, so it strikes when the
        // guard re-arms the timer in its destructor. That exception has to be caught there and
        // traced, since one that left the destructor would end the process.
        cgictl::CommandInterfaceLock guard(session, 60);
        *failing = true;
    }
    EXPECT_TRUE(trace.contains("Exception in destructor (!!!) of CommandInterfaceLock class object."));
    // try_lock reports a session that is still locked as a test failure, where a plain lock would
    // hang.
    ASSERT_TRUE(session->second->mutex.try_lock()) << "the session stayed locked";
    session->second->mutex.unlock();
    *failing = false;
}

// Covers a missing or empty SID, SIDs that are not in the storage, and records that are stored but
// not logged in. All of them must end in the same error with id 2; only the trace tells the
// reasons apart.
TEST_F(Sessions, LookupRefusesWithId2) {
    Pipeline pipeline;
    const std::string sid = pipeline.login("frank");
    const std::string placeholderSid(32, 'A');
    const std::string freshSid(32, 'B');
    {
        // Exclusive because the map is changed. The block ends before the shared lock below is
        // taken, as this thread would otherwise wait for itself.
        boost::unique_lock<cgictl::SessionStorageLock> lock(pipeline.storageLock);
        auto placeholder = boost::make_shared<cgictl::SessionData>(pipeline.timerService);
        placeholder->status = cgictl::WAITING_TOKEN;
        pipeline.storage[placeholderSid] = placeholder;
        // Its status is left as the constructor set it, to show that merely being stored does not
        // make a session usable.
        pipeline.storage[freshSid] = boost::make_shared<cgictl::SessionData>(
            nullptr, freshSid, "u", "p", "", pipeline.timerService, cgictl::SessionData::ExpiryHandler());
    }
    // `trace` is searched for as a substring, so a case may give only part of the message. The
    // lower-case case replaces the last character of the live SID with 'a', so it differs from a
    // valid one in that place only.
    struct Case {
        const char* what;
        cgictl::CGI request;
        const char* trace;
    } const cases[] = {
        {"no SID", makeRequest({}), "SID is empty or was not received."},
        {"empty SID", makeRequest({{"SID", ""}}), "SID is empty or was not received."},
        {"unknown SID", makeRequest({{"SID", std::string(32, 'C')}}),
         "SID does not exist in internal session storage."},
        {"lower-case SID", makeRequest({{"SID", sid.substr(0, 31) + "a"}}), "SID does not exist"},
        {"path as SID", makeRequest({{"SID", "../../etc"}}), "SID does not exist"},
        {"placeholder", makeRequest({{"SID", placeholderSid}}), "session status is not equal to neither"},
        {"fresh record", makeRequest({{"SID", freshSid}}), "session status is not equal to neither"},
    };
    boost::shared_lock<cgictl::SessionStorageLock> lock(pipeline.storageLock);
    for (const Case& c : cases) {
        // A new capture for each case, so a message from an earlier one cannot satisfy the check.
        quillon_test::TraceCapture trace(cctrace::Level::Debug);
        // Starts as something no request sends. In the first two cases the expected value is
        // empty, and an empty start would not show whether the lookup wrote to it.
        std::string seen = "unset";
        try {
            cgictl::getCheckedSession(c.request, seen, &pipeline.storage, &pipeline.options);
            ADD_FAILURE() << c.what << " accepted";
        } catch (const cgictl::Error::SessionIdNotFoundError& e) {
            const std::int32_t* id = boost::get_error_info<cgictl::Error::errinfo_errorId>(e);
            // Must be an ASSERT, as the next line dereferences the pointer.
            ASSERT_TRUE(id) << c.what;
            EXPECT_EQ(2, *id) << c.what;
        }
        // The caller gets the received SID even when the lookup throws.
        EXPECT_EQ(c.request.paramOr("SID", ""), seen) << c.what;
        EXPECT_TRUE(trace.contains(c.trace)) << c.what << "\n" << trace.joined();
    }
    // The counterpart to the refusals: the live SID is accepted under the same lock, and the
    // iterator returned points at its entry.
    std::string seen;
    EXPECT_EQ(
        sid, cgictl::getCheckedSession(makeRequest({{"SID", sid}}), seen, &pipeline.storage, &pipeline.options)->first);
}

TEST_F(Sessions, PlaceholderExpiresWithoutTouchingAClient) {
    Pipeline pipeline;
    const std::string sid(32, 'D');
    {
        boost::unique_lock<cgictl::SessionStorageLock> lock(pipeline.storageLock);
        auto placeholder = boost::make_shared<cgictl::SessionData>(pipeline.timerService);
        placeholder->status = cgictl::WAITING_TOKEN;
        // The record does not come from a login, so the test gives it the expiry handler itself.
        placeholder->expiryHandler =
            cgictl::makeExpiryHandler(sid, &pipeline.options, &pipeline.storage, &pipeline.storageLock);
        pipeline.storage[sid] = placeholder;
        // Armed last: with 0 seconds the wait may end at once, and by then the status, the handler
        // and the storage entry are all in place.
        placeholder->armExpiry(0);
    }
    EXPECT_TRUE(eventually([&] { return !pipeline.stored(sid); }));
    // No login went through the double here, so a single entry would mean that the expiry had used
    // a client.
    EXPECT_TRUE(ConsoleClientDouble::journal().empty());
}

TEST_F(Sessions, LogoutFailureThatEscapesTheClientKeepsTheRecord) {
    Pipeline pipeline;
    const std::string sid = pipeline.login("gina");
    ConsoleClientDouble::failing() = true;
    quillon_test::TraceCapture trace(cctrace::Level::Debug);
    // Called on this thread, so the result can be checked at once without polling.
    cgictl::expireSession(boost::system::error_code(), sid, &pipeline.options, &pipeline.storage,
                          &pipeline.storageLock);
    EXPECT_TRUE(pipeline.stored(sid));
    EXPECT_TRUE(trace.contains("Error: probably access denied: server gone"));
    ConsoleClientDouble::failing() = false;
    // The kept record can be expired again: once the client works, the same call removes it.
    cgictl::expireSession(boost::system::error_code(), sid, &pipeline.options, &pipeline.storage,
                          &pipeline.storageLock);
    EXPECT_FALSE(pipeline.stored(sid));
}

TEST_F(Sessions, ExpiryOfAMalformedSidTouchesNoFolder) {
    Pipeline pipeline;
    const boost::filesystem::path outside(pipeline.folder.file("keep"));
    boost::filesystem::create_directories(outside);
    quillon_test::TraceCapture trace(cctrace::Level::Debug);
    cgictl::expireSession(boost::system::error_code(), "../keep", &pipeline.options, &pipeline.storage,
                          &pipeline.storageLock);
    EXPECT_TRUE(boost::filesystem::exists(outside));
    EXPECT_TRUE(trace.contains("session already deleted"));
    // The folder path is refused by an exception before anything can use it. The second SID has
    // the right length of 32 but lower-case letters, so length alone is not enough.
    EXPECT_THROW(pipeline.folderOf("../keep"), std::invalid_argument);
    EXPECT_THROW(pipeline.folderOf(std::string(32, 'a')), std::invalid_argument);
}

TEST_F(Sessions, ForcedExpiryDropsTheClientIdentityOfItsThread) {
    Pipeline pipeline;
    const std::string sid = pipeline.login("iris");
    // Impersonation belongs to a thread. expireSession is called directly and so runs on this same
    // thread, where its effect can be checked afterwards.
    sspi::impersonateUser(L"iris");
    quillon_test::TraceCapture trace(cctrace::Level::Debug);
    cgictl::expireSession(boost::system::error_code(), sid, &pipeline.options, &pipeline.storage,
                          &pipeline.storageLock);
    EXPECT_FALSE(sspi::isThreadImpersonated());
    EXPECT_TRUE(trace.contains("SetThreadToken(NULL, NULL)..."));
    EXPECT_FALSE(pipeline.stored(sid));
    // Leaves the thread without an identity for later tests, even if the expectation above failed.
    sspi::revertToSelf();
}

// Negotiate authentication changes a stored placeholder's status under the upgradable lock while
// session commands look the same SID up under the shared lock.
TEST_F(Sessions, LookupReadsAStatusThatAuthenticationChangesMeanwhile) {
    Pipeline pipeline;
    const std::string sid(32, 'E');
    // The test keeps its own pointer, so the writing thread reaches the record without going
    // through the map.
    const auto placeholder = boost::make_shared<cgictl::SessionData>(pipeline.timerService);
    placeholder->status = cgictl::WAITING_TOKEN;
    {
        boost::unique_lock<cgictl::SessionStorageLock> lock(pipeline.storageLock);
        pipeline.storage[sid] = placeholder;
    }
    constexpr int kRounds = 2000;
    std::thread negotiate([&] {
        for (int i = 0; i < kRounds; ++i) {
            // An upgradable hold shuts out other writers but not shared holders, so this write can
            // overlap the lookup's read of the status.
            boost::upgrade_lock<cgictl::SessionStorageLock> lock(pipeline.storageLock);
            // Even rounds write NO_NEGOTIATE_SUPPORT and odd ones WAITING_SECOND_TOKEN. Neither
            // these nor the initial WAITING_TOKEN is a logged-in status, so whichever value a
            // lookup sees, it must refuse, and the count comes to exactly kRounds.
            placeholder->status = (i % 2) ? cgictl::WAITING_SECOND_TOKEN : cgictl::NO_NEGOTIATE_SUPPORT;
        }
    });
    int refused = 0;
    for (int i = 0; i < kRounds; ++i) {
        boost::shared_lock<cgictl::SessionStorageLock> lock(pipeline.storageLock);
        std::string seen;
        try {
            cgictl::getCheckedSession(makeRequest({{"SID", sid}}), seen, &pipeline.storage, &pipeline.options);
        } catch (const cgictl::Error::SessionIdNotFoundError&) {
            ++refused;
        }
    }
    negotiate.join();
    EXPECT_EQ(kRounds, refused);
}

TEST_F(Sessions, ExpiryWaitsForARunningCommandOfTheSession) {
    auto gate = boost::make_shared<quillon_test::Gate>();
    Pipeline pipeline(SessionOptions(), gate);
    const std::string sid = pipeline.login("hank");
    std::string answer;
    std::thread command([&] { answer = pipeline.run(makeRequest({{"action", "getHosts"}, {"SID", sid}})); });
    // The command now holds the session, so the expiry started next is sure to find it busy.
    gate->awaitWaiting(1);
    std::thread expiry([&] {
        cgictl::expireSession(boost::system::error_code(), sid, &pipeline.options, &pipeline.storage,
                              &pipeline.storageLock);
    });
    // Time for the expiry to reach the busy session, so that a logout which did not wait would
    // show in the journal.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(0, journalCount("userLogout " + sid)) << "the logout waits for the command";
    gate->open();
    command.join();
    expiry.join();
    EXPECT_NE(std::string::npos, answer.find("getHosts"));
    EXPECT_FALSE(pipeline.stored(sid));
    const auto journal = ConsoleClientDouble::journal();
    // Login, command, logout. The size is asserted first because the entries are then read by
    // index.
    ASSERT_EQ(3u, journal.size());
    EXPECT_EQ("getHosts " + sid, journal[1]);
    EXPECT_EQ("userLogout " + sid, journal[2]);
}

TEST(CookieLine, DateIsNowPlusTimeoutInEnglishGmt) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        const std::time_t before = std::time(nullptr);
        const std::string date = cgictl::formatCookieExpires(86400);
        // The date is built from the clock, so `before` is a sound reference only if the second
        // did not change around the call.
        if (std::time(nullptr) != before) {
            continue;  // crossed a second boundary; try again
        }
        const std::time_t tomorrow = before + 86400;
        std::tm utc{};
        gmtime_r(&tomorrow, &utc);
        // Own tables, because strftime takes day and month names from the locale and the cookie
        // date must be English.
        static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
        static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
        // The form is "Sun, 06-Nov-1994 08:49:37 GMT": 5 characters of weekday, 11 of date, a
        // space, 8 of time and 4 for " GMT" make 29. The day number takes places 5 and 6, so the
        // month with its dashes starts at 7. Asserting the length first keeps substr within the
        // string.
        ASSERT_EQ(29u, date.size()) << date;
        EXPECT_EQ(std::string(kDays[utc.tm_wday]) + ", ", date.substr(0, 5));
        EXPECT_EQ("-" + std::string(kMonths[utc.tm_mon]) + "-", date.substr(7, 5));
        char expected[64];
        std::strftime(expected, sizeof expected, "%d-", &utc);
        EXPECT_NE(std::string::npos, date.find(expected)) << date;
        std::strftime(expected, sizeof expected, "%Y %H:%M:%S GMT", &utc);
        EXPECT_NE(std::string::npos, date.find(expected)) << date;
        EXPECT_EQ("Set-Cookie: SID=AB; expires=" + cgictl::formatCookieExpires(0) + "; SameSite=Strict\r\n",
                  cgictl::sessionCookieLine("AB", 0));
        return;
    }
}

}  // namespace
