// The depth scan against the property tree's XML reader: for every kind of markup the reader skips or
// reads, the scan counts exactly the element nesting that the reader builds, just under and over the bound.

#include <gtest/gtest.h>

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include <algorithm>
#include <sstream>
#include <string>

#include "convert/XmlDepth.h"

namespace bvclient {
namespace {

using boost::property_tree::ptree;
using namespace std::string_literals;

// The scan's answer when no element lies deeper than the bound; otherwise it gives the offset of
// the first one that does.
constexpr size_t npos = std::string::npos;

std::string repeated(const std::string& piece, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += piece;
    return text;
}

// `levels` elements <a> nested inside each other around `inner`.
std::string nest(int levels, const std::string& inner = "") {
    // With zero levels the text is just `inner`. An element inside `inner` adds its own level:
    // nest(3, "<b/>") is four deep.
    return repeated("<a>", levels) + inner + repeated("</a>", levels);
}

// Element depth of the tree the reader builds; attribute and comment nodes are no elements.
int treeDepth(const ptree& node) {
    int deepest = 0;
    for (const auto& [name, child] : node) {
        // The unnamed root adds no level itself, so a tree without elements gives 0. Each element
        // child adds one to the depth below it. Were attribute nodes counted, <a b='1'/> would
        // come out as 3 instead of 1: a, then <xmlattr>, then b.
        if (name != "<xmlattr>" && name != "<xmlcomment>") deepest = std::max(deepest, treeDepth(child) + 1);
    }
    return deepest;
}

int readerDepth(const std::string& text) {
    ptree tree;
    std::istringstream input(text);
    // Flag 0 keeps comments as <xmlcomment> nodes and folds text into its parent's data, so
    // treeDepth has no text nodes to skip. Markup the reader refuses throws xml_parser_error,
    // which StopsWhereTheReaderStops relies on.
    boost::property_tree::read_xml(input, tree, 0);
    return treeDepth(tree);
}

struct Case {
    const char* what;
    std::string text;
    int depth;  // the element nesting the reader builds
};

class XmlDepthTest : public testing::TestWithParam<Case> {};

TEST_P(XmlDepthTest, CountsWhatTheReaderBuilds) {
    const Case& c = GetParam();
    // Checked first and fatal: the scan is measured against c.depth, so a wrong number in the row
    // would make the two checks below meaningless.
    ASSERT_EQ(readerDepth(c.text), c.depth) << "the row's depth is not the reader's";
    EXPECT_EQ(firstTooDeep(c.text, c.depth), npos) << "refused at its own depth";
    // Together the two bounds pin the count exactly: a row of depth 5 must pass with bound 5 and
    // be refused with bound 4. A row without elements has no lower bound to try, as it would be
    // -1.
    if (c.depth > 0) {
        EXPECT_NE(firstTooDeep(c.text, c.depth - 1), npos) << "passed one level under its depth";
    }
}

// Cases are named by index because gtest allows no blanks or punctuation in test names. The
// sibling row opens 100 <a> elements yet is 3 deep, so a scan that forgot to step back at end tags
// would fail it. The NUL row needs the string literal suffix: a plain "\0" would append nothing,
// and the 500 levels after it would count.
INSTANTIATE_TEST_SUITE_P(
    Markup, XmlDepthTest,
    testing::Values(
        Case{"plain nesting", nest(5), 5}, Case{"an empty element is a level", nest(3, "<b/>"), 4},
        Case{"siblings share a level", "<r>" + repeated(nest(2), 50) + "</r>", 3},
        Case{"bound reached exactly", nest(100), 100}, Case{"bound passed by one", nest(101), 101},
        Case{"unknown declaration ends at its first '>' even with an open bracket", "<!X [>" + nest(150), 150},
        Case{"unknown declaration with brackets inside", "<!ELEMENT a [ ]]] >" + nest(40), 40},
        Case{"declaration named like DOCTYPE without a blank", "<!DOCTYPEx [>" + nest(30), 30},
        Case{"DOCTYPE internal subset holds '>' and markup",
             "<!DOCTYPE plist [<!ENTITY e \"<a><a>\"> <!ATTLIST a b CDATA '>'>]>" + nest(20), 20},
        Case{"DOCTYPE nested brackets", "<!DOCTYPE a [ [ ] > <a><a> ] ]>" + nest(7), 7},
        Case{"DOCTYPE ']' outside brackets", "<!DOCTYPE a ]>" + nest(6), 6},
        Case{"comment holding markup", "<!-- <a><a><a> -->" + nest(2, "<!-- <a> <!X [> -->"), 2},
        Case{"comment closed only by '-->'", "<!-->" + nest(9) + "-->" + nest(1), 1},
        Case{"CDATA holding markup", nest(3, "<![CDATA[<a><a></a>]]>"), 3},
        Case{"CDATA closed only by ']]>'", nest(1, "<![CDATA[]>" + nest(9) + "]]>"), 1},
        Case{"processing instruction holding markup", "<?pi <a><a> ?>" + nest(4), 4},
        Case{"'<?>' is no instruction of its own", "<?> <!-- ?>" + nest(12) + "<!-- -->", 12},
        Case{"XML declaration", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + nest(3), 3},
        Case{"attribute values holding markup", "<r a='<b>' c = \"/>\">" + nest(8) + "</r>", 9},
        Case{"end tags are not matched by name", "<a><b><c></x></y></z>", 3},
        Case{"byte order mark", "\xEF\xBB\xBF" + nest(60), 60},
        Case{"text, entities and blanks", nest(4, " &lt;a&gt; &#60;a&#x3e; \r\n\t"), 4},
        Case{"a NUL byte ends the text", nest(2) + "\0"s + nest(500), 2},
        Case{"Apple property list",
             "<?xml version=\"1.0\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
             "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\"><dict><key>k</key>"
             "<array><true/></array></dict></plist>",
             4}),
    [](const testing::TestParamInfo<Case>& info) { return "case" + std::to_string(info.index); });

TEST(XmlDepth, TellsWhereTheFirstElementTooDeepOpens) {
    const std::string text = "<!X [>" + nest(3);
    // The prefix "<!X [>" is 6 characters and each <a> is 3, so the third <a>, the first beyond
    // bound 2, opens at 6 + 6 = 12.
    EXPECT_EQ(firstTooDeep(text, 2), text.find("<a>") + 6);
    // The closed <a/> must give its level back: then <a> at 4 is level 1 again and <b/> at 7 is
    // the first at level 2.
    EXPECT_EQ(firstTooDeep("<a/><a><b/></a>", 1), 7u);
}

// Text the reader stops at: the scan stops there too, whatever follows, and leaves the fault to the reader.
TEST(XmlDepth, StopsWhereTheReaderStops) {
    // Each text puts its fault before the 200 levels, twice the bound used below, so a scan that
    // read past the fault would report a position.
    for (const std::string& text :
         {"x" + nest(200), "<!-- " + nest(200), "<![CDATA[" + nest(200), "<?pi " + nest(200),
          "<!DOCTYPE a [" + nest(200), "<a b>" + nest(200), "<a b=c>" + nest(200), "<a b='c>" + nest(200),
          "<>" + nest(200), "</a>" + nest(200), "<a/ >" + nest(200)}) {
        EXPECT_EQ(firstTooDeep(text, 100), npos) << text.substr(0, 20);
        // The other half of the rule: the scan may let such text pass only because the reader then
        // refuses it.
        EXPECT_THROW(readerDepth(text), boost::property_tree::xml_parser_error) << text.substr(0, 20);
    }
}

}  // namespace
}  // namespace bvclient
