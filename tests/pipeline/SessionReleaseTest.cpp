// The end of the stopped sessions' records beside their logouts: every record handed over ends, once, in the order
// handed over, and the first ones while the next are still being handed over.

#include "pipeline/SessionRelease.h"

#include "tests/support/Eventually.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/make_shared.hpp>

#include <cstddef>
#include <mutex>
#include <vector>

namespace {

// The indexes of the records that ended, in the order they did.
class EndJournal {
public:
    // A record that notes `index` here when it ends (through the owner's deleter of its Negotiate handle).
    boost::shared_ptr<cgictl::SessionData> record(boost::asio::io_context& timers, std::size_t index) {
        auto made = boost::make_shared<cgictl::SessionData>(timers);
        made->credentials = boost::shared_ptr<void>(static_cast<void*>(nullptr), [this, index](void*) {
            const std::lock_guard<std::mutex> lock(mutex_);
            ended_.push_back(index);
        });
        return made;
    }
    std::vector<std::size_t> ended() const {
        const std::lock_guard<std::mutex> lock(mutex_);
        return ended_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::size_t> ended_;
};

std::vector<std::size_t> upTo(std::size_t count) {
    std::vector<std::size_t> indexes(count);
    for (std::size_t i = 0; i < count; ++i) indexes[i] = i;
    return indexes;
}

TEST(SessionReleaseTest, RecordsEndInTheOrderHandedOverTheFirstOnesWhileTheNextAreStillComing) {
    constexpr std::size_t kRecords = 500;
    boost::asio::io_context timers;
    EndJournal journal;
    {
        cgictl::SessionRelease release(kRecords);
        for (std::size_t i = 0; i < kRecords / 2; ++i) {
            release.handOver(journal.record(timers, i));
        }
        EXPECT_TRUE(quillon_test::eventually([&] { return !journal.ended().empty(); }))
            << "nothing ended before the last record was handed over";
        for (std::size_t i = kRecords / 2; i < kRecords; ++i) {
            release.handOver(journal.record(timers, i));
        }
    }
    EXPECT_EQ(journal.ended(), upTo(kRecords));
}

TEST(SessionReleaseTest, ARecordBeyondTheRoomAskedForEndsAtOnceAndTheOthersAsUsual) {
    boost::asio::io_context timers;
    EndJournal journal;
    {
        cgictl::SessionRelease release(2);
        release.handOver(journal.record(timers, 0));
        release.handOver(journal.record(timers, 1));
        release.handOver(journal.record(timers, 2));
        EXPECT_EQ(journal.ended(), std::vector<std::size_t>{2});
    }
    EXPECT_EQ(journal.ended(), (std::vector<std::size_t>{2, 0, 1}));
}

}  // namespace
