// Reports and dashboard charts through the console client: the list, running a report, its page, chart and
// data file, dashboards, and what a request may not name.

#include "tests/console/commands/ConsoleFixture.h"

#include "frame/Error.h"
#include "orvoaut/testing/TestSupport.h"
#include "tests/support/TempDirectory.h"
#include "tests/support/TraceCapture.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace console_test {
namespace {

using quillon_test::readFile;
using quillon_test::TempDirectory;

// The two browsers get different download heads: exportXML puts the file name in quotes for
// Firefox and leaves it bare for Chrome.
const char kChrome[] = "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 Chrome/120.0 Safari/537.36";
const char kFirefox[] = "Mozilla/5.0 (X11; Linux x86_64; rv:121.0) Gecko/20100101 Firefox/121.0";

// The commands work on files in a report folder, so each test gets a folder of its own and passes
// it with the request. A test can plant files there beforehand or inspect what a command left
// behind.
class ReportCommands : public ConsoleTest {
public:
    ReportCommands() { login(); }

    // `params` with the session's folders, as the session layer passes them.
    cgictl::CGI withFolders(Params params) {
        cgictl::CGI r = request(params);
        r.setParam("RPT_PATH", folder.path().string());
        r.setParam("DATA_PATH", SHARE_DIR);
        return r;
    }
    std::string runIn(Params params) {
        cgictl::CGI r = withFolders(params);
        return run(r);
    }
    // Runs and returns what was written, expecting the run to fail with `Error`.
    template <class Error>
    std::string failing(Params params) {
        // The output is returned even though the run throws, so that the caller can check that
        // nothing was written before the error.
        std::ostringstream out;
        cgictl::CGI r = withFolders(params);
        EXPECT_THROW(client->executeCommand(r, out), Error);
        return out.str();
    }

    TempDirectory folder;
};

TEST_F(ReportCommands, ListIsSortedByNameIgnoringLetterCase) {
    const std::string answer = run({{"action", "getEnumReports"}});
    std::vector<std::string> names;
    const std::string key = "\"RPT_DN\" : \"";
    // Collects the names in the order of the text. After a match `at` moves past the key to the
    // start of the name, which ends at the next quote; a name containing an escaped quote would be
    // cut short there.
    for (size_t at = answer.find(key); at != std::string::npos; at = answer.find(key, at)) {
        at += key.size();
        names.push_back(answer.substr(at, answer.find('"', at) - at));
    }
    // The last name begins with a U umlaut and sorts after "Viruses found", so it is not ordered
    // as a plain U. Its literal is split because the "b" that follows would otherwise be read as
    // another hex digit of \x9C.
    EXPECT_EQ(names, (std::vector<std::string>{"Anti-virus bases", "Hosts / groups", "Hosts by status",
                                               "Protection status of hosts", "Real-time protection", "Viruses found",
                                               "\xC3\x9C"
                                               "bersicht der Rechner \xE2\x80\x93 Gruppen"}));
}

TEST_F(ReportCommands, ExecutedReportIsAnsweredAsPageChartAndDataFile) {
    // Has to run first: the requests below use what the run leaves in the folder. For a report
    // that was not run they fail, as MissingFilesAnswerTheErrorAlone shows.
    EXPECT_EQ(runIn({{"action", "executeReport"}, {"RPT_ID", "3"}}),
              kJsonHead + "{\n    \"action\" : \"executeReport\",\n    \"data\" : [\n    ]\n}");

    // The shipped export stylesheet: a page of its own with the chart's address, the name escaped.
    const std::string page = runIn({{"action", "getReportHTML"}, {"RPT_ID", "3"}});
    const std::string htmlHead = "Content-Type:text/html; charset=utf-8\r\n\r\n";
    // rfind with position 0 tests for a prefix. It stops the test on failure, which also
    // guarantees that the page is long enough for the substr below.
    ASSERT_EQ(page.rfind(htmlHead, 0), 0u) << page.substr(0, 200);
    EXPECT_EQ(page.substr(page.size() - 2), "\r\n");
    EXPECT_NE(page.find("<title>Viruses found</title>"), std::string::npos);
    // The ampersands are escaped because the address stands in an HTML attribute. The search ends
    // at "cb=", so its value is left open.
    EXPECT_NE(page.find("src=\"/cgi-bin/tbvwc?action=getReportIMG&amp;RPT_ID=3&amp;cb="), std::string::npos);
    // With isExport 0 the answer is a fragment to embed, a div without an html element around it.
    const std::string part = runIn({{"action", "exportHTML"}, {"RPT_ID", "3"}, {"isExport", "0"}});
    EXPECT_EQ(part.find("<html>"), std::string::npos);
    EXPECT_NE(part.find("<div class=\"report\" id=\"report-3\">"), std::string::npos);
    // Without RPT_TYPE exportReport answers as exportHTML does; only the first 200 characters are
    // compared.
    EXPECT_EQ(runIn({{"action", "exportReport"}, {"RPT_ID", "3"}, {"isExport", "0"}}).substr(0, 200),
              part.substr(0, 200));

    EXPECT_EQ(runIn({{"action", "getReportIMG"}, {"RPT_ID", "3"}}),
              "Content-Type:image/png; \r\n\r\n" + readFile(folder.file("chart3.png")));

    const std::string data = readFile(folder.file("data3.xml"));
    // An empty file would let the two comparisons below pass on the head alone.
    ASSERT_FALSE(data.empty());
    EXPECT_EQ(
        runIn({{"action", "exportXML"}, {"RPT_ID", "3"}, {"HTTP_USER_AGENT", kFirefox}}),
        "Content-Type: text/xml\r\nContent-Disposition: attachment; filename=\"Viruses found.xml\"\r\n\r\n" + data);
    // RPT_TYPE XML leads exportReport to the same answer as exportXML; only the quoting of the
    // name differs, because of the browser.
    EXPECT_EQ(runIn({{"action", "exportReport"}, {"RPT_TYPE", "XML"}, {"RPT_ID", "3"}, {"HTTP_USER_AGENT", kChrome}}),
              "Content-Type: text/xml\r\nContent-Disposition: attachment; filename=Viruses found.xml\r\n\r\n" + data);
}

TEST_F(ReportCommands, EmptyDataFileAnswersTheHeadAlone) {
    // The report is not run; an existing but empty file is enough. That sets this case apart from
    // a missing file, which is an error.
    std::ofstream(folder.file("data1.xml")).flush();
    quillon_test::TraceCapture trace;
    EXPECT_EQ(runIn({{"action", "exportXML"}, {"RPT_ID", "1"}, {"HTTP_USER_AGENT", kChrome}}),
              "Content-Type: text/xml\r\nContent-Disposition: attachment; filename=Protection status of "
              "hosts.xml\r\n\r\n");
    // The bracket is part of the search so that a count such as "10 bytes" cannot match.
    EXPECT_TRUE(trace.contains("] 0 bytes from report sended"));
}

TEST_F(ReportCommands, MissingFilesAnswerTheErrorAlone) {
    // The folder is new and nothing was run in it, so each of these commands asks for a file that
    // is not there.
    for (const Params& params : {Params{{"action", "getReportIMG"}, {"RPT_ID", "2"}},
                                 Params{{"action", "getDashboard"}, {"TQDSH_OPT_FILENAME", "21"}},
                                 Params{{"action", "exportXML"}, {"RPT_ID", "2"}, {"HTTP_USER_AGENT", kChrome}},
                                 Params{{"action", "getReportHTML"}, {"RPT_ID", "2"}}}) {
        // The first pair of each request is its action, which is printed to identify the failing
        // case.
        EXPECT_EQ(failing<std::runtime_error>(params), "") << params.begin()[0].second;
    }
}

TEST_F(ReportCommands, DashboardIsDrawnAnewAndAnsweredAsImage) {
    // The planted file makes the first run replace something that is no image, and the second run
    // replace a finished chart. Option "21" gives the file dashboard21_0.png.
    std::ofstream(folder.file("dashboard21_0.png")) << "stale";
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(runIn({{"action", "createDashboard"}, {"TQDSH_OPT_FILENAME", "21"}}),
                  kJsonHead + "{\n    \"action\" : \"createDashboard\",\n    \"data\" : [\n    ]\n}");
    const std::string chart = readFile(folder.file("dashboard21_0.png"));
    // A PNG file begins with one non-text byte followed by the letters PNG, hence the offset of 1.
    EXPECT_EQ(chart.substr(1, 3), "PNG");
    EXPECT_EQ(runIn({{"action", "getDashboard"}, {"TQDSH_OPT_FILENAME", "21"}}),
              "Content-Type:image/png; \r\n\r\n" + chart);

    // A failing statistics query is the command's error; nothing is written.
    orvoaut::failCall("orvoaut.OrvoStatistics", "GetStatisticsData", 1, E_FAIL, L"busy");
    std::ostringstream out;
    cgictl::CGI r = withFolders({{"action", "createDashboard"}, {"TQDSH_OPT_FILENAME", "21"}});
    EXPECT_ANY_THROW(client->executeCommand(r, out));
    EXPECT_EQ(out.str(), "");
}

TEST_F(ReportCommands, IdsAndDashboardNamesAreDigitsBeforeAnythingIsTouched) {
    // The planted files give a command that skipped the check something to serve or overwrite;
    // their contents are compared at the end.
    std::ofstream(folder.file("chart1.png")) << "png";
    std::ofstream(folder.file("data1.xml")) << "<report/>";
    orvoaut::enableJournal(true);
    // Cleared after the fixture's login, so that the journal holds only the calls made by the
    // requests below.
    orvoaut::clearJournal();
    // Covers a path upwards, a separator, an empty value, a trailing letter and a sign. 1234567890
    // is all digits and would fit a 32-bit int, so it is refused for its size alone.
    for (const char* bad : {"../x", "1/2", "", "12a", "1234567890", "-1"}) {
        SCOPED_TRACE(bad);
        for (const char* action : {"executeReport", "getReportHTML", "getReportIMG", "exportXML", "exportHTML"})
            EXPECT_EQ(failing<cgictl::Error::InvalidRequestError>(
                          {{"action", action}, {"RPT_ID", bad}, {"HTTP_USER_AGENT", kChrome}}),
                      "")
                << action;
        for (const char* action : {"getDashboard", "createDashboard"})
            EXPECT_EQ(failing<cgictl::Error::InvalidRequestError>({{"action", action}, {"TQDSH_OPT_FILENAME", bad}}),
                      "")
                << action;
    }
    EXPECT_EQ(readFile(folder.file("chart1.png")), "png");
    EXPECT_EQ(readFile(folder.file("data1.xml")), "<report/>");
    // Still only the two planted files: no refused request created another one.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 2);
    // Looks at the calls themselves, since a report object could be used without leaving any trace
    // in the folder.
    for (const auto& entry : orvoaut::journal())
        EXPECT_EQ(entry.object.find("Reports"), std::string::npos) << entry.method << " " << entry.arguments;
}

TEST_F(ReportCommands, ExportReportTypeIsExact) {
    std::ostringstream out;
    cgictl::CGI r = withFolders({{"action", "exportReport"}, {"RPT_TYPE", "pdf"}, {"RPT_ID", "1"}});
    // Caught by hand because the message matters too: "pdf" must end as an unknown command and not
    // fall back to another export type.
    try {
        client->executeCommand(r, out);
        ADD_FAILURE() << "a lower-case type was served";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "unknown Command");
    }
}

}  // namespace
}  // namespace console_test
