/*
 * Checks the functions that turn one request header into parameters of a CGI record, and
 * extractParameters, which looks a variable up in a request source, trims it and hands the text to
 * such a function. Two tables call extract_SID and extract_Range directly, and the later tests go
 * through extractParameters with a FakeRequestSource. Outcomes are read from three places: the
 * return value, the record's paramMap and the captured trace. A TraceCapture has to exist before
 * the call whose messages it is to see.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "pipeline/CGI.h"
#include "pipeline/HeaderExtractors.h"
#include "tests/support/FakeRequestSource.h"
#include "tests/support/TraceCapture.h"

namespace {

using quillon_test::FakeRequestSource;
using quillon_test::TraceCapture;

// Exactly 32 hex digits in both cases of letters; the table cuts or extends it to get the edge
// cases.
const std::string kSid = "0123456789ABCDEF0123456789abcdef";

// Keeps a missing parameter (nullopt) apart from one stored as an empty string, which an open
// range such as "bytes=500-" produces. A parameter stored more than once fails the test here.
std::optional<std::string> firstValue(const cgictl::CGI& record, const std::string& name) {
    const auto found = record.paramMap.find(name);
    if (found == record.paramMap.end()) return std::nullopt;
    EXPECT_EQ(found->second.size(), 1u) << name;
    return found->second.front();
}

struct SidCase {
    std::string cookie;
    std::optional<std::string> sid;
    bool warns;
};

// GoogleTest finds this by argument-dependent lookup and names a failing case by its quoted cookie
// text.
void PrintTo(const SidCase& c, std::ostream* os) { *os << testing::PrintToString(c.cookie); }

class ExtractSid : public testing::TestWithParam<SidCase> {};

TEST_P(ExtractSid, FindsTheSidCookie) {
    TraceCapture trace;
    cgictl::CGI record;
    // The return value is true even when no SID was found, so success has to be judged by the
    // record.
    EXPECT_TRUE(cgictl::extract_SID(GetParam().cookie, record));
    EXPECT_EQ(firstValue(record, "SID"), GetParam().sid) << "cookie: " << GetParam().cookie;
    EXPECT_EQ(trace.contains("Empty SID"), GetParam().warns) << trace.joined();
}

// The first 32 hex digits count and what follows them is ignored, as with "TAIL"; 31 digits give
// nothing. A bad SID does not stop the search, so "SID=bad" is passed over for the later one.
// "XSID=" is not taken for the cookie but still brings the warning, while a header like "lang=en"
// stays silent.
INSTANTIATE_TEST_SUITE_P(
    Table, ExtractSid,
    testing::Values(SidCase{"SID=" + kSid, kSid, false}, SidCase{"SID=" + kSid + "; lang=en", kSid, false},
                    SidCase{"SID=" + kSid + "TAIL", kSid, false},
                    // Wherever the SID cookie stands in the header.
                    SidCase{"lang=en; SID=" + kSid, kSid, false}, SidCase{"lang=en;SID=" + kSid + ";x=1", kSid, false},
                    SidCase{"SID=bad; SID=" + kSid, kSid, false},
                    SidCase{"SID=" + kSid.substr(0, 31) + ";", std::nullopt, true},
                    SidCase{"SID=" + kSid.substr(0, 31) + "-", std::nullopt, true},
                    SidCase{"XSID=" + kSid, std::nullopt, true}, SidCase{"lang=en", std::nullopt, false}));

// The two ends are compared only when extraction succeeds; in the failing cases they are left
// empty as filler.
struct RangeCase {
    std::string text;
    bool extracted;
    std::string left;
    std::string right;
    bool logsBothEmpty;
};

void PrintTo(const RangeCase& c, std::ostream* os) { *os << testing::PrintToString(c.text); }

class ExtractRange : public testing::TestWithParam<RangeCase> {};

TEST_P(ExtractRange, SplitsOneRange) {
    TraceCapture trace;
    cgictl::CGI record;
    const RangeCase& c = GetParam();
    EXPECT_EQ(cgictl::extract_Range(c.text, record), c.extracted) << c.text;
    if (c.extracted) {
        EXPECT_EQ(firstValue(record, "LEFT_BYTES_RANGE"), c.left);
        EXPECT_EQ(firstValue(record, "RIGHT_BYTES_RANGE"), c.right);
    } else {
        // A failed extraction must leave no half of a range behind in the record.
        EXPECT_TRUE(record.paramMap.empty());
    }
    EXPECT_EQ(trace.contains("Since both are empty, extraction failed."), c.logsBothEmpty) << trace.joined();
}

// Blanks around the ends are dropped, so "bytes= 10 - 20" gives "10" and "20". The ends are not
// checked to be numbers: "a-b" passes, and whoever reads them must do that. A list of ranges and a
// bare "-" fail with the both-empty message; a missing dash, another unit or a capital "Bytes"
// fail without it.
INSTANTIATE_TEST_SUITE_P(
    Table, ExtractRange,
    testing::Values(RangeCase{"bytes=0-499", true, "0", "499", false}, RangeCase{"bytes=500-", true, "500", "", false},
                    RangeCase{"bytes=-500", true, "", "500", false},
                    RangeCase{"bytes= 10 - 20", true, "10", "20", false},
                    RangeCase{"x; bytes=a-b", true, "a", "b", false}, RangeCase{"bytes=0-1,5-6", false, "", "", true},
                    RangeCase{"bytes=-", false, "", "", true}, RangeCase{"bytes=5", false, "", "", false},
                    RangeCase{"items=0-1", false, "", "", false}, RangeCase{"Bytes=0-1", false, "", "", false}));

TEST(ExtractParameters, AbsentVariableIsReportedAndYieldsNothing) {
    TraceCapture trace;
    FakeRequestSource request;
    cgictl::CGI record;
    EXPECT_FALSE(cgictl::extractParameters(record, request, "HTTP_COOKIE", cgictl::extract_SID));
    EXPECT_TRUE(trace.contains("Didn't receive <HTTP_COOKIE> from client.")) << trace.joined();
    EXPECT_TRUE(record.paramMap.empty());
}

TEST(ExtractParameters, BlankVariableYieldsNothingSilently) {
    // Captures at Info level, so the silence checked below is silence at that level.
    TraceCapture trace(cctrace::Level::Info);
    FakeRequestSource request;
    request.set("HTTP_USER_AGENT", " \t\r\n ");
    cgictl::CGI record;
    EXPECT_FALSE(cgictl::extractParameters(record, request, "HTTP_USER_AGENT", cgictl::extract_UserAgent));
    EXPECT_TRUE(record.paramMap.empty());
    EXPECT_TRUE(trace.texts().empty()) << trace.joined();
}

TEST(ExtractParameters, TrimsAndPassesTheExtractorsResult) {
    TraceCapture trace;
    FakeRequestSource request;
    // Blanks at both ends go, but the one inside the agent text stays. The range has a unit the
    // extractor refuses, which shows that a variable can be present and still yield false.
    request.set("HTTP_USER_AGENT", "  Mozilla/5.0 (X11)\t").set("HTTP_RANGE", "items=1-2");
    cgictl::CGI record;
    EXPECT_TRUE(cgictl::extractParameters(record, request, "HTTP_USER_AGENT", cgictl::extract_UserAgent));
    EXPECT_EQ(firstValue(record, "HTTP_USER_AGENT"), "Mozilla/5.0 (X11)");
    EXPECT_TRUE(trace.contains("Extraction of <HTTP_USER_AGENT> succeeded.")) << trace.joined();

    EXPECT_FALSE(cgictl::extractParameters(record, request, "HTTP_RANGE", cgictl::extract_Range));
    EXPECT_TRUE(trace.contains("Extraction of <HTTP_RANGE> failed.")) << trace.joined();
}

TEST(ExtractParameters, FailedLookupIsLoggedAsAnError) {
    TraceCapture trace;
    FakeRequestSource request;
    // A failed lookup must not reach the caller as an exception. It gives false, as an absent
    // variable does, and the trace tells the two apart.
    request.failOn("HTTP_RANGE");
    cgictl::CGI record;
    EXPECT_FALSE(cgictl::extractParameters(record, request, "HTTP_RANGE", cgictl::extract_Range));
    EXPECT_TRUE(trace.contains("Error during <HTTP_RANGE> parsing: <lookup failed>")) << trace.joined();
}

TEST(ExtractParameters, UnixGivesOneWhateverTheText) {
    FakeRequestSource request;
    request.set("UNIX", "anything");
    cgictl::CGI record;
    EXPECT_TRUE(cgictl::extractParameters(record, request, "UNIX", cgictl::extract_Unix));
    // The variable's text is dropped, and the parameter is stored under a lower-case name, unlike
    // the header variables that keep theirs.
    EXPECT_EQ(firstValue(record, "unix"), "1");
}

TEST(ExtractParameters, AuthorizationIsStoredButNeverTraced) {
    TraceCapture trace;
    FakeRequestSource request;
    request.set("HTTP_AUTHORIZATION", " Basic dXNlcjpzZWNyZXQ= ");
    cgictl::CGI record;
    EXPECT_TRUE(cgictl::extractParameters(record, request, "HTTP_AUTHORIZATION", cgictl::extract_Authorization));
    EXPECT_EQ(firstValue(record, "HTTP_AUTHORIZATION"), "Basic dXNlcjpzZWNyZXQ=");
    // Searches without the closing "=", so a trace that holds the credentials but loses the
    // padding is caught as well.
    EXPECT_FALSE(trace.contains("dXNlcjpzZWNyZXQ")) << trace.joined();
}

}  // namespace
