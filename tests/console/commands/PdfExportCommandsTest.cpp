/*
 * Exports report 1 as a PDF through three actions and checks the answer as well as the file on
 * disk. The base fixture logs in and resets the shared test support after each test; the derived
 * one replaces the clock's pauses and gives each test a folder of its own. An export that fails
 * must throw before any part of an answer is written.
 */
#include "tests/console/commands/ConsoleFixture.h"

#include "frame/Error.h"
#include "orvoaut/testing/TestSupport.h"
#include "tests/support/TempDirectory.h"

#include <filesystem>

namespace console_test {
namespace {

class ReportTaskCommands : public ConsoleTest {
public:
    ReportTaskCommands() { login(); }
    ~ReportTaskCommands() override { orvoaut::resetTestSupport(); }
};

class PdfExport : public ReportTaskCommands {
public:
    // The gateway's pauses while the server exports move the stand-in's clock instead of the thread.
    PdfExport() {
        clock->sleepWith = [](std::chrono::milliseconds pause) { orvoaut::advanceClock(pause); };
    }
    std::string exportAs(Params params) {
        // Id and folder are filled in here, so callers pass only what tells the actions apart.
        cgictl::CGI r = request(params);
        r.setParam("RPT_ID", "1");
        r.setParam("RPT_PATH", folder.path().string());
        return run(r);
    }
    quillon_test::TempDirectory folder;
};

TEST_F(PdfExport, AnswersNameTheWrittenFile) {
    // Both createReportPDF and exportReport answer with the action createPDFReport, not with the
    // name they were called by; exportPDF names no action.
    const std::string withAction =
        kJsonHead + "{\"action\":\"createPDFReport\", \"RPT_NAME\":\"Protection status of hosts.pdf\"}";
    EXPECT_EQ(exportAs({{"action", "createReportPDF"}}), withAction);
    EXPECT_EQ(exportAs({{"action", "exportReport"}, {"RPT_TYPE", "PDF"}}), withAction);
    EXPECT_EQ(exportAs({{"action", "exportPDF"}}), kJsonHead + "{\"RPT_NAME\":\"Protection status of hosts.pdf\"}");
    EXPECT_TRUE(std::filesystem::is_regular_file(folder.path() / "Protection status of hosts.pdf"));
}

// No file where the answer would point: the error, and nothing written.
TEST_F(PdfExport, MissingFileIsAnError) {
    for (const char* action : {"createReportPDF", "exportPDF"}) {
        cgictl::CGI r = request({{"action", action}, {"RPT_ID", "1"}, {"RPT_PATH", (folder.path() / "gone").string()}});
        // The command runs directly on a stream of the test's own, so that the output can still be
        // looked at after the exception.
        std::ostringstream out;
        EXPECT_ANY_THROW(client->executeCommand(r, out)) << action;
        EXPECT_EQ(out.str(), "") << action;
    }
    // The first request lacks the folder, the second the report id; either one is required.
    expectRefused<cgictl::Error::InvalidRequestError>(request({{"action", "createReportPDF"}, {"RPT_ID", "1"}}));
    expectRefused<cgictl::Error::InvalidRequestError>(
        request({{"action", "exportPDF"}, {"RPT_PATH", folder.path().string()}}));
}

}  // namespace
}  // namespace console_test
