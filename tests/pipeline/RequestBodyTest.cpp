/*
 * Calls readRequestBody with a fake request source that declares a length, or none, and holds the
 * bytes that arrive. Each case names one of four outcomes, which the switch turns into a check of
 * the body or of the error; after it come the trace and whether the source was read at all. The
 * limit applies to the declared length, so a request over it is refused before a byte is taken.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include <boost/exception/get_error_info.hpp>
#include <boost/lexical_cast.hpp>

#include "frame/Error.h"
#include "pipeline/RequestBody.h"
#include "tests/support/FakeRequestSource.h"
#include "tests/support/TraceCapture.h"

namespace {

using quillon_test::FakeRequestSource;
using quillon_test::TraceCapture;
using namespace std::string_literals;

enum class Outcome { Read, TooLarge, OutOfRange, NotANumber };

struct BodyCase {
    std::string label;
    // Without a value the variable stays unset, which differs from an empty text; both must give
    // an empty body.
    std::optional<std::string> contentLength;
    std::string arriving;
    std::int32_t limit;
    Outcome outcome;
    std::string body;       // for Read
    std::string traceLine;  // expected in the trace when not empty
    // False for every refusal and for a length of zero: the length is judged before the body is
    // touched.
    bool reads;
};

void PrintTo(const BodyCase& c, std::ostream* os) { *os << c.label; }

class ReadRequestBody : public testing::TestWithParam<BodyCase> {};

TEST_P(ReadRequestBody, ReadsAtMostTheLimit) {
    const BodyCase& c = GetParam();
    TraceCapture trace;
    FakeRequestSource request;
    if (c.contentLength) request.set("CONTENT_LENGTH", *c.contentLength);
    request.arriving(c.arriving);
    // The old content must be gone after a successful call, also when nothing is read.
    std::string body = "stale";

    switch (c.outcome) {
        case Outcome::Read:
            cgictl::readRequestBody(body, request, c.limit);
            EXPECT_EQ(body, c.body);
            break;
        case Outcome::TooLarge:
            EXPECT_THROW(cgictl::readRequestBody(body, request, c.limit), cgictl::TooLargeRequestException);
            break;
        case Outcome::OutOfRange:
            // The message has to be looked into, which EXPECT_THROW cannot do, so the error is
            // caught by hand and a normal return is reported as a failure.
            try {
                cgictl::readRequestBody(body, request, c.limit);
                ADD_FAILURE() << "accepted";
            } catch (const cgictl::Error::InvalidRequestError& e) {
                const std::string* message = boost::get_error_info<cgictl::Error::errinfo_message>(e);
                ASSERT_NE(message, nullptr);
                EXPECT_EQ(*message, "CONTENT_LENGTH " + *c.contentLength + " is out of range");
            }
            break;
        case Outcome::NotANumber:
            EXPECT_THROW(cgictl::readRequestBody(body, request, c.limit), boost::bad_lexical_cast);
            break;
    }
    EXPECT_EQ(request.reads() > 0, c.reads);
    if (!c.traceLine.empty()) {
        EXPECT_TRUE(trace.contains(c.traceLine)) << trace.joined();
    }
}

const std::string kTen = "0123456789";

// The limit is inclusive: with a limit of 10, a length of 10 is read and 11 is refused. 4294967296
// is 2 to the power of 32 and would become 0 if cut to 32 bits, so it must be refused rather than
// read as an empty body. Text that is no number leaves as bad_lexical_cast, not as
// InvalidRequestError.
INSTANTIATE_TEST_SUITE_P(
    Table, ReadRequestBody,
    testing::Values(
        BodyCase{"Absent", std::nullopt, kTen, 100, Outcome::Read, "", "", false},
        BodyCase{"Zero", "0", kTen, 100, Outcome::Read, "", "", false},
        BodyCase{"EmptyText", "", kTen, 100, Outcome::Read, "", "", false},
        BodyCase{"AtTheLimit", "10", kTen, 10, Outcome::Read, kTen, "", true},
        BodyCase{"OnePastTheLimit", "11", kTen + "x", 10, Outcome::TooLarge, "", "More than 10 bytes request", false},
        BodyCase{"PastTheDefaultLimit", "65536", "", 65535, Outcome::TooLarge, "", "More than 65535 bytes request",
                 false},
        BodyCase{"ShortBody", "10", "abcdef", 100, Outcome::Read, "abcdef",
                 "CONTENT_LENGTH is 10 bytes, but read 6 bytes", true},
        BodyCase{"ReadsOnlyTheDeclaredLength", "3", "abcdef", 100, Outcome::Read, "abc", "", true},
        BodyCase{"KeepsNulBytes", "5", "a\0b\0c"s, 100, Outcome::Read, "a\0b\0c"s, "", true},
        BodyCase{"Negative", "-1", kTen, 100, Outcome::OutOfRange, "", "CONTENT_LENGTH -1 is out of range", false},
        BodyCase{"NegativeMinimum", "-2147483648", kTen, 100, Outcome::OutOfRange, "", "", false},
        BodyCase{"Beyond32Bits", "4294967296", kTen, 100, Outcome::OutOfRange, "", "", false},
        BodyCase{"NotANumber", "12a", kTen, 100, Outcome::NotANumber, "", "", false},
        BodyCase{"LeadingBlank", " 5", kTen, 100, Outcome::NotANumber, "", "", false}),
    [](const testing::TestParamInfo<BodyCase>& info) { return info.param.label; });

}  // namespace
