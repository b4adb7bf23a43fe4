/*
 * Pins the conversion of wide text to UTF-8, as a function call and as output on a narrow stream.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "cctool/Conversion.h"

namespace {

TEST(ConvToChar, GivesUtf8AndReplacesWhatUtf8CannotCarry) {
    struct Case {
        std::wstring wide;
        std::string narrow;
    };
    // A lone surrogate (0xD800) and a value above the last code point (0x110000) each become the
    // replacement character, EF BF BD, and the text after it is kept. 0x1F600 in one element needs
    // a wchar_t of 32 bits.
    const Case cases[] = {
        {L"", ""},
        {L"plain", "plain"},
        {L"caf\u00e9", "caf\xc3\xa9"},
        {L"\u20ac", "\xe2\x82\xac"},
        {std::wstring(1, static_cast<wchar_t>(0x1F600)), "\xf0\x9f\x98\x80"},
        {std::wstring(1, static_cast<wchar_t>(0xD800)) + L"x", "\xef\xbf\xbdx"},
        {std::wstring(1, static_cast<wchar_t>(0x110000)), "\xef\xbf\xbd"},
        {std::wstring(L"ab\0cd", 5), "ab"},  // the text ends at its first zero character
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cctool::conv_to_char(c.wide), c.narrow);
        EXPECT_EQ(cctool::conv_to_char(c.wide.c_str()), c.narrow);
    }
    EXPECT_EQ(cctool::conv_to_char(static_cast<const wchar_t*>(nullptr)), "");
}

// A null pointer adds nothing and leaves the stream usable: the "!" after it still arrives.
TEST(ConvToChar, WideTextOnANarrowStream) {
    std::ostringstream out;
    const wchar_t* none = nullptr;
    out << std::wstring(L"h\u00e9") << none << L"!";
    EXPECT_EQ(out.str(), "h\xc3\xa9!");
}

}  // namespace
