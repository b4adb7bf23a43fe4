/*
 * Fixes the exact bytes of the formatted JSON output: four blanks per level, a blank on both sides
 * of the colon, empty containers on two lines, and the escapes. The tests build RapidJSON trees,
 * adding members with wide names through Object, and render them with formattedText. That text is
 * compared with literals in the earlier tests. The stream tests then use it as the reference for
 * writeFormatted, so they rely on the layout being right already.
 */
#include "records/FormattedJsonWriter.h"

#include "frame/StringAppendBuffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

namespace {

using bvjson::Document;
using bvjson::Object;
using bvjson::Value;

std::string render(const Value& v) { return bvjson::formattedText(v); }

// The length is passed along, so the text does not depend on a terminating zero. The allocator
// makes the document hold a copy of its own.
std::string renderString(const std::wstring& s) {
    Document d;
    d.SetString(s.data(), static_cast<rapidjson::SizeType>(s.size()), d.GetAllocator());
    return render(d);
}

TEST(FormattedJsonWriter, EmptyContainersTakeTwoLines) {
    Document d(rapidjson::kObjectType);
    Object o(d, d.GetAllocator());
    o.append(L"o", Value(rapidjson::kObjectType));
    o.append(L"a", Value(rapidjson::kArrayType));
    EXPECT_EQ(render(d),
              "{\n"
              "    \"o\" : {\n"
              "    },\n"
              "    \"a\" : [\n"
              "    ]\n"
              "}");
    EXPECT_EQ(render(Value(rapidjson::kObjectType)), "{\n}");
    EXPECT_EQ(render(Value(rapidjson::kArrayType)), "[\n]");
}

TEST(FormattedJsonWriter, NestedContainersOpenOnTheMemberLine) {
    Document d(rapidjson::kObjectType);
    Object o(d, d.GetAllocator());
    Value arr(rapidjson::kArrayType);
    Value row(rapidjson::kObjectType);
    // Fields added through r land in row itself, so r is done with before row is handed on.
    Object r(row, d.GetAllocator());
    r.appendString(L"x", L"1");
    r.appendString(L"x", L"2");  // repeated names are both written
    // RapidJSON's PushBack moves the value: row is null afterwards, so its members must be in
    // place by now.
    arr.PushBack(row, d.GetAllocator());
    arr.PushBack(Value(rapidjson::kArrayType), d.GetAllocator());
    arr.PushBack(o.makeString(L"s"), d.GetAllocator());
    o.append(L"data", arr);
    EXPECT_EQ(render(d),
              "{\n"
              "    \"data\" : [\n"
              "        {\n"
              "            \"x\" : \"1\",\n"
              "            \"x\" : \"2\"\n"
              "        },\n"
              "        [\n"
              "        ],\n"
              "        \"s\"\n"
              "    ]\n"
              "}");
}

// Below the 32nd level lines keep the 32nd level's indentation: a deeply nested document costs no more than
// its size in blanks per line.
TEST(FormattedJsonWriter, IndentationStopsGrowingBelowTheThirtySecondLevel) {
    Document d;
    Value inner(rapidjson::kArrayType);
    inner.PushBack(Value(1), d.GetAllocator());
    // One array around the number plus these 39 make 40 levels, eight more than the indentation
    // follows.
    for (int k = 0; k < 39; ++k) {
        Value outer(rapidjson::kArrayType);
        outer.PushBack(inner, d.GetAllocator());
        // Assignment moves in RapidJSON: inner takes over the new array and outer is left null, so
        // nothing is copied per level.
        inner = outer;
    }
    std::istringstream lines(render(inner));
    std::vector<size_t> indents;
    for (std::string line; std::getline(lines, line);) indents.push_back(line.find_first_not_of(' '));
    ASSERT_EQ(indents.size(), 81u);  // 40 opening lines, the number, 40 closing lines
    // Lines k and 80 - k are the opening and closing bracket of the same level, and at k = 40 both
    // are the number's line. Level 5 has 20 blanks, level 32 has 128, and level 40 still has 128.
    for (size_t k = 0; k <= 40; ++k) {
        const size_t expected = 4 * std::min<size_t>(k, 32);
        EXPECT_EQ(indents[k], expected) << "line " << k;
        EXPECT_EQ(indents[80 - k], expected) << "line " << 80 - k;
    }
}

TEST(FormattedJsonWriter, ScalarsOtherThanStrings) {
    Document d(rapidjson::kObjectType);
    Object o(d, d.GetAllocator());
    o.append(L"i", Value(-42));
    // The largest 64-bit number would come out changed if it went through a signed integer or a
    // double.
    o.append(L"u", Value(uint64_t{18446744073709551615u}));
    o.append(L"t", Value(true));
    o.append(L"f", Value(false));
    o.append(L"n", Value());
    EXPECT_EQ(render(d),
              "{\n"
              "    \"i\" : -42,\n"
              "    \"u\" : 18446744073709551615,\n"
              "    \"t\" : true,\n"
              "    \"f\" : false,\n"
              "    \"n\" : null\n"
              "}");
}

// Hex digits in escapes are uppercase, and the slash is left alone. Controls are escaped from 0x7F
// up to 0x9F as well, while 0xA0 already goes out as UTF-8.
TEST(FormattedJsonWriter, StringEscapes) {
    struct Case {
        std::wstring in;
        std::string out;
    };
    // Characters above 0xFFFF become a surrogate pair. For 0x1F600, taking off 0x10000 leaves
    // 0xF600; its upper ten bits, 0x3D, give D83D and its lower ten, 0x200, give DE00. A lone
    // surrogate is escaped as it stands, and a value beyond 0x10FFFF turns into FFFD.
    const Case cases[] = {
        {L"", "\"\""},
        {L"a\"b\\c/d", "\"a\\\"b\\\\c/d\""},
        {L"\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""},
        {L"\x01\x1f\x7f", "\"\\u0001\\u001F\\u007F\""},
        {L"\x80\x9f\xa0", "\"\\u0080\\u009F\xc2\xa0\""},
        {L"caf\xe9", "\"caf\xc3\xa9\""},
        {L"\x20ac", "\"\xe2\x82\xac\""},
        {std::wstring(1, wchar_t(0xD800)), "\"\\uD800\""},
        {L"\xfffe\xffff", "\"\\uFFFE\\uFFFF\""},
        {L"\x1F600", "\"\\uD83D\\uDE00\""},
        {L"\x10FFFF", "\"\\uDBFF\\uDFFF\""},
        {std::wstring(1, wchar_t(0x110000)), "\"\\uFFFD\""},
    };
    for (const auto& c : cases) EXPECT_EQ(renderString(c.in), c.out) << c.out;
}

// Plain text goes over in blocks: a character to escape is found in any place of a block and after it.
TEST(FormattedJsonWriter, EscapesInEveryPlaceOfPlainText) {
    struct Case {
        wchar_t in;
        std::string out;
    };
    const Case cases[] = {{L'"', "\\\""},
                          {L'\\', "\\\\"},
                          {L'\n', "\\n"},
                          {L'\x1f', "\\u001F"},
                          {L' ' - 1, "\\u001F"},
                          {L'\x7f', "\\u007F"},
                          {L'\x80', "\\u0080"},
                          {L'\xe9', "\xc3\xa9"},
                          {L'\x20ac', "\xe2\x82\xac"},
                          {L'\x1F600', "\\uD83D\\uDE00"},
                          {wchar_t(-1), "\\uFFFD"}};
    for (const auto& c : cases) {
        // The character moves through all 18 places, with plain text filling the rest: at 3 it has
        // three x before it and fourteen after. This covers a find at either end as well as inside
        // a block.
        for (size_t at = 0; at < 18; ++at) {
            std::wstring in(18, L'x');
            in[at] = c.in;
            const std::string expected = "\"" + std::string(at, 'x') + c.out + std::string(17 - at, 'x') + "\"";
            EXPECT_EQ(renderString(in), expected) << c.out << " at " << at;
        }
    }
    // The tilde, 0x7E, is the last character before the escaped 0x7F, so a limit that is off by
    // one would show here.
    EXPECT_EQ(renderString(std::wstring(17, L'~')), "\"" + std::string(17, '~') + "\"");
}

TEST(FormattedJsonWriter, LongStringsSurviveChunking) {
    std::wstring in;
    std::string out = "\"";
    // Both strings must test the divisors in the same order: 11 gives the face, but 77 is
    // divisible by 7 as well and gives a line break.
    for (int i = 0; i < 3000; ++i) {
        in += (i % 7 == 0) ? L'\n' : (i % 11 == 0 ? wchar_t(0x1F600) : L'x');
        out += (i % 7 == 0) ? "\\n" : (i % 11 == 0 ? "\\uD83D\\uDE00" : "x");
    }
    out += "\"";
    EXPECT_EQ(renderString(in), out);
}

TEST(FormattedJsonWriter, StreamOutputMatchesTextAcrossPieces) {
    Document d(rapidjson::kObjectType);
    Object o(d, d.GetAllocator());
    Value rows(rapidjson::kArrayType);
    for (int i = 0; i < 5000; ++i) {
        Value row(rapidjson::kObjectType);
        Object(row, d.GetAllocator()).appendString(L"name", L"host-" + std::to_wstring(i) + L"-\xe9");
        rows.PushBack(row, d.GetAllocator());
    }
    o.append(L"data", rows);
    std::ostringstream out;
    bvjson::writeFormatted(d, out);
    const std::string text = render(d);
    // Makes sure the document is long enough to matter: a text that fits in a single piece would
    // not test the joins between pieces.
    EXPECT_GT(text.size(), 3u * 65536);
    EXPECT_EQ(out.str(), text);
}

// The session road's stream: the text goes straight into the string after what it holds, exactly
// as formattedText makes it, also when escapes and wide characters make it longer than the room
// reserved from the tree.
TEST(FormattedJsonWriter, StringStreamGetsTheSameTextAfterItsHead) {
    const std::wstring values[] = {L"plain-host-01", L"\"quoted\"\n\t\\", L"\x00c9quipe \x4e2d \U0001F600",
                                   L"\x01\x1f"};
    for (const std::wstring& value : values) {
        Document d(rapidjson::kObjectType);
        Object o(d, d.GetAllocator());
        Value rows(rapidjson::kArrayType);
        for (int i = 0; i < 2000; ++i) {
            Value row(rapidjson::kObjectType);
            Object fields(row, d.GetAllocator());
            fields.appendString(L"name", value);
            fields.appendString(L"id", std::to_wstring(i));
            rows.PushBack(row, d.GetAllocator());
        }
        o.append(L"data", rows);
        std::string text = "Set-Cookie: x\r\n";
        // The buffer appends to text and keeps what is there, so the headers written next and then
        // the body follow the first line in order.
        StringAppendBuffer buffer(text);
        std::ostream out(&buffer);
        out << "Content-Type: application/json\r\n\r\n";
        bvjson::writeFormatted(d, out);
        // The string is read while the stream still exists and without a flush in the test, so the
        // text has to be complete when writeFormatted returns.
        EXPECT_EQ(text, "Set-Cookie: x\r\nContent-Type: application/json\r\n\r\n" + render(d));
    }
}

TEST(FormattedJsonWriter, NamesAreEscapedLikeValues) {
    Document d(rapidjson::kObjectType);
    Object(d, d.GetAllocator()).appendString(L"a\nb", L"v");
    EXPECT_EQ(render(d), "{\n    \"a\\nb\" : \"v\"\n}");
}

}  // namespace
