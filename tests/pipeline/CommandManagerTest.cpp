/*
 * Drives the asynchronous command manager the way a browser does: a first request gets a pending
 * answer with an id, and polls carrying that id fetch the result. The fixture's ask sends one
 * request, collect repeats a poll until the pending answer gives way, and the gate keeps "gated"
 * commands unfinished for as long as a test wants. Every fixture test calls build first, since it
 * creates the manager and wires it to the pipeline. Ids come from one counter that logins also
 * draw on, which is why expected ids depend on what ran before. The tests cover places in the
 * list, shares per session, transfer slots, result bytes, logout, tracing and stopping.
 */
#include "tests/support/FakeSecurity.h"
#include "tests/support/HeldSend.h"
#include "tests/support/Pipeline.h"

#include "frame/Error.h"
#include "pipeline/CommandManager.h"
#include "pipeline/ResultBudget.h"
#include "tests/support/TraceCapture.h"

#include <gtest/gtest.h>

#include <boost/lexical_cast.hpp>
#include <boost/make_shared.hpp>
#include <boost/weak_ptr.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>
#include <vector>

namespace {

using quillon_test::eventually;
using quillon_test::makeRequest;
using quillon_test::Pipeline;

const std::string kJsonHead = "Content-Type: application/json\r\n\r\n";

// Reproduces the pending answer byte for byte, so that tests can compare whole answers instead of
// parsing them.
std::string pending(const std::string& action, int id) {
    return kJsonHead + "{\n\"action\" : \"" + action + "\",\n\"action_id\" : \"" + std::to_string(id) + "\"\n}";
}

// The id of a pending answer of "getHosts", or -1 for any other answer.
int pendingId(const std::string& answer) {
    const std::string start = kJsonHead + "{\n\"action\" : \"getHosts\",\n\"action_id\" : \"";
    if (answer.compare(0, start.size(), start) != 0) {
        return -1;
    }
    // atoi stops at the closing quote. Building the whole answer again from the number rejects
    // anything odd after it, so only an exact pending answer yields an id.
    const int id = std::atoi(answer.c_str() + start.size());
    return answer == pending("getHosts", id) ? id : -1;
}

// The waiting answer of a report is a page that reloads itself after one second with the action_id
// in its URL, so the browser does the polling.
std::string refreshPage(int id) {
    return "Content-Type:text/html;\r\n\r\n<!doctype html><html><head><meta http-equiv=\"refresh\" "
           "content=\"1;URL=/cgi-bin/tbvwc?action=exportReport&action_id=" +
           std::to_string(id) + "\"></head><body></body></html>";
}

// The pipeline's parts with a command manager over them; "gated" commands wait at `gate`.
// Unless `liveSessions` is set, every SID (none included) counts as a live session, so that the
// queue's own rules show with anonymous "gated" commands.
class CommandManagerTest : public ::testing::Test {
protected:
    // The defaults leave room for 50 commands with an hour's lifetime and no authentication.
    // Calling it again replaces the manager, which a test with several cases relies on.
    void build(unsigned maxQueue = 50, std::chrono::steady_clock::duration lifetime = std::chrono::hours(1),
               bool negotiate = false, unsigned perSession = 0) {
        cgictl::AsyncPoolCommandManager::SessionCheck check = [](const std::string&) { return true; };
        // Read once, here: a test has to set liveSessions before it calls build.
        if (liveSessions) {
            check = [this](const std::string& sid) {
                // Taken shared because this only looks the session up, while logins, logouts and
                // expiries change the storage. A session counts as live only if it is stored and
                // authenticated.
                boost::shared_lock<cgictl::SessionStorageLock> lock(pipeline.storageLock);
                const auto found = pipeline.storage.find(sid);
                return found != pipeline.storage.end() && found->second->isAuthenticated();
            };
        }
        manager = boost::make_shared<cgictl::AsyncPoolCommandManager>(
            pipeline.creator, negotiate ? security : boost::shared_ptr<quillon_test::FakeSecurity>(), 2, maxQueue,
            negotiate, lifetime, check, perSession);
        // As the session manager wires it: the end of a session drops its results.
        const boost::weak_ptr<cgictl::AsyncPoolCommandManager> held = manager;
        // The handler is kept by the creator, which the manager itself was given; a strong pointer
        // here could tie the two into a cycle. After the manager has gone, the handler does
        // nothing.
        pipeline.creator->setSessionEndHandler([held](const std::string& sid) {
            if (const auto manager = held.lock()) manager->dropResultsOf(sid);
        });
    }
    // Answers held whole draw on a result budget whose shortage drops stale results, as the session manager wires
    // it. After build().
    void holdBytes(std::uint64_t perAnswer, std::uint64_t total) {
        // The first number bounds one answer, the second all held answers together.
        budget = boost::make_shared<cgictl::ResultBudget>(perAnswer, total);
        pipeline.creator->setResultBudget(budget);
        const boost::weak_ptr<cgictl::AsyncPoolCommandManager> held = manager;
        budget->setShortageHandler([held] {
            if (const auto manager = held.lock()) manager->dropStaleResults();
        });
    }
    // The id of the pending answer to a "gated" command of `bytes` for session `sid`.
    int startHeld(std::uint64_t bytes, const std::string& sid) {
        const std::string answer =
            ask(makeRequest({{"action", "gated"}, {"SID", sid}, {"answerBytes", std::to_string(bytes)}}));
        // The answer is matched against the pending text of ids 0 to 99. A refusal matches none of
        // them and gives -1, as would a higher id.
        for (int id = 0; id < 100; ++id) {
            if (answer == pending("gated", id)) return id;
        }
        return -1;
    }
    // The pending answer's id of `action` asked by session `sid`, or -1 for any other answer.
    int start(const std::string& action, const std::string& sid) {
        const std::string answer = ask(makeRequest({{"action", action}, {"SID", sid}}));
        for (int id = 0; id < 100; ++id) {
            if (answer == pending(action, id)) return id;
        }
        return -1;
    }
    // Clears the stream first, so out holds afterwards just what this request wrote. An answer
    // comes either as the returned text or through the stream. The request is taken by value, so
    // callers can send the same one again. Since out is shared, tests with several threads use
    // streams of their own.
    std::string ask(cgictl::CGI request) {
        out.str("");
        return manager->howAreYouCommand(request, out);
    }
    // Polls until the answer is no longer the pending one.
    std::string collect(const std::string& action, int id, const std::string& sid = "") {
        // If the wait runs out, the last answer is returned and is still the pending one, so
        // callers compare the result with what they expect.
        std::string answer;
        eventually([&] {
            cgictl::CGI poll = makeRequest({{"action", action}, {"action_id", std::to_string(id)}});
            if (!sid.empty()) {
                poll.setParam("SID", sid);
            }
            answer = ask(poll);
            // There are two forms of "not yet": the JSON answer and, for reports, the page that
            // reloads itself.
            return answer != pending(action, id) && answer != refreshPage(id);
        });
        return answer;
    }

    // Declared before pipeline, whose initializer uses it.
    boost::shared_ptr<quillon_test::Gate> gate = boost::make_shared<quillon_test::Gate>();
    Pipeline pipeline{quillon_test::SessionOptions(), gate};
    boost::shared_ptr<quillon_test::FakeSecurity> security = boost::make_shared<quillon_test::FakeSecurity>();
    boost::shared_ptr<cgictl::AsyncPoolCommandManager> manager;
    std::ostringstream out;
    bool liveSessions = false;
    boost::shared_ptr<cgictl::ResultBudget> budget;
};

TEST_F(CommandManagerTest, PendingAnswerThenResultThenANewCommand) {
    build();
    EXPECT_EQ(pending("gated", 0), ask(makeRequest({{"action", "gated"}})));
    // Polling an unfinished command starts nothing new: the same id comes back.
    EXPECT_EQ(pending("gated", 0), ask(makeRequest({{"action", "gated"}, {"action_id", "0"}})));
    gate->open();
    EXPECT_EQ("done gated", collect("gated", 0));
    EXPECT_EQ(0u, manager->heldCount());
    EXPECT_EQ(pending("gated", 1), ask(makeRequest({{"action", "gated"}, {"action_id", "0"}})))
        << "a stale poll starts the action anew";
}

TEST_F(CommandManagerTest, OnlyTheSessionThatStartedACommandCollectsIt) {
    build();
    const std::string owner = pipeline.login("owner");
    const std::string intruder = pipeline.login("intruder");
    // The two logins took the ids 0 and 1, so the first command gets 2.
    EXPECT_EQ(pending("getHosts", 2), ask(makeRequest({{"action", "getHosts"}, {"SID", owner}})));
    ASSERT_TRUE(eventually([&] { return manager->heldCount() == 1u; }));
    gate->open();
    // The held count is the same for a running and a finished command, so it cannot show the end.
    // The pause gives the command time to finish, so that the other session's poll meets a result
    // ready to be collected.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const std::string stolen = ask(makeRequest({{"action", "getHosts"}, {"action_id", "2"}, {"SID", intruder}}));
    EXPECT_EQ(pending("getHosts", 3), stolen) << "another session's poll counts as carrying no id";
    const std::string answer = collect("getHosts", 2, owner);
    // Position 0 means that the answer begins with the owner's cookie, so the owner still gets the
    // result after the other session's attempt.
    EXPECT_EQ(0u, answer.find("Set-Cookie: SID=" + owner)) << answer;
    EXPECT_NE(std::string::npos, answer.find("{\"action\":\"getHosts\"}"));
}

TEST_F(CommandManagerTest, ExportReportRefreshesAndServesThePdfAfterwards) {
    build();
    EXPECT_EQ(refreshPage(0), ask(makeRequest({{"action", "exportReport"}, {"RPT_TYPE", "PDF"}})));
    EXPECT_EQ(refreshPage(0), ask(makeRequest({{"action", "exportReport"}, {"action_id", "0"}})))
        << "the page's reload gets the page again until the report is done";
    gate->open();
    EXPECT_EQ("", collect("exportReport", 0)) << "the PDF went into the stream";
    // Still readable here because out is cleared only by the next ask, and the poll that ended
    // collect was the last one.
    EXPECT_EQ("SERVED exportReport report-folder-0", out.str());

    // The id goes from 0 to 2: getting the PDF out used up one of its own.
    EXPECT_EQ(refreshPage(2), ask(makeRequest({{"action", "exportReport"}, {"RPT_TYPE", "HTML"}})));
    EXPECT_EQ("report-folder-2", collect("exportReport", 2));
}

TEST_F(CommandManagerTest, PostActionServesTheCollectedAnswerNotTheBrowsers) {
    build();
    EXPECT_EQ(refreshPage(0), ask(makeRequest({{"action", "exportReport"}, {"RPT_TYPE", "PDF"}})));
    gate->open();
    std::string answer;
    ASSERT_TRUE(eventually([&] {
        // The request brings a result parameter of its own. The served folder must still be
        // report-folder-0, which comes from the command's stored answer. The loop is written out
        // because collect cannot add that parameter.
        answer = ask(makeRequest({{"action", "exportReport"}, {"action_id", "0"}, {"result", "../../etc/passwd"}}));
        return answer != refreshPage(0);
    }));
    EXPECT_EQ("", answer);
    EXPECT_EQ("SERVED exportReport report-folder-0", out.str());
}

TEST_F(CommandManagerTest, QueueLimitZeroRefusesEveryAsynchronousAction) {
    build(0);
    gate->open();
    const std::string sid = pipeline.login("lena");
    // The empty JSON object is the refusal that a full list gives. With no places at all it comes
    // even though nothing is held.
    EXPECT_EQ(kJsonHead + "{}", ask(makeRequest({{"action", "getHosts"}, {"SID", sid}})));
    EXPECT_EQ(0u, manager->heldCount());
    const std::string userName = ask(makeRequest({{"action", "getUserName"}, {"SID", sid}}));
    EXPECT_NE(std::string::npos, userName.find("{\"action\":\"getUserName\"}")) << "synchronous actions still run";
    // Logout needs no place either, so users can leave while the list admits nothing.
    EXPECT_EQ(kJsonHead + "{\"action\":\"userLogout\"}", ask(makeRequest({{"action", "userLogout"}, {"SID", sid}})));
    EXPECT_FALSE(pipeline.stored(sid));
}

TEST_F(CommandManagerTest, QueueLimitTwoAdmitsAgainOnceOneIsCollected) {
    build(2);
    EXPECT_EQ(pending("gated", 0), ask(makeRequest({{"action", "gated"}})));
    EXPECT_EQ(pending("gated", 1), ask(makeRequest({{"action", "gated"}})));
    EXPECT_EQ(kJsonHead + "{}", ask(makeRequest({{"action", "gated"}})));
    gate->open();
    EXPECT_EQ("done gated", collect("gated", 0));
    // The id is 2, so the refused request in between used none up.
    EXPECT_EQ(pending("gated", 2), ask(makeRequest({{"action", "gated"}})));
}

TEST_F(CommandManagerTest, ServingCommandsSentByTheBrowserGiveUpTheirPlaceWhenTheyEnd) {
    build(2);
    gate->open();
    const std::string sid = pipeline.login("lena");
    // Three rounds against two places: if a finished command kept its place, the third round would
    // be refused.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(pending("servePDF", -1), ask(makeRequest({{"action", "servePDF"}, {"x", "1"}, {"SID", sid}})));
        EXPECT_TRUE(eventually([&] { return manager->heldCount() == 0u; })) << "no poll can name the id -1";
    }
    // The id is read from the answer instead of being predicted, because the commands before it
    // drew on the same counter.
    const int id = pendingId(ask(makeRequest({{"action", "getHosts"}, {"SID", sid}})));
    ASSERT_GE(id, 0) << "the list still has room";
    EXPECT_NE(std::string::npos, collect("getHosts", id, sid).find("{\"action\":\"getHosts\"}"));
}

// A HEAD's answer leaves without its body, and so without the id a poll would need.
TEST_F(CommandManagerTest, AHeadsCommandRunsAndGivesUpItsPlaceWhenItEnds) {
    build(2);
    gate->open();
    const std::string sid = pipeline.login("lena");
    for (int i = 0; i < 3; ++i) {
        cgictl::CGI head = makeRequest({{"action", "gated"}, {"SID", sid}});
        // Makes the request a HEAD. Its answer text is not looked at; what counts is that the
        // place comes free without a poll.
        head.headOnly = true;
        ask(head);
        EXPECT_TRUE(eventually([&] { return manager->heldCount() == 0u; })) << "no poll can collect a HEAD's command";
    }
    const int id = pendingId(ask(makeRequest({{"action", "getHosts"}, {"SID", sid}})));
    ASSERT_GE(id, 0) << "the list still has room";
    EXPECT_NE(std::string::npos, collect("getHosts", id, sid).find("{\"action\":\"getHosts\"}"));
}

// A HEAD's command and a serving command the browser sent itself keep no result for a poll, yet each is held and run
// as any other until it ends.
enum class Unpollable { Head, BrowsersServing };

// Runs the same test body once for each kind of request that no poll can collect.
class UnpollableCommandTest : public CommandManagerTest, public ::testing::WithParamInterface<Unpollable> {
protected:
    // A request of the parameter's kind from session `sid`.
    cgictl::CGI unpollable(const std::string& sid) const {
        if (GetParam() == Unpollable::BrowsersServing) {
            return makeRequest({{"action", "servePDF"}, {"x", "1"}, {"SID", sid}});
        }
        cgictl::CGI head = makeRequest({{"action", "gated"}, {"SID", sid}});
        head.headOnly = true;
        return head;
    }
};

// It counts against the list's bound and its session's share (past either it gets the answer a GET gets there),
// waits for its session's turn, and gives its place up once it has run.
TEST_P(UnpollableCommandTest, TakesAPlaceWithinTheBoundsUntilItEnds) {
    // Three places in the list, two for each session. A's gated command and its unpollable one
    // fill A's share, C takes the third place, and B is then refused although its own share is
    // untouched.
    build(3, std::chrono::hours(1), false, 2);
    const std::string full = kJsonHead + "{}";
    ASSERT_EQ(0, start("gated", "A")) << "it holds A's turn at the gate";
    // Compares only with the refusal, since the two kinds name different actions in the answer of
    // an admitted request.
    EXPECT_NE(full, ask(unpollable("A")));
    EXPECT_EQ(full, ask(unpollable("A"))) << "A's share of two is taken";
    const int other = start("gated", "C");
    ASSERT_GE(other, 0);
    EXPECT_EQ(3u, manager->heldCount());
    EXPECT_EQ(full, ask(unpollable("B"))) << "the list's three places are taken";
    EXPECT_EQ(full, ask(makeRequest({{"action", "gated"}, {"SID", "B"}})));
    gate->open();
    // Three were held. The unpollable one leaves by itself, while the two gated results stay until
    // they are collected below.
    EXPECT_TRUE(eventually([&] { return manager->heldCount() == 2u; })) << "its place is free once it has run";
    EXPECT_EQ("done gated", collect("gated", 0, "A"));
    EXPECT_EQ("done gated", collect("gated", other, "C"));
}

INSTANTIATE_TEST_SUITE_P(Kinds, UnpollableCommandTest, ::testing::Values(Unpollable::Head, Unpollable::BrowsersServing),
                         [](const ::testing::TestParamInfo<Unpollable>& kind) {
                             // Gives the generated tests readable names instead of numbers.
                             return kind.param == Unpollable::Head ? "Head" : "BrowsersServing";
                         });

// A session's HEADs of a slow action run one at a time, as its GETs do, leaving the other workers to other sessions;
// its logout waits for them.
TEST_F(CommandManagerTest, ASessionsHeadsRunInItsTurnAndHoldItsLogout) {
    liveSessions = true;
    build();  // two workers
    const std::string sid = pipeline.login("mia");
    const std::string other = pipeline.login("ned");
    for (int i = 0; i < 3; ++i) {
        cgictl::CGI head = makeRequest({{"action", "gated"}, {"SID", sid}});
        head.headOnly = true;
        ask(head);
    }
    // Waits until the first HEAD stands at the gate, so that one of the two workers is surely
    // taken before the other session asks.
    gate->awaitWaiting(1);
    const int id = start("raise", other);
    ASSERT_GE(id, 0);
    EXPECT_NE(pending("raise", id), collect("raise", id, other)) << "another session's command ran beside the HEADs";
    EXPECT_EQ(1, gate->waiting()) << "the other HEADs wait for their session's turn, not on a worker";
    // The logout is answered as pending, and the session stays stored as long as its commands are
    // unfinished.
    EXPECT_EQ(pending("userLogout", 1000000), ask(makeRequest({{"action", "userLogout"}, {"SID", sid}})));
    EXPECT_TRUE(pipeline.stored(sid));
    gate->open();
    // Repeats the logout until it goes through, which it can do only after all three HEADs have
    // had their turn.
    EXPECT_TRUE(eventually([&] {
        return ask(makeRequest({{"action", "userLogout"}, {"SID", sid}})) == kJsonHead + "{\"action\":\"userLogout\"}";
    }));
    EXPECT_EQ(0u, manager->heldCount());
}

TEST_F(CommandManagerTest, UncollectedResultsGiveUpTheirPlaceAfterTheirLifetime) {
    // With a lifetime of zero a result is past its lifetime as soon as it is finished. There is
    // one place, so the second command gets in only if the first result gives way.
    build(1, std::chrono::steady_clock::duration::zero());
    gate->open();
    EXPECT_EQ(pending("gated", 0), ask(makeRequest({{"action", "gated"}})));
    ASSERT_TRUE(eventually([&] { return manager->heldCount() == 1u; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // finished, never collected
    EXPECT_EQ(pending("gated", 1), ask(makeRequest({{"action", "gated"}})));
}

TEST_F(CommandManagerTest, UncollectedResultsPastTheirLifetimeStayWhileThereIsRoom) {
    // The same zero lifetime, but with a second place: age alone removes nothing, only the need
    // for room does.
    build(2, std::chrono::steady_clock::duration::zero());
    gate->open();
    EXPECT_EQ(pending("gated", 0), ask(makeRequest({{"action", "gated"}})));
    ASSERT_TRUE(eventually([&] { return manager->heldCount() == 1u; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // finished, never collected
    EXPECT_EQ(pending("gated", 1), ask(makeRequest({{"action", "gated"}})));
    EXPECT_EQ("done gated", collect("gated", 0)) << "the list had room, so the old result stayed";
}

TEST_F(CommandManagerTest, UnfinishedCommandsKeepTheirPlace) {
    // The gate stays closed, so the command is unfinished when the second one asks. The lifetime
    // of zero does not matter then, and the newcomer is refused.
    build(1, std::chrono::steady_clock::duration::zero());
    EXPECT_EQ(pending("gated", 0), ask(makeRequest({{"action", "gated"}})));
    EXPECT_EQ(kJsonHead + "{}", ask(makeRequest({{"action", "gated"}})));
    gate->open();
}

TEST_F(CommandManagerTest, LogoutWaitsForUnfinishedCommandsOfItsSessionOnly) {
    liveSessions = true;
    build();
    const std::string sid = pipeline.login("mia");
    const std::string other = pipeline.login("ned");
    EXPECT_EQ(pending("gated", 2), ask(makeRequest({{"action", "gated"}, {"SID", sid}})));
    EXPECT_EQ(pending("userLogout", 1000000), ask(makeRequest({{"action", "userLogout"}, {"SID", sid}})));
    EXPECT_TRUE(pipeline.stored(sid));
    // Without a SID the manager cannot tell whose commands to wait for. With nothing held the same
    // request does run, as LogoutWithNothingHeldRunsWithoutSid shows.
    EXPECT_THROW(ask(makeRequest({{"action", "userLogout"}})), cgictl::Error::InvalidRequestError)
        << "no SID while commands are held";
    EXPECT_EQ(kJsonHead + "{\"action\":\"userLogout\"}", ask(makeRequest({{"action", "userLogout"}, {"SID", other}})));
    EXPECT_FALSE(pipeline.stored(other));
    gate->open();
    // The command ends some time after the gate opens, so the logout is repeated until it is no
    // longer answered as pending.
    ASSERT_TRUE(eventually([&] {
        return ask(makeRequest({{"action", "userLogout"}, {"SID", sid}})) == kJsonHead + "{\"action\":\"userLogout\"}";
    }));
    EXPECT_FALSE(pipeline.stored(sid));
    EXPECT_EQ(0u, manager->heldCount()) << "the finished command goes with its session";
}

// Without a live session nothing takes a place: the command answers at once as it does without
// a session, and a logged-in user still gets the one place.
TEST_F(CommandManagerTest, RequestsWithoutALiveSessionTakeNoPlace) {
    liveSessions = true;
    build(1);
    const std::string noSession =
        kJsonHead + "{\"action\":\"getHosts\",\"error\":{\"id\":2,\"message\":\"SessionIdNotFoundError\"}}";
    // Three ways to have no live session: no SID, a well-formed one that is not stored, and one
    // that is malformed. Each gets the same answer at once and leaves the only place free.
    for (const std::string sid : {"", "0123456789ABCDEF0123456789ABCDEF", "not a sid"}) {
        cgictl::CGI request = makeRequest({{"action", "getHosts"}});
        if (!sid.empty()) {
            request.setParam("SID", sid);
        }
        EXPECT_EQ(noSession, ask(request)) << "SID " << sid;
        EXPECT_EQ(0u, manager->heldCount());
    }
    const std::string sid = pipeline.login("kim");
    const int id = pendingId(ask(makeRequest({{"action", "getHosts"}, {"SID", sid}})));
    ASSERT_GE(id, 0);
    gate->open();
    EXPECT_NE(std::string::npos, collect("getHosts", id, sid).find("{\"action\":\"getHosts\"}"));
}

// A session's finished results go when the session ends, whichever way it ends; its SID can
// collect nothing afterwards.
TEST_F(CommandManagerTest, ResultsOfAnEndedSessionAreNotCollectable) {
    liveSessions = true;
    // With one place and a lifetime of an hour, the last request of this test can get in only
    // because the session ended, not because the result grew old.
    build(1, std::chrono::hours(1));
    gate->open();
    const std::string sid = pipeline.login("ida");
    const int id = pendingId(ask(makeRequest({{"action", "getHosts"}, {"SID", sid}})));
    ASSERT_GE(id, 0);
    ASSERT_TRUE(eventually([&] { return manager->heldCount() == 1u; }));
    // Ended behind the manager's back, as an expiry ends it.
    pipeline.run(makeRequest({{"action", "userLogout"}, {"SID", sid}}));
    // The poll names the right id and the right SID, but the session has gone, so it is answered
    // with the session error instead of the result.
    const std::string poll =
        ask(makeRequest({{"action", "getHosts"}, {"action_id", std::to_string(id)}, {"SID", sid}}));
    EXPECT_NE(std::string::npos, poll.find("SessionIdNotFoundError")) << poll;
    const std::string other = pipeline.login("joe");
    // Once the ended session's command has finished, its result gives up its place though its
    // lifetime has not passed.
    EXPECT_TRUE(eventually([&] { return pendingId(ask(makeRequest({{"action", "getHosts"}, {"SID", other}}))) >= 0; }));
}

TEST_F(CommandManagerTest, LogoutWithNothingHeldRunsWithoutSid) {
    build();
    const std::string answer = ask(makeRequest({{"action", "userLogout"}}));
    // The error id 2 is that of SessionIdNotFoundError, so the command itself ran and reported the
    // missing session.
    EXPECT_NE(std::string::npos, answer.find("\"id\":2")) << answer;
}

TEST_F(CommandManagerTest, ActionIdMustBeANumber) {
    build();
    // The whole text has to convert, so trailing letters make the cast throw out of the call. No
    // id is used up: the next request still gets 0.
    EXPECT_THROW(ask(makeRequest({{"action", "gated"}, {"action_id", "7x"}})), boost::bad_lexical_cast);
    EXPECT_EQ(pending("gated", 0), ask(makeRequest({{"action", "gated"}, {"action_id", ""}})))
        << "an empty action_id counts as none";
    gate->open();
}

TEST_F(CommandManagerTest, PendingAnswerEscapesTheActionName) {
    build();
    gate->open();
    EXPECT_EQ(kJsonHead + "{\n\"action\" : \"get\\\"Hosts\\\\\",\n\"action_id\" : \"0\"\n}",
              ask(makeRequest({{"action", "get\"Hosts\\"}})));
    // A request without an action is held under the name actionUnknown.
    EXPECT_EQ(pending("actionUnknown", 1), ask(makeRequest({})));
}

TEST_F(CommandManagerTest, QrCodeActionSkipsAuthenticationAndAnswersInTheStream) {
    build(50, std::chrono::hours(1), true);
    // Security is set to give an answer of its own, so any request that reached it would get the
    // challenge. The counter shows that the QR code action and the logout never do, while getHosts
    // does.
    security->result = cgictl::ISecurityContextManager::AnswerReady;
    EXPECT_EQ("", ask(makeRequest({{"action", "getPackageDataQRMDM"}})));
    EXPECT_EQ("SERVED getPackageDataQRMDM -", out.str());
    EXPECT_EQ(0, security->calls.load());
    ask(makeRequest({{"action", "userLogout"}}));
    EXPECT_EQ(0, security->calls.load()) << "the logout skips authentication too";
    EXPECT_EQ(security->challenge, ask(makeRequest({{"action", "getHosts"}})));
    EXPECT_EQ(1, security->calls.load());
}

TEST_F(CommandManagerTest, BasicLoginAnswersWithTheVersionOfTheNewSession) {
    build(50, std::chrono::hours(1), true);
    gate->open();
    security->result = cgictl::ISecurityContextManager::BasicLogin;
    const std::string answer = ask(makeRequest({{"action", "getHosts"}}));
    ASSERT_EQ(0u, answer.find("Set-Cookie: SID=")) << answer;
    // "Set-Cookie: SID=" is 16 characters long, and the SID after it has 32.
    const std::string sid = answer.substr(16, 32);
    EXPECT_TRUE(pipeline.stored(sid));
    // The first request logs the user in and is answered with the version, not with the hosts it
    // asked for.
    EXPECT_NE(std::string::npos, answer.find("{\"action\":\"GetBrivaneVersion\"}"));
}

TEST_F(CommandManagerTest, TraceHidesBinaryAnswersAndSessionCookies) {
    build();
    gate->open();
    quillon_test::TraceCapture trace(cctrace::Level::Debug);
    const std::string login = ask(makeRequest({{"action", "userLogin"}, {"username", "o"}, {"password", "p"}}));
    const std::string sid = login.substr(16, 32);
    EXPECT_FALSE(trace.contains(sid)) << trace.joined();
    EXPECT_TRUE(trace.contains("Set-Cookie: SID=<hidden>"));
    EXPECT_FALSE(trace.contains("<BINARY DATA>"));
    for (const char* action : {"getDashboard", "getPackageData"}) {
        // Remembers how many lines there were, so that the line left by the first action cannot
        // satisfy the search for the second.
        const std::size_t before = trace.texts().size();
        ask(makeRequest({{"action", action}, {"SID", sid}}));
        const std::vector<std::string> lines = trace.texts();
        EXPECT_NE(std::find_if(lines.begin() + before, lines.end(),
                               [](const std::string& line) {
                                   return line.find(" Sent to client:\n<BINARY DATA>") != std::string::npos;
                               }),
                  lines.end())
            << action;
    }
}

// Policy and profile answers may hold passwords and certificates: the answer trace hides them, while
// the answer itself goes out whole; other answers stay traced.
TEST_F(CommandManagerTest, TraceHidesPolicyProfileContents) {
    build();
    gate->open();
    const std::string sid = pipeline.login("owner");
    quillon_test::TraceCapture trace(cctrace::Level::Debug);
    int id = 1;  // the login took 0
    for (const std::string action : {"getPolicyData", "getPolicyProfile", "getPolicyProfileSettings", "getHosts"}) {
        ASSERT_EQ(pending(action, id), ask(makeRequest({{"action", action}, {"SID", sid}})));
        const std::string answer = collect(action, id++, sid);
        EXPECT_NE(std::string::npos, answer.find("{\"action\":\"" + action + "\"}")) << answer;
        // True on both sides only for getHosts. The text searched for has no blanks round the
        // colon, so a traced pending answer, which has them, cannot match it by accident.
        EXPECT_EQ(trace.contains("{\"action\":\"" + action + "\"}"), action == "getHosts") << action;
    }
    EXPECT_TRUE(trace.contains(" Sent to client:\n<hidden>"));
}

// ---- Fair sharing between sessions ----

TEST_F(CommandManagerTest, ASessionHoldsAtMostItsShareOfThePlaces) {
    // A share of three within 50 places: A's fourth command is refused while 47 places are still
    // free, and B gets in with id 3 because the refusal used up no id.
    build(50, std::chrono::hours(1), false, 3);
    std::vector<int> ids;
    for (int i = 0; i < 3; ++i) ids.push_back(start("gated", "A"));
    EXPECT_EQ(std::vector<int>({0, 1, 2}), ids);
    EXPECT_EQ(kJsonHead + "{}", ask(makeRequest({{"action", "gated"}, {"SID", "A"}}))) << "its share is taken";
    EXPECT_EQ(3, start("gated", "B")) << "another session still finds room";
    EXPECT_EQ(4u, manager->heldCount());
    gate->open();
    EXPECT_EQ("done gated", collect("gated", 0, "A"));
    EXPECT_EQ(4, start("gated", "A")) << "a collected result gives its place back to its session";
}

TEST_F(CommandManagerTest, AShareFullOfStaleResultsMakesRoomForItsSession) {
    build(50, std::chrono::steady_clock::duration::zero(), false, 2);
    gate->open();
    start("gated", "A");
    start("gated", "A");
    // Asked repeatedly, since the two commands may not have finished at the first attempt, and
    // unfinished ones keep their places.
    ASSERT_TRUE(eventually([&] {
        return ask(makeRequest({{"action", "gated"}, {"SID", "A"}})) != kJsonHead + "{}";
    })) << "finished results past their lifetime give up the session's places";
}

// A session's commands run one at a time under its lock: waiting for their turn (behind an export of minutes)
// they must not take the workers that other sessions' commands need.
TEST_F(CommandManagerTest, ASessionsWaitingCommandsKeepNoWorkerFromOthers) {
    build();  // two workers
    for (int i = 0; i < 3; ++i) ASSERT_EQ(i, start("gated", "A"));
    // One of A's commands must be at the gate before B asks. B then needs the second worker, which
    // it would not get if A's waiting commands occupied it.
    gate->awaitWaiting(1);
    const int other = start("raise", "B");
    ASSERT_EQ(3, other);
    EXPECT_NE(pending("raise", other), collect("raise", other, "B")) << "B's command ran beside A's";
    EXPECT_EQ(1, gate->waiting()) << "A's other commands wait for their turn, not on a worker";
    gate->open();
    for (int id = 0; id < 3; ++id) EXPECT_EQ("done gated", collect("gated", id, "A")) << id;
}

// A large answer to a reader that stalls would hold the handler thread as long as a file does: it goes out on a
// transfer slot, and stays held, its poll answered as pending, while every slot is taken.
TEST_F(CommandManagerTest, ALargeAnswerGoesOutOnATransferSlot) {
    quillon_test::TraceCapture trace(cctrace::Level::Debug);
    build();
    const auto slots = boost::make_shared<cgictl::TransferSlots>(1);
    manager->setTransferSlots(slots);
    gate->open();
    // One byte past the limit, the smallest size that this test counts as large.
    const std::size_t size = cgictl::AsyncPoolCommandManager::kLargeAnswerBytes + 1;
    // The test takes the only slot itself, so the large answer finds none until slots->give()
    // further down.
    ASSERT_TRUE(slots->tryTake());
    const std::string large =
        ask(makeRequest({{"action", "gated"}, {"SID", "A"}, {"answerBytes", std::to_string(size)}}));
    ASSERT_EQ(pending("gated", 0), large);
    EXPECT_EQ("done gated", collect("gated", start("gated", "A"), "A")) << "a small answer needs no slot";
    const cgictl::CGI poll = makeRequest({{"action", "gated"}, {"action_id", "0"}, {"SID", "A"}});
    std::string answer;
    // A pending answer looks the same whether the command still runs or waits for a slot. The
    // trace line is what proves that it has finished and is waiting.
    ASSERT_TRUE(eventually([&] {
        answer = ask(poll);
        return trace.contains("A large answer waits for a transfer slot.");
    }));
    EXPECT_EQ(pending("gated", 0), answer);
    // The large answer is still held; the small one was collected and has left the list.
    EXPECT_EQ(1u, manager->heldCount());
    slots->give();
    EXPECT_EQ("", ask(poll)) << "written into the stream";
    EXPECT_EQ(std::string(size, 'x'), out.str());
    EXPECT_EQ(0u, slots->running());
    EXPECT_EQ(0u, manager->heldCount());
}

// One session's at-once commands run one at a time under its lock: beyond the transfer share, more of them would
// only wait there, holding handler threads and the storage lock from everybody else. The one over is refused at
// once; other sessions keep their own share.
TEST_F(CommandManagerTest, ASessionsAtOnceCommandsTakeAtMostTheTransferShareOfHandlerThreads) {
    build();
    // The number of slots also sets the share here: with 2, a session may occupy two handler
    // threads.
    manager->setTransferSlots(boost::make_shared<cgictl::TransferSlots>(2));
    const std::string a = pipeline.login("ann");
    const std::string b = pipeline.login("ben");
    const auto render = [this](const std::string& sid) {
        // A stream for each call, because several threads run this at once and the fixture's out
        // is shared.
        std::ostringstream written;
        cgictl::CGI request = makeRequest({{"action", "exportHTML"}, {"SID", sid}});
        return manager->howAreYouCommand(request, written);
    };
    std::vector<std::thread> handlers;
    // The SID is copied into each thread, since the loop's list is gone before the threads end.
    // Two threads go to A and one to B.
    for (const std::string& sid : {a, a, b}) handlers.emplace_back([&render, sid] { render(sid); });
    // All three must have been counted before A asks again; otherwise that request might be the
    // second and be let in.
    ASSERT_TRUE(eventually([&] { return manager->handlerThreadsOf(a) == 2 && manager->handlerThreadsOf(b) == 1; }));
    try {
        render(a);
        ADD_FAILURE() << "a third handler thread of the session";
    } catch (const cgictl::Error::InternalServerError& e) {
        EXPECT_NE(std::string::npos,
                  e.toJSON().find("Too many requests of this session are running at once; try again in a moment."))
            << e.toJSON();
    }
    // The gate opens and every thread is joined before the count is read, so 0 is final and not a
    // moment in between.
    gate->open();
    for (std::thread& handler : handlers) handler.join();
    EXPECT_EQ(0u, manager->handlerThreadsOf(a));
    EXPECT_NE(std::string::npos, render(a).find("exportHTML")) << "the share is free again";
}

// An at-once answer as large goes out on a transfer slot too, written into the stream; it cannot wait held, so with
// every slot taken it is refused with an error answer.
TEST_F(CommandManagerTest, ALargeAtOnceAnswerGoesOutOnATransferSlot) {
    build();
    const auto slots = boost::make_shared<cgictl::TransferSlots>(1);
    manager->setTransferSlots(slots);
    gate->open();
    const std::size_t size = cgictl::AsyncPoolCommandManager::kLargeAnswerBytes + 1;
    const cgictl::CGI large = makeRequest({{"action", "generateQRCode"}, {"answerBytes", std::to_string(size)}});
    EXPECT_EQ("", ask(large)) << "written into the stream";
    EXPECT_EQ(std::string(size, 'x'), out.str());
    EXPECT_EQ(0u, slots->running());
    // Takes the only slot. An at-once answer has no id to be polled with, so it cannot be put off
    // like a held one and fails with an error.
    ASSERT_TRUE(slots->tryTake());
    try {
        ask(large);
        ADD_FAILURE() << "a large answer without a slot";
    } catch (const cgictl::Error::InternalServerError& e) {
        EXPECT_NE(std::string::npos, e.toJSON().find(cgictl::kTransfersTaken)) << e.toJSON();
    }
    EXPECT_EQ("done generateQRCode", ask(makeRequest({{"action", "generateQRCode"}})))
        << "a small answer needs no slot";
    slots->give();
}

// A large answer, made at once or collected, keeps its slot until its bytes have left the host, not only until they
// are written.
TEST_F(CommandManagerTest, ALargeAnswersSlotIsHeldUntilItsBytesHaveLeft) {
    build();
    const auto slots = boost::make_shared<cgictl::TransferSlots>(1);
    manager->setTransferSlots(slots);
    gate->open();
    const std::string size = std::to_string(cgictl::AsyncPoolCommandManager::kLargeAnswerBytes + 1);
    // Answers `request` into a connection whose wait the test ends; true when the answer waited there, with the slot
    // taken while it did.
    const auto answeredHeld = [&](cgictl::CGI request) {
        quillon_test::HeldSend connection;
        std::ostream stream(&connection);
        std::atomic<bool> done{false};
        // Runs on a thread of its own because the call does not return until the connection lets
        // the bytes go.
        std::thread handler([&] {
            manager->howAreYouCommand(request, stream);
            done = true;
        });
        // Checking done as well ends the wait for answers that never block, such as a poll that is
        // still answered as pending.
        eventually([&] { return connection.waiting() || done; });
        const bool waited = connection.waiting();
        // Read before the connection is released, since the slot is given back once the bytes have
        // left.
        const unsigned running = slots->running();
        connection.end(true);
        handler.join();
        EXPECT_EQ(slots->running(), 0u);
        if (waited) {
            EXPECT_EQ(running, 1u);
            EXPECT_EQ(connection.str().size(), std::stoul(size));
        }
        return waited;
    };
    EXPECT_TRUE(answeredHeld(makeRequest({{"action", "generateQRCode"}, {"answerBytes", size}}))) << "made at once";
    const std::string admitted = ask(makeRequest({{"action", "gated"}, {"SID", "A"}, {"answerBytes", size}}));
    int id = -1;
    for (int candidate = 0; candidate < 10; ++candidate) {
        if (admitted == pending("gated", candidate)) id = candidate;
    }
    ASSERT_GE(id, 0) << admitted;
    // A poll that comes before the command has finished gets the short pending answer and does not
    // wait at the connection, so the lambda returns false and the poll is sent again.
    EXPECT_TRUE(eventually([&] {
        return answeredHeld(makeRequest({{"action", "gated"}, {"action_id", std::to_string(id)}, {"SID", "A"}}));
    })) << "collected";
}

TEST_F(CommandManagerTest, StopEndsRunningAndWaitingCommandsAtOnce) {
    quillon_test::TraceCapture trace(cctrace::Level::Debug);
    build();
    // Six commands for two workers: one of A's and the one of B's reach the gate, while A's other
    // four wait for their session's turn.
    for (int i = 0; i < 5; ++i) start("gated", "A");
    start("gated", "B");
    gate->awaitWaiting(2);
    const auto begun = std::chrono::steady_clock::now();
    // Called with the gate still closed, so the two running commands end because of the stop and
    // not because they were let through.
    manager->stop();
    EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(2));
    EXPECT_EQ(0, gate->waiting());
    const std::string lines = trace.joined();
    std::size_t runs = 0;
    // Counts how often the start line occurs by searching on from one past the last find. Of six
    // commands two may have started.
    for (std::size_t at = lines.find("Start working function of command <gated>"); at != std::string::npos;
         at = lines.find("Start working function of command <gated>", at + 1)) {
        ++runs;
    }
    EXPECT_EQ(2u, runs) << "the commands waiting for their session's turn never ran";
}

// ---- Held results and their bytes ----

// Whichever way a session ends, its finished results go at once, and an unfinished one once it has finished: their
// places and their bytes are free for others.
TEST_F(CommandManagerTest, EveryEndOfASessionDropsItsResultsAndTheirBytes) {
    liveSessions = true;
    build();
    // One answer may take 1 MiB and all together 4 MiB, far more than this test uses, so bytes are
    // released only because sessions end.
    holdBytes(1 << 20, 4 << 20);
    enum class End { Logout, LogoutBehindTheManager, Expiry };
    const auto endSession = [&](End end, const std::string& sid) {
        switch (end) {
            case End::Logout:
                EXPECT_EQ(kJsonHead + "{\"action\":\"userLogout\"}",
                          ask(makeRequest({{"action", "userLogout"}, {"SID", sid}})));
                break;
            case End::LogoutBehindTheManager:
                pipeline.run(makeRequest({{"action", "userLogout"}, {"SID", sid}}));
                break;
            case End::Expiry: {
                boost::shared_ptr<cgictl::SessionData> record;
                {
                    // The storage lock covers just the lookup and is released before the record's
                    // own mutex is taken, so the two are not held together. The shared pointer
                    // keeps the record alive in between.
                    boost::shared_lock<cgictl::SessionStorageLock> lock(pipeline.storageLock);
                    record = pipeline.storage.at(sid);
                }
                boost::lock_guard<boost::mutex> lock(record->mutex);
                // An expiry after no time at all. The session does not end within this call, so
                // the tests wait for the effect.
                record->armExpiry(0);
                break;
            }
        }
    };

    // Unfinished when its session expires.
    const std::string waiting = pipeline.login("kai");
    ASSERT_GE(startHeld(3000, waiting), 0);
    gate->awaitWaiting(1);
    endSession(End::Expiry, waiting);
    ASSERT_TRUE(eventually([&] { return !pipeline.stored(waiting); }));
    // The session has gone but its command still stands at the gate, so its place is not free yet.
    EXPECT_EQ(1u, manager->heldCount()) << "it still runs";
    gate->open();
    EXPECT_TRUE(eventually([&] { return manager->heldCount() == 0u && budget->used() == 0u; })) << "gone once finished";

    for (const End end : {End::Logout, End::LogoutBehindTheManager, End::Expiry}) {
        const std::string sid = pipeline.login("lea");
        const std::string other = pipeline.login("max");
        ASSERT_GE(startHeld(3000, sid), 0);
        const int kept = startHeld(500, other);
        ASSERT_GE(kept, 0);
        // Both results have to be in, 3000 + 500 = 3500 bytes, before the session ends. Afterwards
        // the other session's 500 must be all that is left.
        ASSERT_TRUE(eventually([&] { return budget->used() == 3500u; })) << "finished, uncollected";
        endSession(end, sid);
        EXPECT_TRUE(eventually([&] { return manager->heldCount() == 1u && budget->used() == 500u; })) << int(end);
        EXPECT_EQ(std::string(500, 'x'), collect("gated", kept, other)) << "another session's result stays";
        EXPECT_EQ(0u, budget->used());
    }
}

// Bytes run short as places do: results nobody collected within their lifetime go first, then the take is tried
// again; results within their lifetime stay, and the refusal says that the server is full, not the answer too large.
TEST_F(CommandManagerTest, AByteShortageDropsStaleResultsFirst) {
    constexpr std::uint64_t kMiB = 1 << 20;
    const std::string full = "The server holds too many answers; try again in a moment.";
    const struct {
        std::chrono::steady_clock::duration lifetime;
        bool stale;
    } cases[] = {{std::chrono::steady_clock::duration::zero(), true}, {std::chrono::hours(1), false}};
    for (const auto& c : cases) {
        build(50, c.lifetime);
        // Of 1.25 MiB the first result keeps 0.5, which leaves 0.75. The second answer needs 1
        // MiB, within the limit for one answer, so only the total is short.
        holdBytes(kMiB, 5 * kMiB / 4);
        gate->open();
        const std::string a = "0123456789ABCDEF0123456789ABCDEF";
        const std::string b = "FEDCBA9876543210FEDCBA9876543210";
        const int first = startHeld(kMiB / 2, a);
        // Settled at its own size once made.
        ASSERT_TRUE(eventually([&] { return budget->used() == kMiB / 2; }));
        // Starts a new command at every call: a refusal for want of bytes is itself the collected
        // answer, so the old id is of no more use.
        const auto bGetsItsBytes = [&] {
            const std::string answer = collect("gated", startHeld(kMiB, b), b);
            if (answer == std::string(kMiB, 'x')) return true;
            EXPECT_NE(std::string::npos, answer.find(full)) << answer.substr(0, 200);
            return false;
        };
        if (c.stale) {
            EXPECT_TRUE(eventually(bGetsItsBytes)) << "the stale result gave way";
            EXPECT_EQ(0u, manager->heldCount());
        } else {
            // Called once, since nothing will free bytes within the hour. The refusal must leave
            // the first result collectable.
            EXPECT_FALSE(bGetsItsBytes());
            // Compared inside EXPECT_TRUE so that a failure does not print half a mebibyte of
            // text.
            EXPECT_TRUE(collect("gated", first, a) == std::string(kMiB / 2, 'x')) << "its lifetime has not passed";
        }
        EXPECT_EQ(0u, budget->used());
    }
}

TEST(CommandCreatorThreads, CommandsMadeAtTheSameTimeGetDistinctIds) {
    Pipeline pipeline;
    constexpr int kThreads = 8;
    constexpr int kEach = 500;
    // Sized before the threads start, so each one appends to its own inner vector and no lock is
    // needed.
    std::vector<std::vector<int>> ids(kThreads);
    std::vector<std::thread> makers;
    for (int t = 0; t < kThreads; ++t) {
        // The index is copied, because the loop goes on changing t while the threads run.
        makers.emplace_back([&, t] {
            cgictl::CGI request = makeRequest({{"action", "gated"}});
            for (int i = 0; i < kEach; ++i) {
                ids[t].push_back(pipeline.creator->createCommand("gated", request)->getId());
            }
        });
    }
    for (auto& maker : makers) {
        maker.join();
    }
    std::vector<int> all;
    for (const auto& some : ids) {
        all.insert(all.end(), some.begin(), some.end());
    }
    // Sorting puts equal ids side by side, where adjacent_find would see them.
    std::sort(all.begin(), all.end());
    EXPECT_EQ(all.end(), std::adjacent_find(all.begin(), all.end()));
    // 8 * 500 = 4000 distinct ids with 3999 as the highest: the counter starts at 0 and leaves no
    // gap.
    EXPECT_EQ(kThreads * kEach - 1, all.back());
}

}  // namespace
