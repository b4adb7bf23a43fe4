/*
 * Checks the report listing, the report files and the dashboard charts that a connected gateway
 * produces from a simulated server. Each test gets its own temporary folder, calls the gateway,
 * and then looks at the files on disk, the trace text and the server's journal of calls. Charts
 * are decoded in full and report data is parsed, so a file that merely exists does not pass.
 * Failures and empty answers are planted in the simulator before the call they should affect, and
 * the journal is cleared wherever a count must cover only the next call.
 */
#include <libxml/parser.h>
#include <png.h>

#include <filesystem>
#include <fstream>

#include "GatewayFixture.h"
#include "tests/support/TempDirectory.h"
#include "tests/support/TraceCapture.h"

namespace {

namespace E = cgictl::Error;
using quillon_test::TempDirectory;
using quillon_test::TraceCapture;

// Width and height of a PNG file, or {0, 0} when it does not decode.
std::pair<unsigned, unsigned> pngSize(const std::string& path) {
    // libpng's simplified reader wants the structure zeroed and its version set before the first
    // call.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return {0, 0};
    // The format is chosen between the two read calls because PNG_IMAGE_SIZE depends on it: RGB
    // takes 3 bytes a pixel, so a 600 by 250 chart needs 450000 bytes.
    image.format = PNG_FORMAT_RGB;
    std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(image));
    // Decoding the pixels, not just the header, makes a truncated file come out as {0, 0}. The row
    // stride 0 means rows packed without gaps.
    const bool ok = png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr);
    return ok ? std::make_pair(image.width, image.height) : std::make_pair(0u, 0u);
}

// The temporary stream is closed at the end of the statement, so the text is on disk before the
// next line runs. An existing file is overwritten, and a failure to open goes unreported.
void touch(const std::string& path) { std::ofstream(path) << "old"; }

class Reports : public gateway_test::ConnectedGatewayTest {
protected:
    // Counts the journal entries of one method whose arguments contain the fragment. The default
    // empty fragment is found in every string, so it counts all calls of the method since the
    // journal was last cleared.
    static size_t count(const std::string& method, const std::string& fragment = "") {
        size_t n = 0;
        for (const auto& e : orvoaut::journal())
            n += e.method == method && e.arguments.find(fragment) != std::string::npos;
        return n;
    }
    TempDirectory folder;
};

TEST_F(Reports, ListAndNames) {
    std::vector<iBVData> rows(2);
    gateway.GetEnumReports(&rows);
    ASSERT_GE(rows.size(), 5u);
    std::set<std::string> types, groups;
    bool nonAscii = false;
    for (auto& row : rows) {
        types.insert(field(row, L"RPT_TYPE"));
        groups.insert(field(row, L"RPT_GROUP_ID"));
        const std::string name = field(row, L"RPT_DN");
        // In UTF-8 every byte of a non-ASCII character has its top bit set, so one such byte in
        // any name is enough.
        nonAscii |= std::any_of(name.begin(), name.end(), [](char c) { return c & 0x80; });
        EXPECT_NE(field(row, L"RPT_CREATED"), "-1");
    }
    EXPECT_GE(types.size(), 3u);
    EXPECT_GE(groups.size(), 2u);
    EXPECT_TRUE(nonAscii);

    std::wstring name;
    gateway.GetReportName("12", &name);  // unknown: untouched, nothing raised
    EXPECT_EQ(name, L"");
    gateway.GetReportName(field(rows[0], L"RPT_ID"), &name);
    EXPECT_EQ(toUtf8(name), field(rows[0], L"RPT_DN"));

    orvoaut::failCall("orvoaut.OrvoReports", "EnumReports", 1, E_FAIL, L"busy");
    EXPECT_EQ(raised([&] { gateway.GetEnumReports(&rows); }), E_FAIL);
    EXPECT_TRUE(rows.empty());  // emptied before the failing call
}

TEST_F(Reports, ExecuteReportRemovesOldFilesAndWritesNewOnes) {
    const std::string data = folder.file("data1.xml"), chart = folder.file("chart1.png");
    TraceCapture trace;
    gateway.ExecuteReport("1", folder.path().string());
    EXPECT_TRUE(trace.contains("EXECUTE COMMAND ExecuteReport dataFile:" + data + " chartFile:" + chart));
    // The folder is still empty, so there is no old chart to remove and the result is -1. The
    // second run of report 5 below finds the files of the first and gets 0.
    EXPECT_TRUE(trace.contains("EXECUTE COMMAND ExecuteReport  remove chartFile res =-1"));
    EXPECT_TRUE(trace.contains(" Prepare excute report: is not deleted file - " + data));
    EXPECT_TRUE(trace.contains(" Prepare excute report: is not deleted file - " + chart));
    EXPECT_EQ(count("ExecuteReport", "id=1 data=" + data + " chart=" + chart), 1u);

    // The data parses as XML: one row per host of the main server.
    const std::string text = quillon_test::readFile(data);
    xmlDocPtr doc = xmlReadMemory(text.data(), int(text.size()), "data1.xml", "UTF-8", XML_PARSE_NONET);
    ASSERT_NE(doc, nullptr);
    xmlNodePtr root = xmlDocGetRootElement(doc);
    EXPECT_STREQ(reinterpret_cast<const char*>(root->name), "report");
    int rowsSeen = 0;
    // Whitespace between elements is parsed as text nodes, so both levels count elements only.
    for (xmlNodePtr n = root->children; n; n = n->next)
        if (n->type == XML_ELEMENT_NODE && xmlStrEqual(n->name, BAD_CAST "rows"))
            for (xmlNodePtr r = n->children; r; r = r->next) rowsSeen += r->type == XML_ELEMENT_NODE;
    xmlFreeDoc(doc);
    // The expected number comes from the server's own host search, so a change to the seeded hosts
    // does not break the test.
    EXPECT_EQ(rowsSeen, gateway.getOrvoHostsPtr("0")->FindHosts(L"", nullptr, nullptr)->GetCount());
    EXPECT_EQ(pngSize(chart), std::make_pair(600u, 250u));

    trace.clear();
    gateway.ExecuteReport("5", folder.path().string());  // the report with a non-ASCII name
    touch(folder.file("data5.xml.keep"));
    gateway.ExecuteReport("5", folder.path().string());
    EXPECT_TRUE(trace.contains(" Prepare excute report: delete file - " + folder.file("data5.xml")));
    EXPECT_TRUE(trace.contains("EXECUTE COMMAND ExecuteReport  remove chartFile res =0"));
    EXPECT_EQ(pngSize(folder.file("chart5.png")), std::make_pair(600u, 250u));
}

TEST_F(Reports, IdsAndTypesAreDigitsBeforeAnyFileIsTouched) {
    // This is the chart name that id "12abc" would give if it were used unchecked; the file must
    // survive, which shows that the id is refused before old files are removed.
    touch(folder.file("chart12abc.png"));
    touch(folder.file("dashboard12abc_0.png"));
    // Letters after digits, a path, nothing, ten digits, a sign and a leading blank are all
    // refused. The nine digits tried below are accepted, so the limit lies at nine; any nine-digit
    // number fits a 32-bit int, as 999999999 is below 2147483647.
    for (const std::string id : {"12abc", "../x", "", "1234567890", "-1", " 1"}) {
        SCOPED_TRACE(id);
        EXPECT_THROW(gateway.ExecuteReport(id, folder.path().string()), E::InvalidRequestError);
        EXPECT_THROW(gateway.CreateDiagram(id, folder.path().string()), E::InvalidRequestError);
    }
    EXPECT_THROW(gateway.ExecuteReport("1", ""), E::InvalidRequestError);
    EXPECT_THROW(gateway.CreateDiagram("21", ""), E::InvalidRequestError);
    EXPECT_TRUE(std::filesystem::exists(folder.file("chart12abc.png")));
    EXPECT_EQ(count("ExecuteReport") + count("GetStatisticsData"), 0u);

    // Digits pass the check; the server decides: "0" and "12" are no reports.
    for (const std::string id : {"0", "12", "123456789"}) {
        try {
            gateway.ExecuteReport(id, folder.path().string());
            ADD_FAILURE() << id;
        } catch (const E::InternalServerError& e) {
            // The message names the id as a number, so the expected text is built from the
            // converted id.
            EXPECT_EQ(attribute<E::errinfo_ComDescription>(e),
                      "The server has no report " + std::to_string(std::stoi(id)) + ".");
        }
    }
    // A report the server refuses leaves no data file either.
    EXPECT_FALSE(std::filesystem::exists(folder.file("data12.xml")));
}

TEST_F(Reports, AnUnwritableFolderLeavesNoHalfWrittenFile) {
    const std::string missing = folder.file("no-such-folder");
    EXPECT_THROW(gateway.ExecuteReport("1", missing), E::InternalServerError);
    // The chart cannot be written where the data could: neither file stays.
    std::filesystem::create_directory(folder.file("chart1.png"));
    // The file inside keeps the directory from being removed as if it were an old chart: remove()
    // deletes an empty directory on POSIX systems but not a filled one. The chart's path therefore
    // stays blocked when the report is written.
    touch(folder.file("chart1.png") + "/inside");
    EXPECT_THROW(gateway.ExecuteReport("1", folder.path().string()), E::InternalServerError);
    EXPECT_FALSE(std::filesystem::exists(folder.file("data1.xml")));
    // The .part name is checked as well, so unfinished data left under that name would also fail
    // the test.
    EXPECT_FALSE(std::filesystem::exists(folder.file("data1.xml.part")));
}

TEST_F(Reports, DashboardChartsWithTheirOptions) {
    gateway.CreateDiagram("24", folder.path().string());
    EXPECT_EQ(pngSize(folder.file("dashboard24_0.png")), std::make_pair(600u, 250u));
    // Comparing the two counts requires one styles item per chart without fixing how many charts
    // dashboard 24 has.
    EXPECT_EQ(count("PutItem", "TQDSH_OPT_STYLES"), count("CreateChart"));
    orvoaut::clearJournal();
    gateway.CreateDiagram("21", folder.path().string());  // two charts, no styles
    EXPECT_EQ(count("CreateChart"), 2u);
    EXPECT_EQ(count("PutItem", "TQDSH_OPT_STYLES"), 0u);
    EXPECT_EQ(pngSize(folder.file("dashboard21_1.png")), std::make_pair(600u, 250u));
    gateway.CreateDiagram("20", folder.path().string());
    EXPECT_EQ(pngSize(folder.file("dashboard20_0.png")), std::make_pair(600u, 250u));
    // 99 passes the digit check, so this error is E_INVALIDARG from the component and not an
    // InvalidRequestError.
    EXPECT_EQ(raised([&] { gateway.CreateDiagram("99", folder.path().string()); }), E_INVALIDARG);
}

TEST_F(Reports, PassesRepeatUntilAChartIsDrawnWithinTheirBound) {
    // Pauses are counted instead of slept, which shows how many times a further pass was tried.
    int pauses = 0;
    gateway.clock->sleepWith = [&](std::chrono::milliseconds) { ++pauses; };

    // A failing chart does not stop the pass; the pass that drew one ends the call.
    orvoaut::failCall("orvoaut.OrvoStatistics", "CreateChart", 1, E_FAIL, L"no pen");
    // Dashboard 21 has two charts. The planted failure hits the first, so file _0 is missing while
    // _1 is drawn, and one drawn chart is enough to end the call without a pause.
    gateway.CreateDiagram("21", folder.path().string());
    EXPECT_FALSE(std::filesystem::exists(folder.file("dashboard21_0.png")));
    EXPECT_TRUE(std::filesystem::exists(folder.file("dashboard21_1.png")));
    EXPECT_EQ(pauses, 0);

    // Empty results, then results: a second pass after one pause.
    orvoaut::clearJournal();
    orvoaut::emptyStatisticsFor(1);
    gateway.CreateDiagram("20", folder.path().string());
    // One empty answer makes one pass without a chart, then a pause, then a pass that draws: two
    // queries and one pause.
    EXPECT_EQ(pauses, 1);
    EXPECT_EQ(count("GetStatisticsData"), 2u);

    // Every chart of every pass failing: the bound ends the call with an error.
    gateway_test::Gateway bounded(3);
    connectMain(bounded);
    bounded.clock->sleepWith = [&](std::chrono::milliseconds) { ++pauses; };
    orvoaut::clearJournal();
    pauses = 0;
    orvoaut::emptyStatisticsFor(100);
    EXPECT_THROW(bounded.CreateDiagram("20", folder.path().string()), E::InternalServerError);
    // The bound of 3 allows three passes, far fewer than the hundred empty answers planted. Pauses
    // come only between passes, so there are two of them.
    EXPECT_EQ(count("GetStatisticsData"), 3u);
    EXPECT_EQ(pauses, 2);

    // A failing statistics query leaves at once as the component's error.
    orvoaut::emptyStatisticsFor(0);
    pauses = 0;
    orvoaut::failCall("orvoaut.OrvoStatistics", "GetStatisticsData", 1, E_FAIL, L"busy");
    // Unlike a failing chart, a failing query is not skipped or retried, hence no pause.
    EXPECT_EQ(raised([&] { gateway.CreateDiagram("20", folder.path().string()); }), E_FAIL);
    EXPECT_EQ(pauses, 0);
}

}  // namespace
