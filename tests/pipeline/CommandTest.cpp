/*
 * Runs commands through a Pipeline fixture and checks what happens around them: errors turned into
 * JSON answers, sessions ended or kept, ids handed out, names matched to table rows, and held
 * answers charged to a result budget. A test builds a request, has the creator make a command for
 * it, calls the command, then reads its result, flags and trace. An ordinary command keeps its
 * answer for getResult, while a serving command writes it to a stream and leaves the result empty.
 * The id counter and the stored sessions last as long as the Pipeline, so each test builds its
 * own.
 */
#include "tests/support/Pipeline.h"

#include "frame/Error.h"
#include "pipeline/ResultBudget.h"
#include "tests/support/TraceCapture.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <cstdint>
#include <sstream>
#include <vector>

namespace {

using quillon_test::eventually;
using quillon_test::makeRequest;
using quillon_test::Pipeline;

// Results are compared whole, so the head and the blank line that ends it are part of every
// expected answer.
const std::string kJsonHead = "Content-Type: application/json\r\n\r\n";

// A known error keeps its own id and name, here id 2, and the other kinds get id 0. Of those, the
// std case passes its text on to the client, the int becomes "Unknown Error", and the boost and
// com cases show a general message without detail.
TEST(CommandBase, TurnsEveryErrorIntoTheJsonErrorAnswer) {
    struct Case {
        const char* raise;
        std::string result;
    } const cases[] = {
        {"notFound", kJsonHead + R"({"action":"raise","error":{"id":2,"message":"SessionIdNotFoundError"}})"},
        {"std", kJsonHead + R"({"action":"raise","error":{"id":0,"message":"disk on fire"}})"},
        {"int", kJsonHead + R"({"action":"raise","error":{"id":0,"message":"Unknown Error"}})"},
        {"boost", kJsonHead + R"({"action":"raise","error":{"id":0,"message":"InternalServerError"}})"},
        {"com", kJsonHead + R"({"action":"raise","error":{"id":0,"message":"InternalServerError"}})"},
    };
    Pipeline pipeline;
    // The cases share one pipeline, so a command that failed must not disturb the next one.
    for (const Case& c : cases) {
        cgictl::CGI request = makeRequest({{"action", "raise"}, {"raise", c.raise}});
        const auto command = pipeline.creator->createCommand("raise", request);
        (*command)();
        // The call above must not let the error escape: by the time it returns, the error is the
        // result, and the command counts as failed and finished at once.
        EXPECT_EQ(c.result, command->getResult()) << c.raise;
        EXPECT_TRUE(command->isFailed()) << c.raise;
        EXPECT_TRUE(command->isFinished()) << c.raise;
    }
}

// Id 1 does more than answer with an error: the session named by the request's SID is removed from
// the storage. The second login is there to show that other sessions stay.
TEST(CommandBase, ErrorId1EndsTheSessionOfTheRequest) {
    ConsoleClientDouble::clearJournal();
    Pipeline pipeline;
    const std::string sid = pipeline.login("ivy");
    const std::string other = pipeline.login("jack");
    quillon_test::TraceCapture trace(cctrace::Level::Debug);
    const std::string result = pipeline.run(makeRequest({{"action", "raise"}, {"raise", "stopped"}, {"SID", sid}}));
    EXPECT_EQ(kJsonHead + R"({"action":"raise","error":{"id":1,"message":"OstrelStoppedError"}})", result);
    EXPECT_FALSE(pipeline.stored(sid));
    EXPECT_TRUE(pipeline.stored(other));
    EXPECT_TRUE(trace.contains("Ostrel stopped: delete session"));

    // Without "SID" the session "0" is ended, which is none.
    pipeline.run(makeRequest({{"action", "raise"}, {"raise", "stopped"}}));
    EXPECT_TRUE(pipeline.stored(other));
}

// Id 2 is answered in the same JSON form as id 1, yet here the stored session has to survive.
TEST(CommandBase, SessionNotFoundLeavesTheSessionAlone) {
    Pipeline pipeline;
    const std::string sid = pipeline.login("kim");
    pipeline.run(makeRequest({{"action", "raise"}, {"raise", "notFound"}, {"SID", sid}}));
    EXPECT_TRUE(pipeline.stored(sid));
}

TEST(CommandBase, ServingCommandEndsWithAnEmptyResultAndItsAnswerInTheStream) {
    Pipeline pipeline;
    quillon_test::TraceCapture trace(cctrace::Level::Debug);
    cgictl::CGI request = makeRequest({{"action", "getPublishedPackage"}});
    std::ostringstream out;
    const auto command = pipeline.creator->getCommandFunctor("getPublishedPackage", request, out);
    (*command)();
    // For a serving command an empty result is the normal end and not a failure, because the
    // answer is already in the stream.
    EXPECT_EQ("", command->getResult());
    EXPECT_FALSE(command->isFailed());
    // A serving command reports -1 in place of an id, although it does take a number from the
    // creator's counter.
    EXPECT_EQ(-1, command->getId());
    EXPECT_EQ("SERVED getPublishedPackage -", out.str());
    EXPECT_TRUE(trace.contains("Command returned empty result"));
    EXPECT_EQ("0", command->getSID()) << "no SID in the request";
}

TEST(CommandBase, ServingCommandTakesItsNameFromTheRequest) {
    Pipeline pipeline;
    cgictl::CGI request = makeRequest({{"action", "exportReport"}});
    // The request now names two actions. The one put there first gives the command its name, even
    // though the creator is asked for "servePDF".
    request.addParam("action", "servePDF");
    std::ostringstream out;
    const auto command = pipeline.creator->getCommandFunctor("servePDF", request, out);
    EXPECT_EQ("exportReport", command->getName());
    // With no action in the request the name falls back to a fixed one.
    cgictl::CGI bare;
    EXPECT_EQ("CommandOfServing", pipeline.creator->getCommandFunctor("servePDF", bare, out)->getName());
}

// An answer held whole keeps its own size of the result budget once it is finished, and a refusal says which bound
// is short: the answer's own, or the room the held answers have left.
TEST(CommandBase, AHeldAnswerKeepsItsOwnSizeAndARefusalNamesTheShortBound) {
    constexpr std::uint64_t kMiB = 1 << 20;
    const std::string sid = "0123456789ABCDEF0123456789ABCDEF";
    const std::string tooLarge = "The answer is larger than this service may hold in memory";
    const std::string full = "The server holds too many answers; try again in a moment.";
    Pipeline pipeline;
    // One answer and one session's share are both bounded at 2 MiB, so the cases below can reach
    // either bound with a single session.
    const auto budget = boost::make_shared<cgictl::ResultBudget>(2 * kMiB, 8 * kMiB, 2 * kMiB);
    pipeline.creator->setResultBudget(budget);
    // Keeps the commands alive, since an answer is charged to the budget for as long as its
    // command exists.
    std::vector<boost::shared_ptr<cgictl::CommandInThread>> held;
    const auto hold = [&](std::uint64_t bytes) {
        cgictl::CGI request = makeRequest({{"action", "gated"}, {"SID", sid}, {"answerBytes", std::to_string(bytes)}});
        held.push_back(pipeline.creator->createCommand("gated", request));
        (*held.back())();
        return held.back()->getResult();
    };
    for (int i = 0; i < 3; ++i) EXPECT_EQ(std::string(426, 'x'), hold(426)) << i;
    // The charge is the exact length, 3 * 426 = 1278 bytes, with no rounding up per answer.
    EXPECT_EQ(3 * 426u, budget->usedBy(sid));
    const struct {
        std::uint64_t bytes;
        const std::string& refusal;
    } cases[] = {
        {2 * kMiB + 1, tooLarge},        // alone over its bound
        {2 * kMiB - 3 * 426 + 1, full},  // would fit alone; the session's share is taken
    };
    for (const auto& c : cases) {
        const std::string answer = hold(c.bytes);
        EXPECT_NE(std::string::npos, answer.find(c.refusal)) << c.bytes << ": " << answer.substr(0, 200);
        EXPECT_TRUE(held.back()->isFailed());
        EXPECT_EQ(3 * 426u, budget->usedBy(sid)) << "a refused answer gives back what it took";
    }
    // Exactly 2095874 bytes still fit, so the bound is inclusive. This also fails if a refused
    // answer above left anything charged.
    EXPECT_EQ(std::string(2 * kMiB - 3 * 426, 'x'), hold(2 * kMiB - 3 * 426)) << "the rest of the share";
    // Destroying the commands gives their bytes back, which must bring the total for all sessions
    // to zero.
    held.clear();
    EXPECT_EQ(0u, budget->used());
}

TEST(CommandCreator, NumbersCommandsFromZeroAndWrapsBeforeOneMillion) {
    Pipeline pipeline;
    cgictl::CGI request = makeRequest({{"action", "getHosts"}});
    std::ostringstream out;
    EXPECT_EQ(0, pipeline.creator->createCommand("getHosts", request)->getId());
    EXPECT_EQ(-1, pipeline.creator->getCommandFunctor("servePDF", request, out)->getId());
    EXPECT_EQ(2, pipeline.creator->createCommand("getHosts", request)->getId()) << "a serving command uses a number";
    // The loop takes numbers 3 to 999998 with commands that are dropped without being called. The
    // next command therefore gets 999999, the last number, and the one after it starts again at 0.
    for (int id = 3; id < 999999; ++id) {
        pipeline.creator->createCommand("gated", request);
    }
    EXPECT_EQ(999999, pipeline.creator->createCommand("getHosts", request)->getId());
    EXPECT_EQ(0, pipeline.creator->createCommand("getHosts", request)->getId());
    // The maximum is exclusive: it is the count of numbers, and no command carries it.
    EXPECT_EQ(1000000, pipeline.creator->getMaxCommandId());
}

TEST(CommandCreator, EmptyNameFailsWithoutUsingAnId) {
    Pipeline pipeline;
    cgictl::CGI request;
    try {
        pipeline.creator->createCommand("", request);
        ADD_FAILURE() << "empty name accepted";
    } catch (const cgictl::Error::InternalServerError& e) {
        EXPECT_NE(std::string::npos, e.toJSON().find("Empty command name parameter in command factory."));
    }
    // The first valid command still gets 0, so the empty name has to be refused before a number is
    // taken.
    EXPECT_EQ(0, pipeline.creator->createCommand("getHosts", request)->getId());
}

TEST(CommandCreator, MatchesNamesExactlyAndFallsBackToTheDefault) {
    Pipeline pipeline;
    cgictl::CGI request;
    // "userlogin" differs from the row's name in case alone and already gets the default command,
    // just as the unlisted "getHosts" does.
    EXPECT_TRUE(dynamic_cast<quillon_test::LoginDouble*>(pipeline.creator->createCommand("userLogin", request).get()));
    EXPECT_TRUE(
        dynamic_cast<quillon_test::SessionCommandDouble*>(pipeline.creator->createCommand("userlogin", request).get()));
    EXPECT_TRUE(
        dynamic_cast<quillon_test::SessionCommandDouble*>(pipeline.creator->createCommand("getHosts", request).get()));
}

TEST(CommandCreator, ActionWithoutARowOrDefaultIsRefused) {
    Pipeline pipeline;
    cgictl::CommandTable table;
    // The table has one row and no default. The null pointer its factory returns does no harm,
    // because "getHosts" does not match the row and the factory is not called.
    table.addRow({"userLogin"}, [](const cgictl::CommandContext&, const cgictl::CGI&, int, const std::string&,
                                   std::ostream&) { return boost::shared_ptr<cgictl::CommandInThread>(); });
    cgictl::CommandCreator creator(pipeline.pool, &pipeline.options, &pipeline.storage, &pipeline.storageLock, {},
                                   pipeline.timerService, table);
    cgictl::CGI request;
    EXPECT_THROW(creator.createCommand("getHosts", request), cgictl::Error::InternalServerError);
}

TEST(CommandCreator, ServingCommandMadeForLaterKeepsItsStream) {
    Pipeline pipeline;
    cgictl::CGI request = makeRequest({{"action", "servePDF"}, {"result", "folder"}});
    // No stream is passed in here, so the command needs one that lives as long as it does; a
    // stream local to createCommand would be gone when the command runs.
    const auto command = pipeline.creator->createCommand("servePDF", request);
    (*command)();  // writes after createCommand has returned: into the kept, discarding stream
    EXPECT_EQ("", command->getResult());
    EXPECT_FALSE(command->isFailed());
}

}  // namespace
