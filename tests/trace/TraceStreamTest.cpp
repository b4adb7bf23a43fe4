/*
 * Checks the stream behind a log statement: insertions gather text, and the finished record
 * reaches the sink when the stream is destroyed. The tests therefore end the stream's scope, or
 * use a temporary, before reading the sink. They cover text conversion, messages that emit
 * nothing, the source prefix, and sinks that throw.
 */
#include <gtest/gtest.h>

#include <iomanip>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/TraceCapture.h"
#include "trace/Log.h"
#include "trace/TraceManager.h"
#include "trace/TraceStream.h"

namespace {

using cctrace::TraceStream;
using quillon_test::MemoryTraceSink;

class TraceStreamTest : public ::testing::Test {
protected:
    std::vector<std::string> texts() const {
        std::vector<std::string> all;
        for (const auto& record : sink->records()) {
            all.push_back(record.text());
        }
        return all;
    }

    std::shared_ptr<MemoryTraceSink> sink = std::make_shared<MemoryTraceSink>(1);
};

TEST_F(TraceStreamTest, InsertionsBuildOneRecordWithTheStreamsIdentity) {
    const char* none = nullptr;
    const wchar_t* noneWide = nullptr;
    char* mutableText = nullptr;
    {
        TraceStream message("comp", sink, 3, 77, 88);
        // Null pointers of all three kinds add nothing, booleans print as 1 and 0, and wide text
        // becomes UTF-8. std::hex stays in force until std::dec: 255 gives ff, 16u gives 10, and
        // the final 10 is decimal again.
        message << 'c' << none << mutableText << noneWide << " narrow " << std::string("string") << ' ' << true << false
                << ' ' << L"wide\u00e9" << std::wstring(L"W") << ' ' << 1.0 / 3 << ' ' << std::hex << 255 << ' ' << 16u
                << std::dec << ' ' << 10;
    }
    const auto records = sink->records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].text(), "c narrow string 10 wide\xc3\xa9W 0.333333 ff 10 10");
    EXPECT_EQ(records[0].component(), "comp");
    EXPECT_EQ(records[0].level(), 3);
    EXPECT_EQ(records[0].processId(), 77u);
    EXPECT_EQ(records[0].threadId(), 88u);
}

TEST_F(TraceStreamTest, EmptyAndLevelZeroMessagesEmitNothing) {
    { TraceStream empty("comp", sink, 2, 1, 1); }
    {
        // Level 0 switches the stream off: text, manipulators and even the source prefix are
        // accepted but leave no record.
        TraceStream inactive("comp", sink, 0, 1, 1);
        inactive << "text" << 5 << std::hex << std::endl << std::wstring(L"w");
        inactive.withSourcePrefix("a/b.cpp", 3);
    }
    {
        TraceStream onlyNull("comp", sink, 2, 1, 1);
        // The insertion adds no text, so the message still counts as empty although something was
        // streamed into it.
        onlyNull << static_cast<const char*>(nullptr);
    }
    EXPECT_TRUE(sink->records().empty());
}

TEST_F(TraceStreamTest, SourcePrefixKeepsWhatFollowsTheLastSlash) {
    struct Case {
        const char* path;
        const char* expected;
    };
    // Only a forward slash separates, so backslash paths are kept whole, and a path ending in a
    // slash leaves an empty name before the line number.
    const Case cases[] = {
        {"/work/main/src/pipeline/CGI.cpp", "[CGI.cpp:12] m"},
        {"o:\\bvclient\\iBVData", "[o:\\bvclient\\iBVData:12] m"},
        {".\\BVClient", "[.\\BVClient:12] m"},
        {"dir/", "[:12] m"},
    };
    for (const Case& c : cases) {
        // The temporary dies at the end of the statement, so each record is written before the
        // next case and the order of texts() matches the cases.
        TraceStream("quillon", sink, 1, 1, 1).withSourcePrefix(c.path, 12) << "m";
    }
    EXPECT_EQ(texts(),
              (std::vector<std::string>{cases[0].expected, cases[1].expected, cases[2].expected, cases[3].expected}));
}

class ThrowingSink : public cctrace::ITraceSink {
public:
    // Fails on each write, while getLevel lets level 1 and above through so that the write is
    // really attempted.
    void write(const cctrace::TraceRecord&) override { throw std::runtime_error("disk on fire"); }
    int getLevel() const override { return 1; }
};

TEST(TraceStreamFailure, AFailingLoggerLosesTheRecordButNeverEscapesTheStatement) {
    auto failing = std::make_shared<ThrowingSink>();
    EXPECT_NO_THROW(TraceStream("quillon", failing, 1, 1, 1).ref() << "lost");

    // Also while another exception unwinds through the statement.
    auto explode = []() -> int { throw std::logic_error("caller's own failure"); };
    // The stream is destroyed while the logic_error unwinds; a second exception leaving its
    // destructor would end the program through std::terminate. The caller's exception must arrive
    // unchanged.
    EXPECT_THROW(TraceStream("quillon", failing, 1, 1, 1).ref() << "partial " << explode(), std::logic_error);
}

TEST(TraceStreamFailure, TheLogStatementSurvivesAFailingLogger) {
    struct FailingConfigurator : cctrace::ITraceConfigurator {
        std::shared_ptr<cctrace::ITraceSink> getSink(const std::string&) override {
            return std::make_shared<ThrowingSink>();
        }
    };
    quillon_test::TraceCapture capture(cctrace::Level::Debug);
    // Set after the capture, so the statement below finds a ThrowingSink rather than the capture's
    // own sink.
    cctrace::TraceManager::instance().setConfigurator(std::make_shared<FailingConfigurator>());
    EXPECT_NO_THROW(QLOG_ERROR << "cannot be written");
}

}  // namespace
