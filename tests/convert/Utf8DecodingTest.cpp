// The one UTF-8 decoder and every conversion built on it: each malformed sequence becomes U+FFFD, the
// same way on every road from narrow text to wide text.

#include <gtest/gtest.h>

#include <string>

#include "cctool/Utf8.h"
#include "convert/Utf8Text.h"
#include "frame/TextConversion.h"
#include "platform/com/Bstr.h"

namespace {

// The label is shown when a case fails, and the wide text is what each conversion must produce
// from the bytes.
struct Case {
    const char* what;
    std::string utf8;
    std::wstring wide;
};

// Must stay above kCases: objects at namespace scope in one file are initialised in the order of
// their definition, and the table copies this string while it is built.
const std::wstring kBad(1, L'\uFFFD');

// A cut-off sequence that began correctly counts once, so E2 82 gives one replacement. Where the
// second byte is already impossible, each byte counts by itself: ED A0 80 would be a surrogate and
// gives three, and F4 90 80 80 gives four.
const Case kCases[] = {
    {"well-formed, one to four bytes", "A\xC2\xA2\xE2\x82\xAC\xF0\x9F\x98\x80", L"A\u00A2\u20AC\U0001F600"},
    {"the replacement character itself", "\xEF\xBF\xBD", kBad},
    {"the highest code point", "\xF4\x8F\xBF\xBF", L"\U0010FFFF"},
    {"overlong quotation mark",
     "a\xC0\xA2"
     "b",
     L"a" + kBad + kBad + L"b"},
    {"overlong less-than sign", "\xE0\x80\xBC", kBad + kBad + kBad},
    {"overlong four-byte form", "\xF0\x8F\xBF\xBF", kBad + kBad + kBad + kBad},
    {"surrogate", "\xED\xA0\x80", kBad + kBad + kBad},
    {"above U+10FFFF", "\xF4\x90\x80\x80", kBad + kBad + kBad + kBad},
    {"lead byte beyond F4", "\xF5\x80\x80\x80", kBad + kBad + kBad + kBad},
    {"stray continuation byte", "\x80x", kBad + L"x"},
    {"truncated three-byte sequence at the end", "\xE2\x82", kBad},
    {"truncated three-byte sequence before ASCII",
     "\xE2\x82"
     "A",
     kBad + L"A"},
    {"truncated four-byte sequence", "\xF0\x9F\x98", kBad},
    {"lead byte followed by a lead byte", "\xC3\xC3\xA9", kBad + L"\u00E9"},
};

TEST(Utf8Decoding, EveryRoadTurnsEachMalformedSequenceIntoOneReplacementCharacter) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.wide, cctool::wideFromUtf8(c.utf8));
        EXPECT_EQ(c.wide, toWide(c.utf8));
        EXPECT_EQ(c.wide, qcom::fromUtf8(c.utf8));
        // The _variant_t owns the BSTR and keeps it alive for the comparison below.
        const _variant_t bstr = bvclient::bstrFromUtf8(c.utf8);
        EXPECT_EQ(c.wide, qcom::bstrText(bstr.bstrVal));
        // A U+FFFD in the expected text means malformed input, except where the input encodes that
        // character itself. That one case must count as well formed.
        EXPECT_EQ(c.wide.find(L'\uFFFD') == std::wstring::npos || c.utf8 == "\xEF\xBF\xBD",
                  cctool::isWellFormedUtf8(c.utf8));
    }
}

// The first three bytes begin a four-byte sequence that the letter A cuts off. They are consumed
// as one unit of size 3, so decoding resumes at offset 3 and the A is not swallowed.
TEST(Utf8Decoding, ASequenceTakesItsLongestWellFormedBeginning) {
    const std::string text =
        "\xF0\x9F\x98"
        "A";
    const cctool::Utf8Sequence first = cctool::decodeUtf8(text, 0);
    EXPECT_EQ(U'\uFFFD', first.code);
    EXPECT_EQ(3u, first.size);
    EXPECT_FALSE(first.wellFormed);
    const cctool::Utf8Sequence second = cctool::decodeUtf8(text, 3);
    EXPECT_EQ(U'A', second.code);
    EXPECT_TRUE(second.wellFormed);
}

}  // namespace
