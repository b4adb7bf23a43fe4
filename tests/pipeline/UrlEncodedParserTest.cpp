/*
 * Checks, from tables of inputs and expected results, how URL-encoded text becomes a map from each
 * name to its list of values, and how a single name or value is decoded. The first suite parses a
 * whole text into a fresh record and compares the complete map, so an extra parameter fails as
 * surely as a lost one. The second calls the decoder alone on a pointer range.
 */
#include <gtest/gtest.h>

#include <string>

#include "pipeline/CGI.h"
#include "pipeline/UrlEncodedParser.h"

namespace {

using Params = std::map<std::string, std::vector<std::string>>;
using namespace std::string_literals;

struct UrlEncodedCase {
    std::string text;
    Params expected;
};

// GoogleTest finds this by argument-dependent lookup and names a failing row by its escaped text;
// without it the struct would be shown as raw bytes.
void PrintTo(const UrlEncodedCase& c, std::ostream* os) { *os << testing::PrintToString(c.text); }

class UrlEncodedParse : public testing::TestWithParam<UrlEncodedCase> {};

TEST_P(UrlEncodedParse, GivesTheExpectedParameters) {
    cgictl::CGI record;
    cgictl::parseUrlEncoded(GetParam().text, record);
    EXPECT_EQ(record.paramMap, GetParam().expected) << "text: " << GetParam().text;
}

// Repeated names collect their values in order of appearance. The s suffix keeps a NUL inside the
// literal: the raw NUL in the seven-character "a=1\0b=2" ends the parse, so b is absent, while an
// encoded %00 is data and becomes a one-byte value.
INSTANTIATE_TEST_SUITE_P(Table, UrlEncodedParse,
                         testing::Values(UrlEncodedCase{"", {}}, UrlEncodedCase{"flag", {{"flag", {""}}}},
                                         UrlEncodedCase{"flag=", {{"flag", {""}}}},
                                         UrlEncodedCase{"a=1&a=2&b=3", {{"a", {"1", "2"}}, {"b", {"3"}}}},
                                         UrlEncodedCase{"x=1&y=%41%2b+z", {{"x", {"1"}}, {"y", {"A+ z"}}}},
                                         UrlEncodedCase{"&&a=1&", {{"a", {"1"}}}},
                                         // A raw "=" inside a value belongs to the value; the pairs after it are kept.
                                         UrlEncodedCase{"a=b=c&d=1", {{"a", {"b=c"}}, {"d", {"1"}}}},
                                         UrlEncodedCase{"a===", {{"a", {"=="}}}},
                                         // A segment without a name is dropped, not the rest of the text.
                                         UrlEncodedCase{"=v&a=1", {{"a", {"1"}}}},
                                         UrlEncodedCase{"a=1&=v&b=2", {{"a", {"1"}}, {"b", {"2"}}}},
                                         UrlEncodedCase{"a=%zz&b=%4", {{"a", {"%zz"}}, {"b", {"%4"}}}},
                                         UrlEncodedCase{"a=%00", {{"a", {"\0"s}}}},
                                         UrlEncodedCase{"a=1\0b=2"s, {{"a", {"1"}}}},
                                         // Split before decoding: encoded separators stay inside names and values.
                                         UrlEncodedCase{"%26=%3D&n+m=v", {{"&", {"="}}, {"n m", {"v"}}}},
                                         UrlEncodedCase{"caf%C3%A9=%e2%82%ac", {{"caf\xC3\xA9", {"\xE2\x82\xAC"}}}}));

struct DecodeCase {
    std::string encoded;
    std::string decoded;
};

void PrintTo(const DecodeCase& c, std::ostream* os) { *os << testing::PrintToString(c.encoded); }

class DecodeFormField : public testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeFormField, DecodesPercentAndPlus) {
    // Starts non-empty so that the rows show the decoder replacing the target's content, not
    // appending to it, even for empty input.
    std::string target = "left over";
    const std::string& encoded = GetParam().encoded;
    cgictl::decodeFormField(encoded.data(), encoded.data() + encoded.size(), target);
    EXPECT_EQ(target, GetParam().decoded) << "encoded: " << encoded;
}

// A percent sign without two hex digits after it stays as it is, and decoding resumes at the next
// character: in "%%41" the first % is kept and %41 becomes A, giving "%A". Output is not decoded
// again, so the plus from %2B does not turn into a space.
INSTANTIATE_TEST_SUITE_P(Table, DecodeFormField,
                         testing::Values(DecodeCase{"", ""}, DecodeCase{"+", " "}, DecodeCase{"%", "%"},
                                         DecodeCase{"%4", "%4"}, DecodeCase{"%41%4", "A%4"}, DecodeCase{"%4a%4A", "JJ"},
                                         DecodeCase{"100%", "100%"}, DecodeCase{"%%41", "%A"},
                                         DecodeCase{"%2B+%20", "+  "}, DecodeCase{"%ff%00", "\xff\0"s}));

}  // namespace
