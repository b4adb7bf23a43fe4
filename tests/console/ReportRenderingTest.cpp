// Rendering report data with a stylesheet: which stylesheet, the chart parameter, failures, what the parsers and
// the transformation may not reach, white space between elements, and document order as the library's own.

#include "console/ReportRendering.h"

#include "tests/support/TempDirectory.h"

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxslt/transform.h>
#include <libxslt/xsltInternals.h>
#include <libxslt/xsltutils.h>

#include <ctime>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

using quillon_test::TempDirectory;

// The tests write report data and stylesheets into two temporary folders, render report 3 through
// renderReportHTML and compare the resulting page or the failure text. The Rendering fixture lays
// down a working set of files first, so a test overwrites only what it is about, and a file must
// be written before the render that should see it. Where the expected order of nodes is hard to
// write by hand, libraryPage runs the same input through libxslt directly and serves as the
// reference.
const char kData[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<report id=\"3\" name=\"Viruses &amp; more\"><rows><row><cell>WKS-001</cell></row></rows></report>\n";

// A stylesheet that shows which file it is and the values of its parameters.
std::string stylesheet(const std::string& marker, const std::string& params = "") {
    // With marker "export" and kData the page reads export|Viruses &amp; more|kept|WKS-001. A
    // non-empty params replaces the default declaration, so it must declare chart_filename itself,
    // or the template's $chart_filename refers to nothing. Both arguments are inserted as they are
    // and have to be well-formed XML.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">\n"
           "  <xsl:output method=\"html\" encoding=\"UTF-8\"/>\n" +
           (params.empty() ? "  <xsl:param name=\"chart_filename\">kept</xsl:param>\n" : params) +
           "  <xsl:template match=\"/report\"><p>" + marker +
           "|<xsl:value-of select=\"@name\"/>|<xsl:value-of select=\"$chart_filename\"/>|<xsl:value-of "
           "select=\".\"/></p></xsl:template>\n"
           "</xsl:stylesheet>\n";
}

// A text-output stylesheet writing, for each node `select` finds, its name, its position and how many elements
// precede it.
std::string orderStylesheet(const std::string& select) {
    return "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
           "<xsl:output method=\"text\"/><xsl:template match=\"/\"><xsl:for-each select=\"" +
           select +
           "\">[<xsl:value-of select=\"name()\"/>:<xsl:value-of select=\"position()\"/>:<xsl:value-of "
           "select=\"count(preceding::*)\"/>]</xsl:for-each></xsl:template></xsl:stylesheet>";
}

// What libxslt makes of `data` with `xsl` on its own, numbering the elements in its own walk.
std::string libraryPage(const std::string& data, const std::string& xsl) {
    // One deleter with an overload for each libxml2 and libxslt type, so that every early return
    // below frees what has been made so far.
    struct Free {
        void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
        void operator()(xsltStylesheet* style) const { xsltFreeStylesheet(style); }
        void operator()(xmlChar* bytes) const { xmlFree(bytes); }
    };
    // NOBLANKS drops layout white space and NOCDATA turns CDATA sections into text; both change
    // which nodes exist and so the positions printed. Entities are not substituted, as
    // XML_PARSE_NOENT is absent, so &e; remains a reference node in the tree.
    const int options = XML_PARSE_NONET | XML_PARSE_NOCDATA | XML_PARSE_NOBLANKS;
    std::unique_ptr<xmlDoc, Free> doc(
        xmlReadMemory(data.data(), static_cast<int>(data.size()), nullptr, nullptr, options));
    // A stylesheet that parses takes over its document, and xsltFreeStylesheet frees both, so the
    // inner document has no owner of its own here.
    std::unique_ptr<xsltStylesheet, Free> style(
        xsltParseStylesheetDoc(xmlReadMemory(xsl.data(), static_cast<int>(xsl.size()), nullptr, nullptr, 0)));
    // A fixed word instead of an exception: it cannot equal a page of bracketed entries, so a
    // broken reference shows up as a failed comparison.
    if (!doc || !style) return "unparsed";
    std::unique_ptr<xmlDoc, Free> result(xsltApplyStylesheet(style.get(), doc.get(), nullptr));
    xmlChar* bytes = nullptr;
    int length = 0;
    if (!result || xsltSaveResultToString(&bytes, &length, result.get(), style.get()) != 0) return "untransformed";
    // The buffer was allocated by the library and has to go back through xmlFree, also if building
    // the string throws.
    std::unique_ptr<xmlChar, Free> owned(bytes);
    return std::string(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length));
}

// Holds one folder for report data and one for stylesheets, filled with a set that renders without
// failure.
class Rendering : public ::testing::Test {
protected:
    Rendering() {
        // The number in the file name is the report id, which render() passes as "3" by default.
        write(reports, "data3.xml", kData);
        write(styles, "common_report.xsl", stylesheet("export"));
        write(styles, "common.xsl", stylesheet("page"));
    }
    static void write(const TempDirectory& folder, const std::string& name, const std::string& text) {
        // Opening truncates, so writing a name again replaces the file. The temporary stream
        // closes at the end of the statement, so the text is on disk before a render follows.
        // Binary mode keeps line ends as given.
        std::ofstream(folder.file(name), std::ios::binary) << text;
    }
    std::string render(bool isExport = true, const std::string& id = "3") {
        return renderReportHTML(reports.path().string(), id, styles.path().string(), isExport);
    }
    std::string failureOf(bool isExport = true) {
        // Only std::runtime_error is turned into text; an exception of another type escapes and
        // fails the test.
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
    // The content is no real image: the file's presence under the report's id is enough to change
    // the parameter.
    write(reports, "chart3.png", "png");
    // The address ends in the time of rendering, so it is bracketed by the clock read before and
    // after the call.
    const long before = static_cast<long>(std::time(nullptr));
    const std::string page = render();
    const std::string prefix = "<p>export|Viruses &amp; more|/cgi-bin/tbvwc?action=getReportIMG&amp;RPT_ID=3&amp;cb=";
    // Fatal, because the lines below cut the page at the prefix length and read a number from
    // there.
    ASSERT_EQ(page.compare(0, prefix.size(), prefix), 0) << page;
    // std::stol stops at the first character that is no digit, here the "|" after the address.
    const long seconds = std::stol(page.substr(prefix.size()));
    EXPECT_GE(seconds, before);
    EXPECT_LE(seconds, static_cast<long>(std::time(nullptr)));
}

// The first "xsl:param" whose first attribute is "chart_filename", in document order, is set; one that names it in
// a later attribute is passed over, and a second one keeps its text.
TEST_F(Rendering, OnlyTheFirstChartParameterIsSet) {
    write(reports, "chart3.png", "png");
    // Template a names the parameter in its second attribute and keeps 'later', b is the first
    // match and receives the address, and c comes after it and keeps "two". The file is
    // common.xsl, so the render below must pass false.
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
    // The address has a plain & here, since text output does not escape it, unlike the HTML page
    // in the test above.
    EXPECT_EQ(text.rfind("later|/cgi-bin/tbvwc?action=getReportIMG&RPT_ID=3&cb=", 0), 0u) << text;
    EXPECT_EQ(text.substr(text.size() - 4), "|two") << text;
}

TEST_F(Rendering, FailuresCarryTheirTexts) {
    // Shows that the page renders before anything is broken, so the failures that follow come from
    // the changes made here.
    EXPECT_EQ(failureOf(false), "no failure");
    std::remove(styles.file("common.xsl").c_str());
    EXPECT_EQ(failureOf(false), "Unable to load XML document into the parser");

    write(styles, "common_report.xsl", "<xsl:stylesheet");
    EXPECT_EQ(failureOf(), "Unable to load XML document into the parser");
    // Well-formed XML that is no stylesheet gets past loading and fails at the transformation,
    // hence the other text.
    write(styles, "common_report.xsl", "<not-a-stylesheet/>");
    EXPECT_EQ(failureOf(), "Unable to transformNode XML document into the parser");
    // Puts a working stylesheet back, so that the last two failures can only come from the data.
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
    // Refusing the file and rendering it without the secret are both accepted. If render() throws,
    // the page stays empty and the search finds nothing.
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
    // Cleared so that a throw below does not leave the previous page to be searched.
    page.clear();
    try {
        page = render();
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(page.find("TOP-SECRET"), std::string::npos) << page;
    EXPECT_FALSE(std::ifstream(reports.file("written.txt")).is_open());

    // A valid stylesheet in the same folder, so the failure is due to the import itself and not to
    // a file that is absent or malformed.
    write(styles, "other.xsl", stylesheet("imported"));
    write(styles, "common_report.xsl",
          "<?xml version=\"1.0\"?>\n"
          "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">\n"
          "  <xsl:import href=\"other.xsl\"/>\n"
          "</xsl:stylesheet>\n");
    EXPECT_EQ(failureOf(), "Unable to load XML document into the parser");
}

// Node sets come out in the order libxslt gives them when it numbers the elements itself, also through an entity's
// elements, reverse axes and unions written out of order.
TEST_F(Rendering, DocumentOrderIsTheLibrarysOwn) {
    // Entity e brings the elements x, y and z in at two places, so nodes reached through a
    // reference take part in the ordering. The ATTLIST declares key as an ID, which is what lets
    // id('k') find the element a.
    const std::string data =
        "<?xml version=\"1.0\"?>\n"
        "<!DOCTYPE report [<!ENTITY e \"<x>1</x><y><z/></y>\"><!ATTLIST a key ID #IMPLIED>]>\n"
        "<report>\n  <a key=\"k\"><b/><c><d/>&e;</c></a>\n  <b>text<c/>more</b><!-- note --><?pi?>\n"
        "  <e><f/><g><h/></g></e>&e;\n</report>\n";
    write(reports, "data3.xml", data);
    // "//d | //a" names d first although a precedes it in the document, and preceding and ancestor
    // walk backwards; the output must still come in document order, with each node once.
    for (const char* select : {"//d | //a | //c | //h", "//*", "//c/preceding::*", "//h/ancestor::*",
                               "//b/following-sibling::*[1] | //g", "(//*)[last()] | id('k')", "//node()",
                               "//*[count(ancestor::*) = 2]", "//e/descendant::* | //a/descendant::*"}) {
        write(styles, "common_report.xsl", orderStylesheet(select));
        // Both sides get the same data and stylesheet text, so a difference can only come from how
        // the nodes were numbered or selected.
        EXPECT_EQ(render(), libraryPage(data, orderStylesheet(select))) << select;
    }
}

// White space between elements makes no node, as the platform's DOM loads a document; white space that is a
// text's own, or under xml:space="preserve", stays.
TEST_F(Rendering, WhiteSpaceBetweenElementsIsLayout) {
    write(styles, "common_report.xsl",
          "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
          "<xsl:output method=\"xml\" omit-xml-declaration=\"yes\"/>"
          "<xsl:template match=\"/\"><xsl:copy-of select=\"report\"/>|<xsl:value-of select=\"report\"/>"
          "</xsl:template></xsl:stylesheet>");
    // Each page is a copy of the tree, a "|" and the report's text. In the fifth case the first
    // row keeps its two blanks under xml:space, while the second loses its own, so the text is
    // exactly two spaces.
    const struct {
        const char* data;
        const char* page;
    } cases[] = {
        {"<report>\n  <row>\n    <cell>a</cell>\n  </row>\n</report>", "<report><row><cell>a</cell></row></report>|a"},
        {"<report><cell> </cell><cell>\t\n</cell></report>", "<report><cell> </cell><cell>\t\n</cell></report>| \t\n"},
        {"<report><cell> a b </cell><cell>x <b>y</b> z</cell></report>",
         "<report><cell> a b </cell><cell>x <b>y</b> z</cell></report>| a b x y z"},
        {"<report xml:space=\"preserve\">\n  <row/>\n</report>",
         "<report xml:space=\"preserve\">\n  <row/>\n</report>|\n  \n"},
        {"<report>\n  <row xml:space=\"preserve\"> <cell/> </row>\n  <row> <cell/> </row>\n</report>",
         "<report><row xml:space=\"preserve\"> <cell/> </row><row><cell/></row></report>|  "},
        {"<report/>", "<report/>|"},
    };
    for (const auto& c : cases) {
        write(reports, "data3.xml", c.data);
        // The serialized page ends with a line break that the table leaves out.
        EXPECT_EQ(render(), std::string(c.page) + "\n") << c.data;
    }
}

TEST_F(Rendering, NestingBeyondTheParsersLimitIsRefused) {
    std::string deep = "<report>";
    for (int i = 0; i < 5000; ++i) deep += "<a>";
    write(reports, "data3.xml", deep);
    // The load text, not the transform text, shows that the data is turned down while being
    // parsed, before the stylesheet is applied.
    EXPECT_EQ(failureOf(), "Unable to load XML document into the parser");
}

}  // namespace
