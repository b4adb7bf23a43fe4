/*
 * Checks what initTrace sets up for the levels 1 to 5: the refusal of others, the threshold it
 * derives, and which statements then reach a file. The cases use the real process-wide manager and
 * log through the QLOG macros. To look at the result they remove the configurator and fetch the
 * logger once more, which makes the cached sink close its file.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "tests/support/TempDirectory.h"
#include "trace/InitTrace.h"
#include "trace/Log.h"
#include "trace/TraceManager.h"

namespace {

// initTrace changes process-wide state; put it back after each case.
class InitTraceTest : public ::testing::Test {
protected:
    // The body runs before the members are destroyed, so the sink lets go of its file while the
    // temporary folder still exists.
    ~InitTraceTest() override {
        cctrace::TraceManager::instance().setConfigurator(previous_);
        cctrace::traceEnabled.store(false);
        cctrace::getTraceLogger();  // lets the cache drop this test's sink
    }

    std::wstring prefix() const { return folder.path().wstring() + L"/trace"; }

    quillon_test::TempDirectory folder;

private:
    // Read while the fixture is being built, so it holds the configurator from before initTrace.
    std::shared_ptr<cctrace::ITraceConfigurator> previous_ = cctrace::TraceManager::instance().getConfigurator();
};

TEST_F(InitTraceTest, LevelsOutsideOneToFiveAreRefusedBeforeAnythingIsInstalled) {
    // Both neighbours of the range and a negative value. The enabled flag must still be off after
    // all three.
    for (int level : {0, 6, -1}) {
        try {
            cctrace::initTrace(prefix(), level);
            FAIL() << "accepted " << level;
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(std::string(error.what()), "wrong log level " + std::to_string(level) + ". must be from 1 to 5");
        }
    }
    EXPECT_FALSE(cctrace::traceEnabled.load());
}

// A higher level lets more through: level 1 gives threshold 5, Fatal alone, and level 5 gives
// threshold 1, Debug and up.
TEST_F(InitTraceTest, ThresholdIsSixMinusTheLevel) {
    for (int level = 1; level <= 5; ++level) {
        cctrace::initTrace(prefix(), level);
        EXPECT_TRUE(cctrace::traceEnabled.load());
        auto logger = cctrace::getTraceLogger();
        ASSERT_TRUE(logger);
        EXPECT_EQ(logger->getLevel(), 6 - level);
    }
}

// The threshold is 5 and the highest statement here, Error, is 4. With no record accepted, the
// file is never opened.
TEST_F(InitTraceTest, AtLevelOneTheProgramsStatementsCreateNoFile) {
    cctrace::initTrace(prefix(), 1);
    QLOG_DEBUG << "d";
    QLOG_INFO << "i";
    QLOG_WARNING << "w";
    QLOG_ERROR << "e";
    cctrace::TraceManager::instance().setConfigurator(nullptr);
    cctrace::getTraceLogger();
    EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
}

TEST_F(InitTraceTest, AtLevelFiveEveryStatementReachesTheFile) {
    cctrace::initTrace(prefix(), 5);
    QLOG_DEBUG << "first";
    QLOG_ERROR << "second";
    cctrace::TraceManager::instance().setConfigurator(nullptr);
    cctrace::getTraceLogger();  // drops the cached file sink, which closes the file

    // The file's name is not known in advance, so the folder is listed, and it must hold exactly
    // one entry.
    std::filesystem::directory_iterator entries(folder.path());
    ASSERT_NE(entries, std::filesystem::directory_iterator());
    // Copied before the iterator moves on, as the increment below leaves no entry to ask.
    const std::filesystem::path file = entries->path();
    EXPECT_EQ(++entries, std::filesystem::directory_iterator());
    EXPECT_EQ(file.filename().string().rfind("trace_", 0), 0u);
    EXPECT_EQ(file.extension(), ".log");

    const std::string content = quillon_test::readFile(file);
    EXPECT_NE(content.find("\tDebug\t[quillon]\t[InitTraceTest.cpp:"), std::string::npos);
    EXPECT_NE(content.find("] first\n"), std::string::npos);
    EXPECT_NE(content.find("\tError\t[quillon]\t[InitTraceTest.cpp:"), std::string::npos);
    EXPECT_NE(content.find("\tend at '"), std::string::npos);
    EXPECT_EQ(content.find('\r'), std::string::npos);
}

}  // namespace
