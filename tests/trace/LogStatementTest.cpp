/*
 * Checks the QLOG macros as statements: which levels get through, that the operands of a refused
 * statement are never evaluated, how the text is put together, and that the macro fits an if
 * without braces. A TraceCapture receives the records of each case, and a counter inside the
 * operands shows what was evaluated.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/TraceCapture.h"
#include "trace/Log.h"
#include "trace/TraceManager.h"

namespace {

using cctrace::Level;

// Shared by the cases through counted(), so it is set to 0 before each run that reads it.
int evaluations = 0;

int counted(int value) {
    ++evaluations;
    return value;
}

// One statement for each level from 1 to 5, each with one counted operand, so evaluations must
// equal the number of records written.
void logAtEveryLevel() {
    QLOG_DEBUG << "d" << counted(1);
    QLOG_INFO << "i" << counted(2);
    QLOG_WARNING << "w" << counted(3);
    QLOG_ERROR << "e" << counted(4);
    QLOG_TEXT(Level::Fatal) << "f" << counted(5);
}

std::vector<int> levelsOf(const quillon_test::TraceCapture& capture) {
    std::vector<int> levels;
    for (const auto& record : capture.records()) {
        levels.push_back(record.level());
    }
    return levels;
}

TEST(LogStatement, ThresholdAdmitsLevelsAtOrAboveItAndNeverEvaluatesTheRest) {
    struct Case {
        Level threshold;
        std::vector<int> written;
    };
    // A threshold of Warning, for instance, lets levels 3, 4 and 5 through, so exactly three
    // operands are evaluated.
    const Case cases[] = {
        {Level::Debug, {1, 2, 3, 4, 5}}, {Level::Info, {2, 3, 4, 5}}, {Level::Warning, {3, 4, 5}},
        {Level::Error, {4, 5}},          {Level::Fatal, {5}},
    };
    for (const Case& c : cases) {
        quillon_test::TraceCapture capture(c.threshold);
        evaluations = 0;
        logAtEveryLevel();
        EXPECT_EQ(levelsOf(capture), c.written) << "threshold " << static_cast<int>(c.threshold);
        EXPECT_EQ(evaluations, static_cast<int>(c.written.size())) << "threshold " << static_cast<int>(c.threshold);
    }
}

TEST(LogStatement, NothingIsEvaluatedWhileTracingIsOff) {
    quillon_test::TraceCapture capture(Level::Debug);
    // The capture would take every level, so the flag alone has to stop the statements.
    cctrace::traceEnabled.store(false);
    evaluations = 0;
    logAtEveryLevel();
    cctrace::traceEnabled.store(true);
    EXPECT_EQ(evaluations, 0);
    EXPECT_TRUE(capture.records().empty());
}

TEST(LogStatement, PrefixNamesTheSourceFileAndLineThenTheMessage) {
    quillon_test::TraceCapture capture(Level::Debug);
    // The statement must begin on the very next line, or the expected prefix is wrong.
    const int line = __LINE__ + 1;
    QLOG_INFO << "opened " << std::string("db") << ' ' << 42 << ' ' << true << ' ' << 2.5 << ' ' << -7L << ' ' << 65535u
              << ' ' << static_cast<unsigned short>(7) << ' ' << 1234567890123LL;
    QLOG_TEXT(Level::Debug) << "bare";

    const auto records = capture.records();
    ASSERT_EQ(records.size(), 2u);
    // Values print as on a plain stream: true as 1, and the unsigned short as a number. QLOG_TEXT
    // leaves out the file and line prefix.
    EXPECT_EQ(records[0].text(),
              "[LogStatementTest.cpp:" + std::to_string(line) + "] opened db 42 1 2.5 -7 65535 7 1234567890123");
    EXPECT_EQ(records[0].component(), "quillon");
    EXPECT_EQ(records[0].level(), 2);
    EXPECT_EQ(records[1].text(), "bare");
}

// Were the macro more than one statement, or an open if, the else would not compile or would join
// the wrong if. The true round gives "then" and "only", the false round only "else".
TEST(LogStatement, IsOneStatementInsideAnUnbracedIfElse) {
    quillon_test::TraceCapture capture(Level::Debug);
    for (bool condition : {true, false}) {
        if (condition)
            QLOG_TEXT(Level::Debug) << "then";
        else
            QLOG_TEXT(Level::Debug) << "else";
        if (condition) QLOG_DEBUG << "only";
    }
    ASSERT_EQ(capture.texts().size(), 3u);
    EXPECT_EQ(capture.texts()[0], "then");
    EXPECT_NE(capture.texts()[1].find("] only"), std::string::npos);
    EXPECT_EQ(capture.texts()[2], "else");
}

}  // namespace
