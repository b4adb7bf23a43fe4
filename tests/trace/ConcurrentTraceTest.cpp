/*
 * Drives the trace code from several threads at once and checks that records come out whole, in
 * order, and neither lost nor written twice. The fixture's cases log through the process-wide
 * TraceManager and the QLOG macros, so they swap its configurator and the enabled flag, and both
 * must be put back afterwards. A file sink writes its footer and closes when its last holder lets
 * go, so those cases drop every reference before they read the file. The RepeatedRecords cases
 * build their own objects and stamp records with made-up times, which keeps their expected texts
 * independent of the wall clock.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/Eventually.h"
#include "tests/support/TempDirectory.h"
#include "tests/support/TraceCapture.h"
#include "trace/FileTraceSink.h"
#include "trace/Log.h"
#include "trace/RepeatedRecords.h"
#include "trace/SingleFileTraceConfigurator.h"
#include "trace/TabSeparatedTextTraceFormatter.h"
#include "trace/TraceManager.h"

namespace {

using cctrace::TraceManager;

// Saves the configurator and the enabled flag in its member initializers, before a test body can
// change them, and restores them when the case ends, even after a failed assertion.
class ConcurrentTraceTest : public ::testing::Test {
protected:
    ~ConcurrentTraceTest() override {
        TraceManager::instance().setConfigurator(previous_);
        cctrace::traceEnabled.store(previousEnabled_);
        // Fetching the logger after the configurator is restored lets the cached logger drop the
        // sink of the finished case.
        cctrace::getTraceLogger();
    }

private:
    std::shared_ptr<cctrace::ITraceConfigurator> previous_ = TraceManager::instance().getConfigurator();
    bool previousEnabled_ = cctrace::traceEnabled.load();
};

// An empty field between two tabs is kept, but one after a last tab is not: "a\t\tb" gives three
// fields, "a\t" gives one.
std::vector<std::string> splitFields(const std::string& line) {
    std::vector<std::string> fields;
    std::istringstream in(line);
    for (std::string field; std::getline(in, field, '\t');) {
        fields.push_back(field);
    }
    return fields;
}

// A last line counts whether or not a newline ends it, so a record cut short at the end of the
// file would still be examined.
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

TEST_F(ConcurrentTraceTest, ThreadsWritingTogetherLeaveOnlyWholeLines) {
    constexpr int kThreads = 8;
    constexpr int kLines = 10000;
    quillon_test::TempDirectory folder;
    auto configurator =
        std::make_shared<cctrace::SingleFileTraceConfigurator>(folder.path().wstring() + L"/trace", 1, 4312);
    // Taken now because the test gives up its own pointer to the configurator two lines on.
    const std::string path = configurator->path();
    TraceManager::instance().setConfigurator(configurator);
    // The manager must be the only owner left: a reference kept here would keep the sink alive
    // past the setConfigurator(nullptr) below, and the footer would be missing when the file is
    // read.
    configurator.reset();
    cctrace::traceEnabled.store(true);

    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i) {
                QLOG_DEBUG << "thread " << t << " line " << i;
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    TraceManager::instance().setConfigurator(nullptr);
    cctrace::getTraceLogger();  // the last holder lets the sink go: footer, close

    const std::vector<std::string> lines = splitLines(quillon_test::readFile(path));
    // 8 threads of 10000 lines plus header and footer make 80002. A lost newline or a split record
    // changes the count.
    ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines + 2));
    EXPECT_NE(lines.front().find("\tInfo\t[logger]\tstart at '"), std::string::npos);
    EXPECT_NE(lines.back().find("\tInfo\t[logger]\tend at '"), std::string::npos);

    const std::string pid = std::to_string(cctrace::currentProcessId());
    std::vector<int> next(kThreads, 0);
    std::vector<std::string> threadIds(kThreads);
    // Starts at 1 and stops one short of the end to leave out the header and footer, which have
    // fewer fields than a record.
    for (size_t n = 1; n + 1 < lines.size(); ++n) {
        const std::vector<std::string> fields = splitFields(lines[n]);
        ASSERT_EQ(fields.size(), 6u) << "line " << n << ": " << lines[n];
        // The time of day, as in 09:15:02.000, is 12 characters long.
        EXPECT_EQ(fields[0].size(), 12u) << lines[n];
        EXPECT_EQ(fields[1], pid);
        EXPECT_EQ(fields[3], "Debug");
        EXPECT_EQ(fields[4], "[quillon]");
        int t = -1;
        int i = -1;
        char end = 0;
        // The source line is matched but not stored by %*d, so a good text yields exactly two
        // conversions. The closing %c catches anything behind the number: it would make the result
        // 3, as when two records run into one line.
        ASSERT_EQ(std::sscanf(fields[5].c_str(), "[ConcurrentTraceTest.cpp:%*d] thread %d line %d%c", &t, &i, &end), 2)
            << lines[n];
        ASSERT_TRUE(t >= 0 && t < kThreads) << lines[n];
        // Threads may interleave freely, but the lines of one thread must carry 0, 1, 2 and so on
        // without a gap or a repeat.
        EXPECT_EQ(i, next[t]++) << "thread " << t << " out of order";
        // The first line seen from a thread sets its id, and its later lines must show the same
        // one.
        if (threadIds[t].empty()) {
            threadIds[t] = fields[2];
        }
        EXPECT_EQ(fields[2], threadIds[t]);
    }
    EXPECT_EQ(next, std::vector<int>(kThreads, kLines));
}

// Swaps the configurator between two memory sinks while four threads log. A statement may land in
// either sink, so only the sum of both is fixed: 4 * 5000 = 20000.
TEST_F(ConcurrentTraceTest, ReconfiguringWhileThreadsLogLosesNoRecord) {
    constexpr int kThreads = 4;
    constexpr int kStatements = 5000;
    auto a = std::make_shared<quillon_test::MemoryTraceSink>(1);
    auto b = std::make_shared<quillon_test::MemoryTraceSink>(1);
    auto toA = std::make_shared<quillon_test::OneSinkConfigurator>(a);
    auto toB = std::make_shared<quillon_test::OneSinkConfigurator>(b);
    TraceManager::instance().setConfigurator(toA);
    cctrace::traceEnabled.store(true);

    std::atomic<int> running{kThreads};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kStatements; ++i) {
                QLOG_TEXT(cctrace::Level::Debug) << i;
            }
            // Counted down after the thread's last statement, so the loop below keeps swapping for
            // as long as a thread is still logging.
            --running;
        });
    }
    // Round 0 installs toB, since toA is already in place.
    for (int round = 0; running.load() > 0; ++round) {
        TraceManager::instance().setConfigurator(round % 2 == 0 ? toB : toA);
        std::this_thread::yield();
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(a->records().size() + b->records().size(), static_cast<size_t>(kThreads * kStatements));
}

// Handler threads answering one flood at once: its text is written once in its second, whichever thread comes first,
// and every other record of it is counted.
TEST(RepeatedRecordsTogether, ThreadsRepeatingOneTextWriteItOnce) {
    constexpr int kThreads = 8;
    constexpr int kRecords = 2000;
    // Shared by all threads with no lock around it, so admit itself has to keep concurrent calls
    // apart.
    cctrace::RepeatedRecords repeats;
    std::atomic<int> written{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            // Every record carries the same time, so the second never ends and no summary falls
            // due inside the loop.
            cctrace::TraceClockReading time;
            time.seconds = 1414401302;
            std::vector<cctrace::TraceRecord> due;
            for (int i = 0; i < kRecords; ++i) {
                written += repeats.admit(cctrace::TraceRecord("quillon", "flood", 4, 1, 2, 0, time), due) ? 1 : 0;
            }
            EXPECT_TRUE(due.empty());
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(written.load(), 1);
    // The count is still owed when the threads finish, and drain hands it out without waiting for
    // the second to pass.
    const std::vector<cctrace::TraceRecord> due = repeats.drain();
    ASSERT_EQ(due.size(), 1u);
    // Of 8 * 2000 = 16000 records one was written, which leaves 15999 in the summary.
    EXPECT_EQ(due[0].text(),
              "flood (" + std::to_string(kThreads * kRecords - 1) + " more like this in the last second)");
}

// After a flood no record may come for long: its last count is written by the clock, within about a second, once.
TEST(RepeatedRecordsTogether, TheFileSinkWritesTheLinesDueWithoutANextRecord) {
    // Atomic because the test moves it on while the sink may be reading its clock on another
    // thread.
    std::atomic<std::int64_t> now{0};
    const auto at = [](std::int64_t milliseconds) {
        cctrace::TraceClockReading time;
        time.seconds = 1414401302 + milliseconds / 1000;
        time.milliseconds = static_cast<std::uint16_t>(milliseconds % 1000);
        return time;
    };
    quillon_test::TempDirectory folder;
    const std::string path = folder.file("trace.log");
    // Two clocks: the formatter's stands still, so header and footer have a known text, while the
    // sink's follows now and decides when a summary is due.
    auto sink = std::make_unique<cctrace::FileTraceSink>(
        path, std::make_shared<cctrace::TabSeparatedTextTraceFormatter>([&] { return at(0); }), 1,
        [&] { return at(now.load()); });
    // Records at 0, 10 and 20 ms: the first is written, the other two are counted.
    for (std::int64_t ms = 0; ms <= 20; ms += 10) {
        now = ms;
        sink->write(cctrace::TraceRecord("quillon", "flood", 4, 10, 11, 0, at(ms)));
    }
    const std::string summary =
        "09:15:03.100\t10\t0xb\tError\t[quillon]\tflood (2 more like this in the last second)\n";
    // 1100 ms is past the second that began with the first record, and the summary bears this
    // time, 09:15:03.100. No write follows, so the line has to come from the sink's own clock
    // check.
    now = 1100;
    EXPECT_TRUE(quillon_test::eventually([&] {
        return quillon_test::readFile(path).find(summary) != std::string::npos;
    })) << quillon_test::readFile(path);
    sink.reset();
    const std::string written = quillon_test::readFile(path);
    const std::size_t found = written.find(summary);
    // Looks again from just behind the first hit: closing the sink must not write the same count a
    // second time.
    EXPECT_EQ(written.find(summary, found + 1), std::string::npos) << written;
    EXPECT_EQ(written.substr(found + summary.size()),
              "10/27/14 09:15:02 GMT +00:00\tInfo\t[logger]\tend at '09:15:02.000'\n");
}

}  // namespace
