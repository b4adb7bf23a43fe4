/*
 * Feeds literal inputs to the multipart body parser, the header value parser and the quote
 * stripper, and compares the results exactly. A multipart case passes a body and its Content-Type
 * to parseMultipartBody with a fresh CGI record and compares the whole paramMap, so a parameter
 * too many fails just like a missing one. The helpers part() and closing() write bodies with the
 * boundary that kType declares. The header table then shows the raw pairs that parseHeaderValues
 * gives, quotes included, and a last test covers taking such quotes off. No case depends on
 * another.
 */
#include <gtest/gtest.h>

#include <string>

#include "pipeline/CGI.h"
#include "pipeline/HeaderValues.h"
#include "pipeline/MultipartParser.h"

namespace {

using Params = std::map<std::string, std::vector<std::string>>;
using namespace std::string_literals;

// The boundary must stay the one that part() and closing() write; cases about another boundary, or
// none, bring their own Content-Type.
const std::string kType = "multipart/form-data; boundary=XyZ";

// One part as a browser writes it, the line end before the next delimiter included.
std::string part(const std::string& disposition, const std::string& content, const std::string& eol = "\r\n") {
    // The doubled line end makes the empty line that ends the head, and the last one belongs to
    // the following delimiter, so it must not come back as content. The disposition is pasted in
    // as it stands, which lets FileKeepsEveryByte add a Content-Type line through it.
    return "--XyZ" + eol + "Content-Disposition: " + disposition + eol + eol + content + eol;
}

// The two dashes after the boundary close the body. A part counts only when a delimiter follows
// it, so without this line the last one is lost, as NoClosingDelimiterDropsLastPart shows.
std::string closing(const std::string& eol = "\r\n") { return "--XyZ--" + eol; }

struct MultipartCase {
    std::string label;
    std::string contentType;
    std::string body;
    // Values under one name stand in the order of their parts: two parts named f1 give {"one",
    // "two"}.
    Params expected;
};

// GoogleTest finds this overload through the namespace of MultipartCase and prints the label
// instead of the raw bytes of the struct, so it has to stay in the same namespace.
void PrintTo(const MultipartCase& c, std::ostream* os) { *os << c.label; }

class MultipartBody : public testing::TestWithParam<MultipartCase> {};

TEST_P(MultipartBody, GivesTheExpectedParameters) {
    cgictl::CGI record;
    cgictl::parseMultipartBody(record, GetParam().body, GetParam().contentType);
    // An empty expected map means that nothing at all was added, not even a name with an empty
    // list of values.
    EXPECT_EQ(record.paramMap, GetParam().expected);
}

// The lambda at the end turns labels into test names, so they must be unique and hold only
// letters, digits and underscores. In FileKeepsEveryByte the s suffix keeps the leading NUL, which
// would end a plain literal; its content also holds an empty line, the near miss "--Xy" and a
// final CR, so exactly one line end may be cut before the delimiter.
INSTANTIATE_TEST_SUITE_P(
    Table, MultipartBody,
    testing::Values(
        MultipartCase{"SameNameTwice",
                      kType,
                      part("form-data; name=\"f1\"", "one") + part("form-data; name=\"f1\"", "two") + closing(),
                      {{"f1", {"one", "two"}}}},
        MultipartCase{"UnquotedName", kType, part("form-data; name=a", "1") + closing(), {{"a", {"1"}}}},
        MultipartCase{"PreambleAndEpilogueIgnored",
                      kType,
                      "preamble\r\n" + part("form-data; name=a", "1") + closing() + "epilogue --XyZ junk",
                      {{"a", {"1"}}}},
        MultipartCase{"NoClosingDelimiterDropsLastPart",
                      kType,
                      part("form-data; name=a", "1") + part("form-data; name=b", "2"),
                      {{"a", {"1"}}}},
        MultipartCase{"BlankBeforeSemicolon",
                      "multipart/form-data ; boundary=XyZ",
                      part("form-data; name=a", "1") + closing(),
                      {{"a", {"1"}}}},
        MultipartCase{"QuotedBoundary",
                      "multipart/form-data; boundary=\"XyZ\"",
                      part("form-data; name=a", "1") + closing(),
                      {{"a", {"1"}}}},
        MultipartCase{"QuotedBoundaryWithBlank",
                      "multipart/form-data; boundary=\"X y\"",
                      "--X y\r\nContent-Disposition: form-data; name=a\r\n\r\n1\r\n--X y--\r\n",
                      {{"a", {"1"}}}},
        MultipartCase{"NoBoundary", "multipart/form-data", part("form-data; name=a", "1") + closing(), {}},
        MultipartCase{"EmptyQuotedBoundary",
                      "multipart/form-data; boundary=\"\"",
                      part("form-data; name=a", "1") + closing(),
                      {}},
        MultipartCase{"NoDelimiterInBody", kType, "a=1&b=2", {}},
        MultipartCase{"PartWithoutName", kType, part("form-data; filename=\"x\"", "1") + closing(), {}},
        MultipartCase{"EmptyQuotedName", kType, part("form-data; name=\"\"", "1") + closing(), {}},
        MultipartCase{"LoneQuoteName", kType, part("form-data; name=\"", "1") + closing(), {}},
        MultipartCase{"DispositionIsCaseSensitive",
                      kType,
                      "--XyZ\r\ncontent-disposition: form-data; name=a\r\n\r\n1\r\n" + closing(),
                      {}},
        MultipartCase{
            "PartWithoutHeadSeparator", kType, "--XyZ\r\nContent-Disposition: form-data; name=a\r\n" + closing(), {}},
        MultipartCase{"EmptyValue", kType, part("form-data; name=a", "") + closing(), {{"a", {""}}}},
        MultipartCase{"FileKeepsEveryByte",
                      kType,
                      part("form-data; name=\"up\"; filename=\"a.bin\"\r\nContent-Type: application/octet-stream",
                           "\0\r\n\r\n--Xy\xff\r"s) +
                          closing(),
                      {{"up", {"\0\r\n\r\n--Xy\xff\r"s}}}},
        // Bare line feeds: the content keeps its last byte.
        MultipartCase{"BareLineFeeds",
                      kType,
                      part("form-data; name=a", "value", "\n") + part("form-data; name=b", "x", "\n") + closing("\n"),
                      {{"a", {"value"}}, {"b", {"x"}}}},
        // The head ends at its first empty line, so CR LF pairs in a bare-LF part's content stay content.
        MultipartCase{"BareLineFeedHeadWithCrLfContent",
                      kType,
                      part("form-data; name=a", "x\r\n\r\ny", "\n") + closing("\n"),
                      {{"a", {"x\r\n\r\ny"}}}},
        MultipartCase{
            "CrLfHeadWithLineFeedContent", kType, part("form-data; name=a", "x\n\ny") + closing(), {{"a", {"x\n\ny"}}}},
        MultipartCase{
            "CarriageReturnsOnly", kType, part("form-data; name=a", "1", "\r") + closing("\r"), {{"a", {"1"}}}},
        // Quoted names may hold blanks and semicolons.
        MultipartCase{"QuotedNameWithBlank", kType, part("form-data; name=\"a b\"", "1") + closing(), {{"a b", {"1"}}}},
        MultipartCase{"QuotedNameWithSemicolon",
                      kType,
                      part("form-data; name=\"a;b\"; filename=\"f\"", "1") + closing(),
                      {{"a;b", {"1"}}}},
        MultipartCase{
            "LaterDispositionLineOverrides",
            kType,
            "--XyZ\r\nContent-Disposition: form-data; name=a\r\nContent-Disposition: form-data; name=b\r\n\r\n1\r\n" +
                closing(),
            {{"b", {"1"}}}},
        // Boundaries as long as the MIME rules allow, and one longer: no search pays for its length.
        MultipartCase{"LongestBoundary",
                      "multipart/form-data; boundary=" + std::string(70, '-'),
                      "--" + std::string(70, '-') + "\r\nContent-Disposition: form-data; name=a\r\n\r\n1\r\n--" +
                          std::string(70, '-') + "--\r\n",
                      {{"a", {"1"}}}},
        MultipartCase{"BoundaryTooLong",
                      "multipart/form-data; boundary=" + std::string(71, '-'),
                      "--" + std::string(71, '-') + "\r\nContent-Disposition: form-data; name=a\r\n\r\n1\r\n--" +
                          std::string(71, '-') + "--\r\n",
                      {}},
        // A part holding a multipart body of its own is one value: parts never nest.
        MultipartCase{
            "PartHoldingABodyIsOneValue",
            kType,
            part("form-data; name=a", "--Inner\r\nContent-Disposition: form-data; name=b\r\n\r\n2\r\n--Inner--") +
                closing(),
            {{"a", {"--Inner\r\nContent-Disposition: form-data; name=b\r\n\r\n2\r\n--Inner--"}}}},
        // A body of nothing but delimiters up to the request limit: every empty part is read, none kept.
        MultipartCase{"BodyOfDelimitersOnly",
                      kType,
                      [] {
                          // Each line adds 7 bytes while the size is below 65528. After 9361 lines
                          // the body has 65527 bytes, so one more is added and it ends at 65534,
                          // one byte short of 65535.
                          std::string body;
                          while (body.size() < 65535 - 7) body += "--XyZ\r\n";
                          return body;
                      }(),
                      {}}),
    [](const testing::TestParamInfo<MultipartCase>& info) { return info.param.label; });

struct HeaderValuesCase {
    std::string value;
    // Holds only the name=value pairs: the text before the first semicolon is not in it, and
    // quotes remain part of a value.
    cgictl::HeaderValsGet expected;
};

// PrintToString adds quotes and escapes, so the empty value can still be seen in a failure
// message.
void PrintTo(const HeaderValuesCase& c, std::ostream* os) { *os << testing::PrintToString(c.value); }

class HeaderValues : public testing::TestWithParam<HeaderValuesCase> {};

// Parsing stops at the first pair that does not fit and keeps those before it. "a; x=1; y = 2"
// gives x alone because of the blanks around the equals sign, and an unclosed quote likewise costs
// only its own pair. "; x=1" gives nothing, since the leading text is missing.
TEST_P(HeaderValues, ParsesAsFarAsTheTextFits) {
    cgictl::HeaderValsGet values;
    cgictl::parseHeaderValues(values, GetParam().value);
    EXPECT_EQ(values, GetParam().expected) << "value: " << GetParam().value;
}

// A repeated name keeps its last value, and a semicolon inside quotes does not end the value.
// Without a name generator the cases are numbered from 0, so a new row in the middle renumbers the
// later ones.
INSTANTIATE_TEST_SUITE_P(Table, HeaderValues,
                         testing::Values(HeaderValuesCase{"form-data; name=\"f1\"; filename=\"a.txt\"",
                                                          {{"name", "\"f1\""}, {"filename", "\"a.txt\""}}},
                                         HeaderValuesCase{"multipart/form-data ; boundary=XyZ", {{"boundary", "XyZ"}}},
                                         HeaderValuesCase{"multipart/form-data;boundary=XyZ", {{"boundary", "XyZ"}}},
                                         HeaderValuesCase{"a; x=1; x=2", {{"x", "2"}}},
                                         HeaderValuesCase{"a; x=\"p; q\"; y=2", {{"x", "\"p; q\""}, {"y", "2"}}},
                                         HeaderValuesCase{"a; x=1; y = 2", {{"x", "1"}}},
                                         HeaderValuesCase{"a; x=1; y=\"open", {{"x", "1"}}},
                                         HeaderValuesCase{"a; x=", {}}, HeaderValuesCase{"; x=1", {}},
                                         HeaderValuesCase{"", {}}));

// Quotes go only when the text both begins and ends with one, so a quote at the front alone stays.
// A lone quote is both ends at once and leaves the empty text, a length that needs care when both
// ends are cut off.
TEST(StripQuotes, RemovesOnePairOfSurroundingQuotes) {
    EXPECT_EQ(cgictl::stripQuotes("\"a\""), "a");
    EXPECT_EQ(cgictl::stripQuotes("\"\"a\"\""), "\"a\"");
    EXPECT_EQ(cgictl::stripQuotes("\""), "");
    EXPECT_EQ(cgictl::stripQuotes("\"a"), "\"a");
    EXPECT_EQ(cgictl::stripQuotes("a"), "a");
    EXPECT_EQ(cgictl::stripQuotes(""), "");
}

}  // namespace
