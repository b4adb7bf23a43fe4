// The bounds that keep one client from taking the service: the share of handler threads file transfers may
// take, and the memory answers held whole may take.

#include "tests/support/HeldSend.h"
#include "tests/support/Requests.h"

#include "fastcgi_transport/AnswerSent.h"
#include "frame/Error.h"
#include "pipeline/CommandInThread.h"
#include "pipeline/ResultBudget.h"
#include "pipeline/SessionLookup.h"
#include "pipeline/TransferSlots.h"

#include <gtest/gtest.h>
#include <boost/make_shared.hpp>
#include <boost/thread/thread.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

TEST(TransferSlots, TheShareOfTheHandlerThreadsLeavesOneForEverythingElse) {
    struct Case {
        int threads;
        unsigned share;
        unsigned limit;
    } cases[] = {
        {20, 50, 10}, {20, 100, 19}, {20, 0, 1}, {4, 50, 2}, {3, 50, 1}, {1, 50, 1}, {0, 50, 1}, {20, 500, 19},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cgictl::transferLimit(c.threads, c.share), c.limit) << c.threads << " threads, " << c.share << "%";
    }
}

TEST(TransferSlots, ATransferOverTheLimitIsRefusedAtOnceAndAFreedSlotServesAgain) {
    const auto slots = boost::make_shared<cgictl::TransferSlots>(2);
    ASSERT_TRUE(slots->tryTake());
    {
        const cgictl::TransferSlots::Slot first(slots);
        ASSERT_TRUE(slots->tryTake());
        const cgictl::TransferSlots::Slot second(slots);
        EXPECT_FALSE(slots->tryTake());
        EXPECT_EQ(slots->running(), 2u);
    }
    EXPECT_EQ(slots->running(), 0u);
    EXPECT_TRUE(slots->tryTake());
    slots->give();
}

// Downloads without a session hold at most half of the slots, however slowly they are read, and only while the
// whole has room: the users' half is never theirs.
TEST(TransferSlots, DownloadsWithoutASessionTakeAtMostHalfOfTheWhole) {
    const std::pair<unsigned, unsigned> limits[] = {{10, 5}, {9, 4}, {2, 1}, {1, 1}};
    for (const auto& [transfers, anonymous] : limits) {
        EXPECT_EQ(cgictl::anonymousTransferLimit(transfers), anonymous) << transfers << " slots";
    }
    const auto whole = boost::make_shared<cgictl::TransferSlots>(10);
    const auto anonymous = boost::make_shared<cgictl::TransferSlots>(5, whole);
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(anonymous->tryTake());
    EXPECT_FALSE(anonymous->tryTake());
    EXPECT_EQ(whole->running(), 5u);
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(whole->tryTake()) << "a user's transfer beside anonymous ones";
    EXPECT_FALSE(whole->tryTake());
    // A freed anonymous slot frees one of the whole, which a user may take first.
    anonymous->give();
    EXPECT_EQ(whole->running(), 9u);
    ASSERT_TRUE(whole->tryTake());
    EXPECT_FALSE(anonymous->tryTake());
    EXPECT_EQ(anonymous->running(), 4u);
    for (int i = 0; i < 4; ++i) anonymous->give();
    for (int i = 0; i < 6; ++i) whole->give();
    EXPECT_EQ(whole->running(), 0u);
    EXPECT_EQ(anonymous->running(), 0u);
}

// A serving command whose work the test gives: it may fail or wait before its transfer begins.
class ServingProbe : public cgictl::CommandOfServing {
public:
    ServingProbe(std::ostream& out, std::function<void(ServingProbe&)> work)
        : CommandOfServing(nullptr, nullptr, nullptr, quillon_test::makeRequest({{"action", "probe"}}), &out),
          m_work(std::move(work)) {}

    using CommandOfServing::beginTransfer;
    std::ostream& out() { return *m_out; }

protected:
    void workingFunction() override { m_work(*this); }

private:
    std::function<void(ServingProbe&)> m_work;
};

const char kFile[] = "Content-Type: application/exe\r\n\r\nbytes";

void writeFile(ServingProbe& probe) {
    probe.beginTransfer();
    probe.out() << kFile;
}

// No slot is taken for a session or a file that is not there, nor while the session's own work is waited for; a
// transfer refused for want of a slot writes nothing.
TEST(ServingTransfer, TheSlotIsTakenOnlyToWrite) {
    const auto slots = boost::make_shared<cgictl::TransferSlots>(1);
    unsigned runningBefore = 99;
    const struct Case {
        const char* name;
        std::function<void(ServingProbe&)> work;
        bool slotFree;
        bool failed;
        std::string written;
    } cases[] = {
        {"no session", [](ServingProbe&) { throw cgictl::Error::SessionIdNotFoundError(); }, true, true, ""},
        {"no file", [](ServingProbe&) { throw std::runtime_error("Can't open file"); }, true, true, ""},
        {"the file, after the session's work",
         [&](ServingProbe& probe) {
             runningBefore = slots->running();
             writeFile(probe);
         },
         true, false, kFile},
        {"every slot taken", writeFile, false, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<cgictl::TransferSlots::Slot> other;
        if (!c.slotFree) {
            ASSERT_TRUE(slots->tryTake());
            other.emplace(slots);
        }
        std::ostringstream out;
        ServingProbe probe(out, c.work);
        probe.setTransferSlots(slots);
        probe();
        EXPECT_EQ(probe.isFailed(), c.failed) << probe.getResult();
        EXPECT_EQ(out.str(), c.written);
        if (!c.slotFree) {
            EXPECT_NE(probe.getResult().find(cgictl::kTransfersTaken), std::string::npos);
        }
        EXPECT_EQ(slots->running(), c.slotFree ? 0u : 1u);
    }
    EXPECT_EQ(runningBefore, 0u);
}

// The slot stays taken until the bytes have left; a wait that fails (the reader took nothing for the stall time)
// leaves the stream bad, so the request is cut, and the slot is given back all the same.
TEST(ServingTransfer, TheSlotIsHeldUntilTheBytesHaveLeft) {
    for (const bool sent : {true, false}) {
        SCOPED_TRACE(sent ? "sent" : "stalled");
        const auto slots = boost::make_shared<cgictl::TransferSlots>(1);
        quillon_test::HeldSend connection;
        std::ostream out(&connection);
        ServingProbe probe(out, writeFile);
        probe.setTransferSlots(slots);
        std::thread run([&] { probe(); });
        ASSERT_TRUE(quillon_test::eventually([&] { return connection.waiting(); }));
        EXPECT_EQ(slots->running(), 1u);
        connection.end(sent);
        run.join();
        EXPECT_EQ(slots->running(), 0u);
        EXPECT_FALSE(probe.isFailed()) << probe.getResult();
        EXPECT_EQ(connection.str(), kFile);
        EXPECT_EQ(out.bad(), !sent);
    }
}

// A download waiting for its session's running command gives the wait up when the service stops its thread.
TEST(ServingTransfer, AWaitForTheSessionsOwnWorkEndsWhenTheServiceStops) {
    boost::mutex sessionMutex;
    sessionMutex.lock();  // the session's running export
    std::atomic<bool> refused{false}, ended{false};
    boost::thread handler([&] {
        try {
            cgictl::lockSessionUnlessStopping(sessionMutex);
            sessionMutex.unlock();
        } catch (const cgictl::Error::InternalServerError&) {
            refused = true;
        }
        EXPECT_TRUE(boost::this_thread::interruption_requested()) << "the stop stays asked for";
        ended = true;
    });
    handler.interrupt();
    const bool endedInTime = quillon_test::eventually([&] { return ended.load(); });
    if (!endedInTime) sessionMutex.unlock();
    handler.join();
    ASSERT_TRUE(endedInTime);
    EXPECT_TRUE(refused);
    sessionMutex.unlock();
}

TEST(ResultBudget, AnAnswerStopsAtItsOwnBoundAndAllAnswersAtTheTotal) {
    const auto budget = boost::make_shared<cgictl::ResultBudget>(3 << 20, 5 << 20);
    {
        cgictl::ResultShare first(budget);
        cgictl::ResultShare second(budget);
        EXPECT_TRUE(first.cover(3 << 20));
        EXPECT_FALSE(first.cover((3 << 20) + 1));  // past its own bound
        EXPECT_TRUE(second.cover(2 << 20));
        EXPECT_FALSE(second.cover((2 << 20) + 1));  // past the total
        first.release();
        EXPECT_TRUE(second.cover(3 << 20));
        EXPECT_LE(budget->used(), std::uint64_t(5 << 20));
    }
    EXPECT_EQ(budget->used(), 0u);  // every share given back
}

// One session's answers stop at its share, whatever room the total has; other sessions and answers of no session
// go on within the total.
TEST(ResultBudget, ASessionsAnswersStopAtItsShare) {
    const auto budget = boost::make_shared<cgictl::ResultBudget>(3 << 20, 8 << 20, 4 << 20);
    {
        cgictl::ResultShare first(budget, "A");
        cgictl::ResultShare second(budget, "A");
        cgictl::ResultShare other(budget, "B");
        cgictl::ResultShare sessionless(budget);
        EXPECT_TRUE(first.cover(3 << 20));
        EXPECT_FALSE(second.cover(2 << 20));  // past A's share
        EXPECT_TRUE(second.cover(1 << 20));
        EXPECT_TRUE(other.cover(3 << 20));
        EXPECT_TRUE(sessionless.cover(1 << 20));
        EXPECT_FALSE(sessionless.cover(2 << 20));  // past the total
        first.release();
        EXPECT_TRUE(second.cover(3 << 20));
    }
    EXPECT_EQ(budget->used(), 0u);
    cgictl::ResultShare again(budget, "A");
    EXPECT_TRUE(again.cover(3 << 20)) << "a share given back is whole again";
}

TEST(ResultBudget, ASessionsShareIsItsShareOfThePlacesButAtLeastOneAnswer) {
    const struct {
        std::uint64_t perAnswer, total;
        unsigned perSession, places;
        std::uint64_t share;
    } cases[] = {
        {64, 256, 10, 50, 64},   {10, 1000, 10, 50, 200},  {10, 1000, 0, 50, 1000},
        {10, 1000, 10, 0, 1000}, {10, 1000, 80, 50, 1000}, {2000, 1000, 10, 50, 1000},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cgictl::sessionShareOf(c.perAnswer, c.total, c.perSession, c.places), c.share)
            << c.perAnswer << " " << c.total << " " << c.perSession << " " << c.places;
}

// While an answer grows, its share takes room in whole steps; once it is finished, it holds its own size.
TEST(ResultBudget, AFinishedAnswerHoldsItsOwnSize) {
    constexpr std::uint64_t kMiB = 1 << 20;
    const struct {
        std::uint64_t size;
        bool fits;
    } cases[] = {
        {426, true}, {kMiB - 1, true}, {kMiB, true}, {kMiB + 1, true}, {3 * kMiB, true}, {3 * kMiB + 1, false},
    };
    const auto budget = boost::make_shared<cgictl::ResultBudget>(3 * kMiB, 8 * kMiB, 4 * kMiB);
    for (const auto& c : cases) {
        cgictl::ResultShare share(budget, "A");
        ASSERT_EQ(share.cover(c.size), c.fits) << c.size;
        if (!c.fits) {
            EXPECT_EQ(budget->used(), 0u) << c.size;
            continue;
        }
        EXPECT_GE(budget->used(), c.size) << c.size;
        share.settle(c.size);
        EXPECT_EQ(budget->used(), c.size) << c.size;
        EXPECT_EQ(budget->usedBy("A"), c.size) << c.size;
        share.release();
        EXPECT_EQ(budget->usedBy("A"), 0u) << c.size;
    }
}

// A session may hold as many finished answers as its share has bytes for, however small they are.
TEST(ResultBudget, ManySmallAnswersFitInOneShare) {
    constexpr std::uint64_t kMiB = 1 << 20;
    const struct {
        std::uint64_t share, answer;
        int fitting;
    } cases[] = {
        {2 * kMiB, 426, 4922},          // 2 MiB of 426-byte answers
        {8 * kMiB, 8 * kMiB / 10, 10},  // ten answers of a tenth of the share each
        {2 * kMiB, kMiB, 2},            // whole steps
        {2 * kMiB, kMiB + 1, 1},
    };
    for (const auto& c : cases) {
        const auto budget = boost::make_shared<cgictl::ResultBudget>(c.share, 64 * kMiB, c.share);
        std::vector<std::unique_ptr<cgictl::ResultShare>> held;
        for (;;) {
            auto share = std::make_unique<cgictl::ResultShare>(budget, "A");
            if (!share->cover(c.answer)) break;
            share->settle(c.answer);
            held.push_back(std::move(share));
        }
        EXPECT_EQ(held.size(), std::size_t(c.fitting)) << c.share << " " << c.answer;
        cgictl::ResultShare other(budget, "B");
        EXPECT_TRUE(other.cover(c.answer)) << "another session's share is its own";
    }
}

// A take that finds no room lets the shortage handler give bytes back (results nobody collected), then tries
// once more; one that fits never calls it.
TEST(ResultBudget, AShortageMakesRoomThenTakesAgain) {
    const auto budget = boost::make_shared<cgictl::ResultBudget>(2000, 2000);
    auto stale = std::make_unique<cgictl::ResultShare>(budget, "A");
    ASSERT_TRUE(stale->cover(1500));
    stale->settle(1500);
    int shortages = 0;
    budget->setShortageHandler([&] {
        ++shortages;
        stale.reset();
    });
    cgictl::ResultShare fitting(budget, "B");
    EXPECT_TRUE(fitting.cover(400));
    EXPECT_EQ(shortages, 0);
    cgictl::ResultShare fresh(budget, "C");
    EXPECT_TRUE(fresh.cover(900));
    EXPECT_EQ(shortages, 1);
    EXPECT_EQ(budget->used(), 1300u);
    cgictl::ResultShare refused(budget, "D");
    EXPECT_FALSE(refused.cover(1000)) << "nothing more to drop";
    EXPECT_EQ(shortages, 2);
}

// Answers that grow side by side until the total is taken: the one that finds no room is refused, so its room
// and its memory go back at once, and the others, which fit without it, are not refused for what it held.
TEST(ResultBudget, AnAnswerThatFindsNoRoomGivesBackWhatItHeld) {
    constexpr std::uint64_t kMiB = 1 << 20;
    const auto budget = boost::make_shared<cgictl::ResultBudget>(3 * kMiB, 4 * kMiB);
    {
        cgictl::ResultShare refused(budget, "A");
        cgictl::ResultShare fitting(budget, "B");
        ASSERT_TRUE(refused.cover(2 * kMiB));
        ASSERT_TRUE(fitting.cover(2 * kMiB));
        EXPECT_FALSE(refused.cover(3 * kMiB));
        EXPECT_EQ(budget->used(), 2 * kMiB);
        EXPECT_EQ(budget->usedBy("A"), 0u);
        EXPECT_TRUE(fitting.cover(3 * kMiB)) << "refused for the room of an answer that was refused itself";
    }
    EXPECT_EQ(budget->used(), 0u);

    cgictl::ResultShare other(budget);
    cgictl::ResultShare share(budget);
    std::string answer;
    cgictl::BudgetedAppendBuffer buffer(answer, share);
    std::ostream out(&buffer);
    const std::string chunk(kMiB / 2, 'p');
    for (int i = 0; i < 4; ++i) out << chunk;
    ASSERT_TRUE(other.cover(2 * kMiB));
    for (int i = 0; i < 2; ++i) out << chunk;
    EXPECT_TRUE(out.good());
    EXPECT_TRUE(buffer.shortOfRoom());
    EXPECT_EQ(budget->used(), 2 * kMiB);
    EXPECT_LT(answer.capacity(), kMiB) << "a refused answer's block stays taken while its writing is counted";
    out << 'p';
    EXPECT_TRUE(buffer.overrun()) << "counted on to its bound";
}

// Past one step an answer is written into one block taken at once for the per-answer bound: it is never copied
// as it grows, and none of the blocks it would have grown through is left behind in the heap.
TEST(ResultBudget, ALargeAnswerGrowsInOneBlock) {
    constexpr std::uint64_t kMiB = 1 << 20;
    const auto budget = boost::make_shared<cgictl::ResultBudget>(48 * kMiB, 64 * kMiB);
    cgictl::ResultShare share(budget);
    std::string answer;
    cgictl::BudgetedAppendBuffer buffer(answer, share);
    std::ostream out(&buffer);
    const std::string chunk(kMiB, 'p');
    out << chunk << 'p';
    const char* const block = answer.data();
    for (int i = 1; i < 48; ++i) out.write(chunk.data(), i < 47 ? std::streamsize(kMiB) : std::streamsize(kMiB - 1));
    EXPECT_TRUE(out.good());
    EXPECT_EQ(answer.size(), 48 * kMiB);
    EXPECT_EQ(answer.data(), block) << "copied while it grew";
}

TEST(ResultBudget, AStreamWritingPastItsShareFailsAndKeepsWhatFit) {
    const auto budget = boost::make_shared<cgictl::ResultBudget>(1000, 1 << 20);
    cgictl::ResultShare share(budget);
    std::string answer = "head\r\n\r\n";
    cgictl::BudgetedAppendBuffer buffer(answer, share);
    std::ostream out(&buffer);
    out << std::string(900, 'a');
    EXPECT_TRUE(out.good());
    EXPECT_FALSE(buffer.overrun());
    out << std::string(200, 'b');
    EXPECT_FALSE(out.good());
    EXPECT_TRUE(buffer.overrun());
    EXPECT_EQ(answer.size(), 908u);
    out.clear();
    out << 'c';
    EXPECT_FALSE(out.good());  // once over, nothing more is taken
}

}  // namespace
