/*
 * Checks how the trace manager hands out loggers by component name, caches them and drops them
 * when the configurator changes. A counting configurator shows whether a lookup reached it or was
 * answered from the cache. The fixture swaps the process-wide configurator around each case, so
 * cases must not run concurrently within one process. The last case follows log statements through
 * nested captures with different thresholds.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <thread>

#include "tests/support/TraceCapture.h"
#include "trace/Log.h"
#include "trace/TraceManager.h"

namespace {

using cctrace::ITraceSink;
using cctrace::TraceManager;
using quillon_test::MemoryTraceSink;

// Hands out one sink per name (none for "nobody") and counts the requests.
class CountingConfigurator : public cctrace::ITraceConfigurator {
public:
    std::shared_ptr<ITraceSink> getSink(const std::string& component) override {
        ++requests[component];
        if (component == "nobody") {
            return nullptr;
        }
        // A fresh sink for each request, so equal pointers in the tests mean a cached logger and
        // different ones mean a new request.
        return std::make_shared<MemoryTraceSink>(1);
    }
    std::map<std::string, int> requests;
};

// The manager and the logger cache are process-wide; each case starts with no configurator
// and puts the previous one back.
class TraceManagerTest : public ::testing::Test {
protected:
    // Both members are initialised before this body runs, so previous_ already holds the
    // configurator that is cleared here.
    TraceManagerTest() { manager.setConfigurator(nullptr); }
    ~TraceManagerTest() override {
        manager.setConfigurator(previous_);
        // Looks the program logger up again under the restored configurator, so the cached one
        // does not stay behind from the test.
        cctrace::getTraceLogger();
    }

    TraceManager& manager = TraceManager::instance();

private:
    std::shared_ptr<cctrace::ITraceConfigurator> previous_ = TraceManager::instance().getConfigurator();
};

TEST_F(TraceManagerTest, WithoutAConfiguratorThereAreNoLoggers) {
    EXPECT_EQ(manager.getLogger("quillon"), nullptr);
    auto configurator = std::make_shared<CountingConfigurator>();
    manager.setConfigurator(configurator);
    manager.getLogger("quillon");
    EXPECT_EQ(configurator->requests["quillon"], 1);  // nothing was cached before
}

TEST_F(TraceManagerTest, LoggersAreCachedByExactNameIncludingEmptyOnes) {
    auto configurator = std::make_shared<CountingConfigurator>();
    manager.setConfigurator(configurator);

    auto first = manager.getLogger("quillon");
    EXPECT_EQ(manager.getLogger("quillon"), first);
    EXPECT_NE(manager.getLogger("Quillon"), first);
    EXPECT_EQ(manager.getLogger("nobody"), nullptr);
    EXPECT_EQ(manager.getLogger("nobody"), nullptr);
    // Names are case-sensitive, and the null result for "nobody" is cached too: two lookups, one
    // request. Comparing the whole map also rules out requests for other names.
    EXPECT_EQ(configurator->requests, (std::map<std::string, int>{{"Quillon", 1}, {"nobody", 1}, {"quillon", 1}}));
}

TEST_F(TraceManagerTest, ANewConfiguratorEmptiesTheMap) {
    auto first = std::make_shared<CountingConfigurator>();
    manager.setConfigurator(first);
    // Holding the old logger keeps its address in use, so the inequality below cannot fail by the
    // new sink reusing that memory.
    auto old = manager.getLogger("quillon");

    auto second = std::make_shared<CountingConfigurator>();
    manager.setConfigurator(second);
    EXPECT_NE(manager.getLogger("quillon"), old);
    EXPECT_EQ(second->requests["quillon"], 1);
    EXPECT_EQ(first->requests["quillon"], 1);
}

TEST_F(TraceManagerTest, CachedProgramLoggerFollowsEachNewConfigurator) {
    EXPECT_EQ(cctrace::getTraceLogger(), nullptr);
    auto first = std::make_shared<CountingConfigurator>();
    manager.setConfigurator(first);
    auto old = cctrace::getTraceLogger();
    ASSERT_TRUE(old);
    EXPECT_EQ(cctrace::getTraceLogger(), old);
    EXPECT_EQ(first->requests["quillon"], 1);

    // Also while someone still holds the old logger.
    manager.setConfigurator(std::make_shared<CountingConfigurator>());
    std::shared_ptr<ITraceSink> seenElsewhere;
    // Another thread makes the first lookup after the change; this thread must then get the same
    // logger, not the one it fetched earlier.
    std::thread other([&] { seenElsewhere = cctrace::getTraceLogger(); });
    other.join();
    ASSERT_TRUE(seenElsewhere);
    EXPECT_NE(seenElsewhere, old);
    EXPECT_EQ(cctrace::getTraceLogger(), seenElsewhere);

    manager.setConfigurator(nullptr);
    EXPECT_EQ(cctrace::getTraceLogger(), nullptr);
}

TEST_F(TraceManagerTest, StatementsUseTheNewThresholdAfterAReconfiguration) {
    quillon_test::TraceCapture strict(cctrace::Level::Error);
    QLOG_INFO << "dropped";
    {
        quillon_test::TraceCapture lenient(cctrace::Level::Debug);
        QLOG_INFO << "kept";
        EXPECT_EQ(lenient.records().size(), 1u);
    }
    QLOG_INFO << "dropped again";
    QLOG_ERROR << "kept";
    // Only the error counts: "dropped" and "dropped again" are below the threshold, and the inner
    // "kept" went to the lenient capture.
    EXPECT_EQ(strict.records().size(), 1u);
}

}  // namespace
