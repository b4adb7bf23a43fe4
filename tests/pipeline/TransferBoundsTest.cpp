// The bounds that keep one client from taking the service: the share of handler threads file transfers may
// take, and the memory answers held whole may take.

#include "pipeline/ResultBudget.h"
#include "pipeline/TransferSlots.h"

#include <gtest/gtest.h>
#include <boost/make_shared.hpp>

#include <ostream>
#include <string>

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
