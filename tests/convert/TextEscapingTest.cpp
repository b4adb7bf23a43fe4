/*
 * Checks the functions that append wide text as UTF-8 to JSON values, JSON names and XML. Tables
 * state the exact output of each form, and two further tests compare it with something
 * independent: rapidjson, which must accept and decode the result, and a plain
 * character-by-character version of the rule. The quotation mark is the main difference between
 * the JSON forms, since a value writes it as an XML-style reference that unescapeQuotes turns back
 * when text is read.
 */
#include "convert/TextEscaping.h"

#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "cctool/Utf8.h"

namespace bvclient {
namespace {

// The appenders add to what the string already holds, so this helper and its two siblings start
// from an empty one to get the bare result.
std::string jsonText(const std::wstring& text) {
    std::string out;
    appendJsonText(out, text);
    return out;
}

std::string jsonName(const std::wstring& text) {
    std::string out;
    appendJsonName(out, text);
    return out;
}

std::string xmlText(const std::wstring& text) {
    std::string out;
    appendXmlText(out, text);
    return out;
}

// The input is a std::wstring so that a case can contain a NUL, which needs the constructor with
// an explicit length.
struct EscapeCase {
    std::wstring input;
    std::string text;  // JSON text value
    std::string name;  // JSON item name
    std::string xml;
};

// A quotation mark becomes &quot; in a JSON value and in XML, but a backslash escape in a JSON
// name. Both JSON forms double the backslash, and XML leaves it alone. XML 1.0 cannot carry most
// control characters, U+FFFE or U+FFFF, so these turn into U+FFFD there, while JSON escapes the
// controls and passes the other two through.
TEST(TextEscapingTest, EachFormEscapesWhatItsReaderNeeds) {
    // Some literals are split in two because a hex escape takes in every hex digit that follows:
    // an unsplit \xbd before b would be read as one longer escape.
    const EscapeCase cases[] = {
        {L"plain", "plain", "plain", "plain"},
        {L"", "", "", ""},
        {L"say \"hi\"", "say &quot;hi&quot;", "say \\\"hi\\\"", "say &quot;hi&quot;"},
        {L"C:\\dir", "C:\\\\dir", "C:\\\\dir", "C:\\dir"},
        {L"a\nb\tc\rd", "a\\nb\\tc\\rd", "a\\nb\\tc\\rd", "a\nb\tc\rd"},
        {std::wstring(L"\x01\b\f", 3), "\\u0001\\b\\f", "\\u0001\\b\\f", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
        {std::wstring(L"a\0b", 3), "a\\u0000b", "a\\u0000b",
         "a\xef\xbf\xbd"
         "b"},
        {L"\x1f\x7f\uFFFE\uFFFF\uFFFD", "\\u001f\x7f\xef\xbf\xbe\xef\xbf\xbf\xef\xbf\xbd",
         "\\u001f\x7f\xef\xbf\xbe\xef\xbf\xbf\xef\xbf\xbd", "\xef\xbf\xbd\x7f\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
        {L"a & b < c > d", "a & b < c > d", "a & b < c > d", "a &amp; b &lt; c &gt; d"},
        {L"\u00e9\u4e2d\U0001F600", "\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80", "\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80",
         "\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(jsonText(c.input), c.text);
        EXPECT_EQ(jsonName(c.input), c.name);
        EXPECT_EQ(xmlText(c.input), c.xml);
    }
}

TEST(TextEscapingTest, TextOfABstrEndsAtItsFirstNul) {
    const std::wstring run(40, L'x');  // longer than a block of the narrowing
    const EscapeCase cases[] = {
        {std::wstring(L"ab\0cd", 5), "ab", "ab", "ab"},
        {std::wstring(L"\0cd", 3), "", "", ""},
        {run + std::wstring(L"\"\0\"tail", 7), std::string(40, 'x') + "&quot;", std::string(40, 'x') + "\\\"",
         std::string(40, 'x') + "&quot;"},
        {L"no nul", "no nul", "no nul", "no nul"},
    };
    for (const auto& c : cases) {
        std::string json;
        appendJsonText(json, c.input, TextEnd::FirstNul);
        EXPECT_EQ(json, c.text);
        std::string name;
        appendJsonName(name, c.input, TextEnd::FirstNul);
        EXPECT_EQ(name, c.name);
        std::string xml;
        appendXmlText(xml, c.input, TextEnd::FirstNul);
        EXPECT_EQ(xml, c.xml);
    }
}

// 0xD800 is a surrogate and 0x110000 lies just past the last code point. The second value needs a
// 32-bit wchar_t.
TEST(TextEscapingTest, CodePointsUtf8CannotCarryBecomeReplacementCharacter) {
    std::wstring text;
    text += static_cast<wchar_t>(0xD800);
    text += static_cast<wchar_t>(0x110000);
    EXPECT_EQ(jsonText(text), "\xef\xbf\xbd\xef\xbf\xbd");
}

TEST(TextEscapingTest, EscapedTextIsValidJsonWhateverTheInput) {
    std::wstring all;
    // The loop starts at 0, so the text begins with a NUL and covers the control characters, ASCII
    // and Latin-1.
    for (wchar_t c = 0; c < 0x100; ++c) all += c;
    std::string document = "[\"" + jsonText(all) + "\",\"" + jsonName(all) + "\"]";
    rapidjson::Document parsed;
    parsed.Parse(document.c_str(), document.size());
    ASSERT_FALSE(parsed.HasParseError()) << document;
    // The name form carries the text exactly; the value form only differs by its quotes.
    std::string utf8;
    for (wchar_t c : all) cctool::appendUtf8(utf8, static_cast<char32_t>(c));
    // The decoded name starts with a NUL, so its length must be passed along; read as a C string
    // it would be empty.
    EXPECT_EQ(std::string(parsed[1].GetString(), parsed[1].GetStringLength()), utf8);
}

// Character by character, as the forms define it; the appenders work in blocks and must agree.
std::string referenceJsonText(const std::wstring& text) {
    std::string out;
    for (wchar_t c : text) {
        if (c == L'"') {
            out += "&quot;";
        } else if (c == L'\\') {
            out += "\\\\";
        } else if (c == L'\n') {
            out += "\\n";
        } else if (c >= 0 && c < 0x20) {
            // The longest result is a backslash, u, four digits and the closing NUL, seven
            // characters in all. The line feed is handled above; the other controls with short
            // escapes, such as the tab, are not in the test alphabet.
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
            out += escape;
        } else {
            cctool::appendUtf8(out, static_cast<char32_t>(c));
        }
    }
    return out;
}

// The lengths lie on and beside multiples of 8 and 1024, so a special character can fall on either
// side of a block edge.
TEST(TextEscapingTest, LongTextsAcrossBlockBoundariesMatchTheCharacterRule) {
    // Characters next to the edges of the plain range, and ones whose low byte looks plain.
    const wchar_t alphabet[] = {L'a',    L'Z', L' ', L'"', L'\\', L'\n', 0x01, 0xE9, 0x4E2D,
                                0x1F600, L'&', L'<', 0x7F, 0x80,  0x141, 0x1F, 0x20, 0x10041};
    constexpr unsigned kSpecials = sizeof alphabet / sizeof alphabet[0];
    // A fixed seed gives the same texts on each run, so a failure can be repeated.
    uint32_t seed = 12345;
    // Dense and sparse special characters: short runs, and long plain runs meeting the occasional one.
    for (unsigned spread : {3u, 60u}) {
        for (size_t length : {7u, 8u, 9u, 15u, 16u, 17u, 23u, 24u, 25u, 33u, 1023u, 1024u, 1025u, 5000u}) {
            std::wstring text;
            for (size_t i = 0; i < length; ++i) {
                seed = seed * 1103515245u + 12345u;
                // With 18 special characters, a spread of 3 draws from 54 picks and makes one in
                // three special, while 60 draws from 1080 and makes one in sixty. The upper half
                // of the seed is used because the low bits of such a generator repeat quickly.
                const unsigned pick = (seed >> 16) % (spread * kSpecials);
                text += pick < kSpecials ? alphabet[pick] : static_cast<wchar_t>(L'a' + pick % 26);
            }
            // The prefix shows that existing content is kept when the appender grows the string.
            const std::string prefix = "prefix:";
            std::string out = prefix;
            appendJsonText(out, text);
            EXPECT_EQ(out, prefix + referenceJsonText(text)) << length << " 1/" << spread;
        }
    }
}

// Only the complete reference is replaced. &quot without its semicolon stays, and so does
// &amp;quot;, because no ampersand stands directly before quot; there.
TEST(TextEscapingTest, UnescapeQuotesUndoesTheQuoteReference) {
    const std::pair<std::wstring, std::wstring> cases[] = {
        {L"a&quot;b&quot;", L"a\"b\""}, {L"&quot;&quot;", L"\"\""}, {L"&quot", L"&quot"},
        {L"&amp;quot;", L"&amp;quot;"}, {L"none", L"none"},
    };
    for (const auto& [input, expected] : cases) {
        std::wstring text = input;
        unescapeQuotes(text);
        EXPECT_EQ(text, expected);
    }
    EXPECT_EQ(escapeQuotes("a\"b"), "a&quot;b");
}

}  // namespace
}  // namespace bvclient
