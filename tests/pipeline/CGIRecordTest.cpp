/*
 * Checks the request record, which maps each name to a list of values: first the operations on it,
 * then how it is built from a request. Building puts the values of the body before those of the
 * query and adds IS_EXECUTABLE, while certain headers replace what the client sent under the same
 * names. A read of a single value takes the first of the list, so this order decides which one
 * counts. Some tests also capture the trace, for its texts and to see that no credentials get into
 * it.
 */
#include <gtest/gtest.h>

#include <string>

#include <boost/exception/get_error_info.hpp>
#include <boost/lexical_cast.hpp>

#include "frame/Error.h"
#include "frame/OptionInterfaces.h"
#include "pipeline/CGI.h"
#include "pipeline/ParametersValidators.h"
#include "tests/support/FakeRequestSource.h"
#include "tests/support/TraceCapture.h"

namespace {

using quillon_test::FakeRequestSource;
using quillon_test::postOf;
using quillon_test::TraceCapture;
using Values = std::vector<std::string>;

const std::string kSid = "0123456789ABCDEF0123456789ABCDEF";
constexpr std::int32_t kLimit = 65535;

// Turns the outcome of a read into one string to compare. An error without a text and a read that
// succeeds give markers of their own, so either shows up as a plain mismatch.
std::string missingMessage(const cgictl::CGI& record, const std::string& name) {
    try {
        record.params(name);
    } catch (const cgictl::Error::InvalidRequestError& e) {
        // Gives a null pointer if no message was attached to the exception, hence the test before
        // it is read.
        const std::string* message = boost::get_error_info<cgictl::Error::errinfo_message>(e);
        return message ? *message : "<no message>";
    }
    return "<found>";
}

// --- operations ---------------------------------------------------------------------------

class RecordOperations : public testing::Test {
protected:
    RecordOperations() {
        record.addParam("a", "1");
        record.addParam("a", "2");
        record.addParam("flag", "");
        record.addParam("n", "-5");
        // operator[] creates the name with an empty list. That is a third state beside a missing
        // name and a name with an empty value, such as "flag".
        record.paramMap["hollow"];  // a name created without a value
    }
    cgictl::CGI record;
};

TEST_F(RecordOperations, MissingNamesRaiseWithTheirTexts) {
    TraceCapture trace;
    EXPECT_EQ(missingMessage(record, "zzz"), "No CGI param zzz found");
    EXPECT_EQ(missingMessage(record, "hollow"), "CGI param hollow exists but array is empty");
    EXPECT_EQ(missingMessage(record, "A"), "No CGI param A found") << "lookup is case-sensitive";
    EXPECT_TRUE(trace.contains("No CGI param zzz found")) << trace.joined();
    EXPECT_THROW(record.param("zzz"), cgictl::Error::InvalidRequestError);
    EXPECT_THROW(record.getParam("hollow"), cgictl::Error::InvalidRequestError);
}

TEST_F(RecordOperations, ReadsTheFirstValue) {
    EXPECT_EQ(record.params("a"), (Values{"1", "2"}));
    EXPECT_EQ(record.param("a"), "1");
    EXPECT_EQ(record.getParam("a"), "1");
    EXPECT_EQ(record.paramOr("a", "d"), "1");
    EXPECT_EQ(record.getParamOr("zzz", "d"), "d");
    // A name without values counts as missing for the reads with a default, whereas param() and
    // params() raise for it.
    EXPECT_EQ(record.paramOr("hollow", "d"), "d");
    EXPECT_EQ(record.paramOr("flag", "d"), "") << "an empty value is present";
}

// One text with the result expected from each of the two conversions, so a single row can pass as
// a number and fail as a bool.
struct ConversionCase {
    std::string value;
    std::optional<std::int32_t> asInt;  // nullopt: conversion error
    std::optional<bool> asBool;
};

// GoogleTest finds this by argument-dependent lookup and names the case by its text; without it
// the bytes of the struct would be printed.
void PrintTo(const ConversionCase& c, std::ostream* os) { *os << testing::PrintToString(c.value); }

class Conversions : public testing::TestWithParam<ConversionCase> {};

TEST_P(Conversions, PresentValuesConvertOrRaise) {
    cgictl::CGI record;
    record.addParam("v", GetParam().value);
    if (GetParam().asInt) {
        // 77 occurs nowhere in the table, so a conversion that quietly fell back on the default
        // would be noticed.
        EXPECT_EQ(record.getIntParamOr("v", 77), *GetParam().asInt);
    } else {
        EXPECT_THROW(record.getIntParamOr("v", 77), boost::bad_lexical_cast) << GetParam().value;
    }
    if (GetParam().asBool) {
        EXPECT_EQ(record.getBoolParamOr("v", false), *GetParam().asBool);
    } else {
        EXPECT_THROW(record.getBoolParamOr("v", true), boost::bad_lexical_cast) << GetParam().value;
    }
}

// The whole text has to convert: a space before or after the digit fails, as does "0x10".
// 2147483647 is the largest 32-bit value and passes, while one more raises and does not wrap
// round. Of these texts only "1" and "0" convert to a bool; "true" and "-5" raise.
INSTANTIATE_TEST_SUITE_P(Table, Conversions,
                         testing::Values(ConversionCase{"1", 1, true}, ConversionCase{"0", 0, false},
                                         ConversionCase{"-5", -5, std::nullopt}, ConversionCase{"+7", 7, std::nullopt},
                                         ConversionCase{"true", std::nullopt, std::nullopt},
                                         ConversionCase{"", std::nullopt, std::nullopt},
                                         ConversionCase{"5 ", std::nullopt, std::nullopt},
                                         ConversionCase{" 1", std::nullopt, std::nullopt},
                                         ConversionCase{"0x10", std::nullopt, std::nullopt},
                                         ConversionCase{"2147483647", 2147483647, std::nullopt},
                                         ConversionCase{"2147483648", std::nullopt, std::nullopt},
                                         ConversionCase{"-2147483648", INT32_MIN, std::nullopt}));

// The default covers only names without a value. A value that is present but malformed raises, as
// the table above shows, and is not hidden by the default.
TEST_F(RecordOperations, MissingNamesGiveTheDefault) {
    EXPECT_EQ(record.getIntParamOr("zzz", 42), 42);
    EXPECT_EQ(record.getIntParamOr("hollow", -1), -1);
    EXPECT_TRUE(record.getBoolParamOr("zzz", true));
    EXPECT_FALSE(record.getBoolParamOr("zzz", false));
}

TEST_F(RecordOperations, SetReplacesAllValuesAddAppends) {
    record.addParam("a", "3");
    // All three values, "1", "2" and "3", give way to the single "x".
    record.setParam("a", "x");
    EXPECT_EQ(record.params("a"), Values{"x"});
    record.addParam("new", "v");
    EXPECT_EQ(record.params("new"), Values{"v"});
    record.setParam("hollow", "h");
    EXPECT_EQ(record.params("hollow"), Values{"h"});
    // Wide text is stored as UTF-8: U+041F becomes the two bytes D0 9F, and the euro sign U+20AC
    // the three bytes E2 82 AC.
    record.setWideParam("w", L"\u041F\u0440\u0438 \u20AC");
    EXPECT_EQ(record.params("w"), Values{"\xD0\x9F\xD1\x80\xD0\xB8 \xE2\x82\xAC"});
}

// One side is changed under "a" and the other under "flag", so values shared in either direction
// would show. The tooLarge mark is copied along with the values.
TEST_F(RecordOperations, CopiesAreIndependent) {
    record.tooLarge = true;
    cgictl::CGI copy = record;
    copy.setParam("a", "changed");
    record.addParam("flag", "more");
    EXPECT_EQ(record.params("a"), (Values{"1", "2"}));
    EXPECT_EQ(copy.params("flag"), Values{""});
    EXPECT_TRUE(copy.tooLarge);
}

// std::string compares its characters as unsigned, so the byte C3 (195) sorts after "z" (122).
// Compared as signed it would be -61 and come first.
TEST(RecordOrder, NamesAreOrderedAsUnsignedBytes) {
    cgictl::CGI record;
    record.addParam("\xC3\xA9", "1");
    record.addParam("z", "2");
    record.addParam("Z", "3");
    Values names;
    for (const auto& entry : record.paramMap) names.push_back(entry.first);
    EXPECT_EQ(names, (Values{"Z", "z", "\xC3\xA9"}));
}

// --- construction -------------------------------------------------------------------------

TEST(RecordConstruction, BodyValuesComeBeforeQueryValues) {
    FakeRequestSource request = postOf("a=1&a=2");
    request.set("QUERY_STRING", "a=3&b=4");
    cgictl::CGI record(request, kLimit);
    EXPECT_EQ(record.params("a"), (Values{"1", "2", "3"}));
    EXPECT_EQ(record.param("a"), "1");
    EXPECT_EQ(record.params("b"), Values{"4"});
    EXPECT_EQ(record.params("IS_EXECUTABLE"), Values{"1"});
    EXPECT_FALSE(record.tooLarge);
}

TEST(RecordConstruction, ClientIsExecutableComesFirst) {
    FakeRequestSource request;
    request.set("QUERY_STRING", "IS_EXECUTABLE=0");
    cgictl::CGI record(request, kLimit);
    // The server's "1" is appended and does not replace the client's value, so param() reads the
    // client's "0".
    EXPECT_EQ(record.params("IS_EXECUTABLE"), (Values{"0", "1"}));
    EXPECT_EQ(record.param("IS_EXECUTABLE"), "0");
}

TEST(RecordConstruction, HeadersReplaceClientValuesOnlyWhenTheyYieldOne) {
    // None of the headers is set here, so what the client sent in the query under these names is
    // kept.
    FakeRequestSource withoutHeaders;
    withoutHeaders.set("QUERY_STRING", "SID=X&unix=7&HTTP_USER_AGENT=me");
    cgictl::CGI kept(withoutHeaders, kLimit);
    EXPECT_EQ(kept.params("SID"), Values{"X"});
    EXPECT_EQ(kept.params("unix"), Values{"7"});
    EXPECT_EQ(kept.params("HTTP_USER_AGENT"), Values{"me"});

    FakeRequestSource withHeaders;
    // The query gives a value for four of the names that the headers below fill, so each check for
    // a single value also shows that the client's own is gone.
    withHeaders.set("QUERY_STRING", "SID=X&unix=7&HTTP_USER_AGENT=me&LEFT_BYTES_RANGE=9")
        .set("HTTP_COOKIE", "lang=en; SID=" + kSid)
        .set("UNIX", "yes")
        .set("HTTP_USER_AGENT", "Agent/1.0")
        .set("HTTP_AUTHORIZATION", "Basic dTpw")
        .set("HTTP_RANGE", "bytes=10-");
    cgictl::CGI replaced(withHeaders, kLimit);
    EXPECT_EQ(replaced.params("SID"), Values{kSid});
    // The variable was "yes": its presence yields "1", and its own text is not passed on.
    EXPECT_EQ(replaced.params("unix"), Values{"1"});
    EXPECT_EQ(replaced.params("HTTP_USER_AGENT"), Values{"Agent/1.0"});
    EXPECT_EQ(replaced.params("HTTP_AUTHORIZATION"), Values{"Basic dTpw"});
    EXPECT_EQ(replaced.params("LEFT_BYTES_RANGE"), Values{"10"});
    // An open range still sets its right end, as an empty value. A reader can thus tell "to the
    // end" from a request without a range, where the name is missing.
    EXPECT_EQ(replaced.params("RIGHT_BYTES_RANGE"), Values{""});
}

TEST(RecordConstruction, TooLargeBodyKeepsQueryAndHeaders) {
    // Eleven bytes against a limit of ten. The body is not read at all, as reads() shows, and the
    // record is still built from the rest: the action, IS_EXECUTABLE and the user agent make the
    // three names.
    FakeRequestSource request = postOf(std::string(11, 'x'));
    request.set("QUERY_STRING", "action=getHosts").set("HTTP_USER_AGENT", "Agent");
    cgictl::CGI record(request, 10);
    EXPECT_TRUE(record.tooLarge);
    EXPECT_EQ(request.reads(), 0);
    EXPECT_EQ(record.paramMap.size(), 3u);
    EXPECT_EQ(record.param("action"), "getHosts");
    EXPECT_EQ(record.param("IS_EXECUTABLE"), "1");
    EXPECT_EQ(record.param("HTTP_USER_AGENT"), "Agent");
}

// Only the body limit matters to these tests; the other overrides just complete the interface with
// fixed values.
class LimitOptions : public cgictl::IConnectionOptions {
public:
    explicit LimitOptions(std::int32_t limit) : limit_(limit) {}
    std::string getListen() const override { return "localhost:9000"; }
    std::int32_t getStdinMaxReadSize() const override { return limit_; }
    std::int32_t getListenQueueBacklog() const override { return 200; }
    std::int32_t getTotalChilds() const override { return 20; }
    std::int32_t getTransferStallTimeout() const override { return 60; }

private:
    std::int32_t limit_;
};

TEST(RecordConstruction, TakesTheBodyLimitFromTheOptions) {
    FakeRequestSource atLimit = postOf("a=1&b=2");
    // The body "a=1&b=2" has 7 bytes. A limit of 7 lets it through and a limit of 6 does not, so
    // the limit itself is still allowed.
    EXPECT_FALSE(cgictl::CGI(atLimit, LimitOptions(7)).tooLarge);
    FakeRequestSource pastLimit = postOf("a=1&b=2");
    EXPECT_TRUE(cgictl::CGI(pastLimit, LimitOptions(6)).tooLarge);
}

TEST(RecordConstruction, HeaderVariablesAreReadInOrder) {
    TraceCapture trace(cctrace::Level::Info);
    FakeRequestSource request;
    const cgictl::CGI record(request, kLimit);
    // The whole list is compared, so the order of the five variables is fixed by this test, and so
    // is the absence of any other text at this level.
    EXPECT_EQ(trace.texts(),
              (Values{"Didn't receive <HTTP_COOKIE> from client.", "Didn't receive <HTTP_AUTHORIZATION> from client.",
                      "Didn't receive <UNIX> from client.", "Didn't receive <HTTP_USER_AGENT> from client.",
                      "Didn't receive <HTTP_RANGE> from client."}));
    EXPECT_EQ(record.paramMap.size(), 1u) << "only IS_EXECUTABLE";
}

TEST(RecordConstruction, BodyAtTheLimitIsParsed) {
    FakeRequestSource request = postOf("a=123456");
    cgictl::CGI record(request, 8);
    EXPECT_FALSE(record.tooLarge);
    EXPECT_EQ(record.param("a"), "123456");
}

TEST(RecordConstruction, ContentTypeChoosesTheBodyParser) {
    // The value of the part looks like a form body itself. If the wrong parser were chosen, "a"
    // would appear as a name of its own, which the count below rules out.
    const std::string multipart = "--B\r\nContent-Disposition: form-data; name=\"f\"\r\n\r\na=1&b=2\r\n--B--\r\n";
    FakeRequestSource formData = postOf(multipart);
    formData.set("CONTENT_TYPE", "multipart/form-data; boundary=B");
    cgictl::CGI parts(formData, kLimit);
    EXPECT_EQ(parts.params("f"), Values{"a=1&b=2"});
    EXPECT_EQ(parts.paramMap.count("a"), 0u);

    // Media types are case-insensitive; the boundary is not.
    for (const char* type : {"Multipart/Form-Data; boundary=B", "MULTIPART/FORM-DATA; boundary=B"}) {
        FakeRequestSource capitals = postOf(multipart);
        capitals.set("CONTENT_TYPE", type);
        EXPECT_EQ(cgictl::CGI(capitals, kLimit).params("f"), Values{"a=1&b=2"}) << type;
    }
    // Differs from the boundary in the body by case alone; no part is then found and "f" stays
    // missing.
    FakeRequestSource otherBoundary = postOf(multipart);
    otherBoundary.set("CONTENT_TYPE", "multipart/form-data; boundary=b");
    EXPECT_EQ(cgictl::CGI(otherBoundary, kLimit).paramMap.count("f"), 0u);

    // The length is given because the text holds a null byte, at which a plain literal would end.
    // The value of "a" ends there too and is "1", without the rest of the body.
    FakeRequestSource noType = postOf(std::string("a=1\0b=2", 7));
    EXPECT_EQ(cgictl::CGI(noType, kLimit).params("a"), Values{"1"});
}

// There are two kinds of error here: "-20" is a number but not a valid length, while "ten" already
// fails in the conversion. Code that builds a record has to be ready for both.
TEST(RecordConstruction, MalformedContentLengthLeavesTheConstructor) {
    FakeRequestSource negative;
    negative.set("CONTENT_LENGTH", "-20");
    EXPECT_THROW(cgictl::CGI(negative, kLimit), cgictl::Error::InvalidRequestError);
    FakeRequestSource text;
    text.set("CONTENT_LENGTH", "ten");
    EXPECT_THROW(cgictl::CGI(text, kLimit), boost::bad_lexical_cast);
}

TEST(RecordConstruction, QueryTextAndCredentialsNeverReachTheTrace) {
    TraceCapture trace;
    FakeRequestSource request = postOf("action=userLogin&username=alice&newPassword=B0dyPa55");
    request.set("QUERY_STRING", "password=Qu3ryPa55&SID=" + kSid).set("HTTP_AUTHORIZATION", "Basic QXV0aFRva2Vu");
    cgictl::CGI record(request, kLimit);
    // Validation writes to the trace as well, so it runs inside the capture. The two positive
    // checks below show that both steps did trace; otherwise the absence of the secrets would
    // prove nothing.
    cgictl::ParametersValidator().validate(record);

    EXPECT_TRUE(trace.contains("CGI constructed.")) << trace.joined();
    EXPECT_TRUE(trace.contains("Validating <username>")) << trace.joined();
    // c_str() keeps all items of the list of one type, which the braces need for the list type to
    // be deduced.
    for (const std::string secret : {"Qu3ryPa55", "B0dyPa55", "QXV0aFRva2Vu", kSid.c_str()}) {
        EXPECT_FALSE(trace.contains(secret)) << secret << " in\n" << trace.joined();
    }
}

}  // namespace
