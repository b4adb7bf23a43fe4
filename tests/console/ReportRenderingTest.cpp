// Rendering report data with a stylesheet: which stylesheet, the chart parameter, failures, and what the
// parsers and the transformation may not reach.

#include "console/ReportRendering.h"

#include "tests/support/TempDirectory.h"

#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <stdexcept>
#include <string>

namespace {

using quillon_test::TempDirectory;

const char kData[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<report id=\"3\" name=\"Viruses &amp; more\"><rows><row><cell>WKS-001</cell></row></rows></report>\n";

// A stylesheet that shows which file it is and the values of its parameters.
std::string stylesheet(const std::string& marker, const std::string& params = "") {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">\n"
           "  <xsl:output method=\"html\" encoding=\"UTF-8\"/>\n" +
           (params.empty() ? "  <xsl:param name=\"chart_filename\">kept</xsl:param>\n" : params) +
           "  <xsl:template match=\"/report\"><p>" + marker +
           "|<xsl:value-of select=\"@name\"/>|<xsl:value-of select=\"$chart_filename\"/>|<xsl:value-of "
           "select=\".\"/></p></xsl:template>\n"
           "</xsl:stylesheet>\n";
}

class Rendering : public ::testing::Test {
protected:
    Rendering() {
        write(reports, "data3.xml", kData);
        write(styles, "common_report.xsl", stylesheet("export"));
        write(styles, "common.xsl", stylesheet("page"));
    }
    static void write(const TempDirectory& folder, const std::string& name, const std::string& text) {
        std::ofstream(folder.file(name), std::ios::binary) << text;
    }
    std::string render(bool isExport = true, const std::string& id = "3") {
        return renderReportHTML(reports.path().string(), id, styles.path().string(), isExport);
    }
    std::string failureOf(bool isExport = true) {
        try {
            render(isExport);
        } catch (const std::runtime_error& e) {
            return e.what();
        }
        return "no failure";
    }

    TempDirectory reports;
    TempDirectory styles;
};

TEST_F(Rendering, ExportFlagPicksTheStylesheetAndTheChartKeepsItsValueWithoutAChartFile) {
    EXPECT_EQ(render(true), "<p>export|Viruses &amp; more|kept|WKS-001</p>\n");
    EXPECT_EQ(render(false), "<p>page|Viruses &amp; more|kept|WKS-001</p>\n");
}

TEST_F(Rendering, ChartFileSetsTheChartsAddress) {
    write(reports, "chart3.png", "png");
    const long before = static_cast<long>(std::time(nullptr));
    const std::string page = render();
    const std::string prefix = "<p>export|Viruses &amp; more|/cgi-bin/tbvwc?action=getReportIMG&amp;RPT_ID=3&amp;cb=";
    ASSERT_EQ(page.compare(0, prefix.size(), prefix), 0) << page;
    const long seconds = std::stol(page.substr(prefix.size()));
    EXPECT_GE(seconds, before);
    EXPECT_LE(seconds, static_cast<long>(std::time(nullptr)));
}

// The first "xsl:param" whose first attribute is "chart_filename", in document order, is set; one that names it in
// a later attribute is passed over, and a second one keeps its text.
TEST_F(Rendering, OnlyTheFirstChartParameterIsSet) {
    write(reports, "chart3.png", "png");
    write(styles, "common.xsl",
          "<?xml version=\"1.0\"?>\n"
          "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">\n"
          "  <xsl:output method=\"text\"/>\n"
          "  <xsl:template match=\"/\">\n"
          "    <xsl:call-template name=\"a\"/>|<xsl:call-template name=\"b\"/>|<xsl:call-template name=\"c\"/>\n"
          "  </xsl:template>\n"
          "  <xsl:template name=\"a\"><xsl:param select=\"'later'\" name=\"chart_filename\"/>"
          "<xsl:value-of select=\"$chart_filename\"/></xsl:template>\n"
          "  <xsl:template name=\"b\"><xsl:param name=\"chart_filename\">one</xsl:param>"
          "<xsl:value-of select=\"$chart_filename\"/></xsl:template>\n"
          "  <xsl:template name=\"c\"><xsl:param name=\"chart_filename\">two</xsl:param>"
          "<xsl:value-of select=\"$chart_filename\"/></xsl:template>\n"
          "</xsl:stylesheet>\n");
    const std::string text = render(false);
    EXPECT_EQ(text.rfind("later|/cgi-bin/tbvwc?action=getReportIMG&RPT_ID=3&cb=", 0), 0u) << text;
    EXPECT_EQ(text.substr(text.size() - 4), "|two") << text;
}

TEST_F(Rendering, FailuresCarryTheirTexts) {
    EXPECT_EQ(failureOf(false), "no failure");
    std::remove(styles.file("common.xsl").c_str());
    EXPECT_EQ(failureOf(false), "Unable to load XML document into the parser");

    write(styles, "common_report.xsl", "<xsl:stylesheet");
    EXPECT_EQ(failureOf(), "Unable to load XML document into the parser");
    write(styles, "common_report.xsl", "<not-a-stylesheet/>");
    EXPECT_EQ(failureOf(), "Unable to transformNode XML document into the parser");
    write(styles, "common_report.xsl", stylesheet("x"));
    EXPECT_THROW(render(true, "4"), std::runtime_error);  // no data file
    write(reports, "data3.xml", "<report>");
    EXPECT_EQ(failureOf(), "Unable to load XML document into the parser");
}

// What a data file or a stylesheet asks for may reach no other file.
TEST_F(Rendering, NoOtherFileIsReadOrWritten) {
    write(reports, "secret.txt", "TOP-SECRET");
    const std::string secret = "file://" + reports.file("secret.txt");

    // An external entity in the data stays unexpanded.
    write(reports, "data3.xml",
          "<?xml version=\"1.0\"?>\n<!DOCTYPE report [<!ENTITY x SYSTEM \"" + secret +
              "\">]>\n<report name=\"n\">&x;</report>\n");
    std::string page;
    try {
        page = render();
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(page.find("TOP-SECRET"), std::string::npos) << page;

    // document() reads nothing; xsl:document writes nothing; an import is refused.
    write(reports, "data3.xml", kData);
    write(styles, "common_report.xsl",
          "<?xml version=\"1.0\"?>\n"
          "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\"\n"
          "    xmlns:exsl=\"http://exslt.org/common\" extension-element-prefixes=\"exsl\">\n"
          "  <xsl:template match=\"/\"><p><xsl:value-of select=\"document('" +
              secret + "')\"/></p><exsl:document href=\"" + reports.file("written.txt") +
              "\" method=\"text\">x</exsl:document></xsl:template>\n"
              "</xsl:stylesheet>\n");
    page.clear();
    try {
        page = render();
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(page.find("TOP-SECRET"), std::string::npos) << page;
    EXPECT_FALSE(std::ifstream(reports.file("written.txt")).is_open());

    write(styles, "other.xsl", stylesheet("imported"));
    write(styles, "common_report.xsl",
          "<?xml version=\"1.0\"?>\n"
          "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">\n"
          "  <xsl:import href=\"other.xsl\"/>\n"
          "</xsl:stylesheet>\n");
    EXPECT_EQ(failureOf(), "Unable to load XML document into the parser");
}

TEST_F(Rendering, NestingBeyondTheParsersLimitIsRefused) {
    std::string deep = "<report>";
    for (int i = 0; i < 5000; ++i) deep += "<a>";
    write(reports, "data3.xml", deep);
    EXPECT_EQ(failureOf(), "Unable to load XML document into the parser");
}

}  // namespace
