/*
 * Checks parseJson and the typed accessors over a rapidjson tree: order and types of what is read,
 * exact numbers, refused texts and bounded nesting. Most tests parse a short text and inspect the
 * tree or the error. For strings, a second reading by rapidjson's own validating reader serves as
 * the reference, and both readings are reduced to one text so that values and error messages
 * compare alike. Narrow and wide input are held to the same results.
 */
#include "convert/JsonValue.h"

#include <gtest/gtest.h>
#include <rapidjson/error/en.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace bvclient {
namespace {

JsonDocument parsed(const std::string& text) {
    JsonDocument document;
    parseJson(text, document);
    return document;
}

// A repeated name is neither merged nor overwritten: the object keeps three members, and lookup by
// name finds the first "b", with value 1. The later one is reachable by iteration.
TEST(JsonValueTest, ObjectsKeepDocumentOrderAndRepeatedNames) {
    JsonDocument document = parsed(R"({"b":1,"a":2,"b":3})");
    const JsonValue& object = checkedObject(document);
    ASSERT_EQ(object.MemberCount(), 3u);
    auto it = object.MemberBegin();
    EXPECT_EQ(std::string(it->name.GetString()), "b");
    EXPECT_EQ(getJsonInt(it->value), 1);
    ++it;
    EXPECT_EQ(std::string(it->name.GetString()), "a");
    ++it;
    EXPECT_EQ(getJsonInt(it->value), 3);
    EXPECT_EQ(getJsonInt(*findJsonMember(object, "b")), 1);
    EXPECT_EQ(findJsonMember(object, "c"), nullptr);
}

// The spelling decides between Int and Real, not the value: 1e3 is whole but Real because of its
// exponent. 12345678901234 exceeds 32 bits and is still Int.
TEST(JsonValueTest, TypesCarryTheNumbersOfTheErrorTexts) {
    JsonDocument document = parsed(R"([{},[],"s",true,1,1.5,null,12345678901234,1e3])");
    const JsonType expected[] = {JsonType::Object, JsonType::Array, JsonType::String, JsonType::Bool, JsonType::Int,
                                 JsonType::Real,   JsonType::Null,  JsonType::Int,    JsonType::Real};
    for (rapidjson::SizeType i = 0; i < document.Size(); ++i) EXPECT_EQ(jsonTypeOf(document[i]), expected[i]) << i;
}

TEST(JsonValueTest, MisusedTypeRaisesTheLibraryError) {
    JsonDocument document = parsed(R"(["s",{},1.5,7])");
    // Turns the outcome into text, so an access that wrongly succeeds shows up as "no error" in
    // the comparison.
    auto message = [](auto&& access) -> std::string {
        try {
            access();
        } catch (const std::runtime_error& e) {
            return e.what();
        }
        return "no error";
    };
    // The first number is the type found and the second the type wanted: 2 is String, 4 Int, 0
    // Object, 1 Array and 5 Real.
    EXPECT_EQ(message([&] { getJsonInt(document[0]); }), "value type is 2 not 4");
    EXPECT_EQ(message([&] { checkedArray(document[1]); }), "value type is 0 not 1");
    EXPECT_EQ(message([&] { getJsonString(document[2]); }), "value type is 5 not 2");
    EXPECT_EQ(message([&] { checkedObject(document); }), "value type is 1 not 0");
    // The one mismatch allowed here: an integer may be read as a real.
    EXPECT_EQ(getJsonReal(document[3]), 7.0);
}

TEST(JsonValueTest, NumbersKeepFullPrecision) {
    JsonDocument document = parsed(R"([0.1, 3.141592653589793, 9007199254740993, 4294967301, -1])");
    EXPECT_EQ(document[0].GetDouble(), 0.1);
    EXPECT_EQ(document[1].GetDouble(), 3.141592653589793);
    // This is 2^53 + 1, which a double cannot hold; a detour through double would give
    // 9007199254740992.
    EXPECT_EQ(getJsonInt64(document[2]), 9007199254740993);
    // 4294967301 is 2^32 + 5, so 5 remains.
    EXPECT_EQ(getJsonInt(document[3]), 5);  // the low 32 bits
    EXPECT_EQ(getJsonInt64(document[4]), -1);
}

// Each number the nearest of its kind, the library's full-precision conversion notwithstanding: it turned
// "184467440737095516158" into -2e264 (found by the JSON fuzzer).
TEST(JsonValueTest, NumbersAreTheNearestOfTheirKind) {
    // 18446744073709551616 is 2^64, one past the largest unsigned 64-bit integer, and so becomes a
    // real. 2.2250738585072011e-308 lies just below the smallest normal double and must survive as
    // a subnormal. 1e-400 underflows quietly to zero, whereas overflow is an error, as the last
    // loop shows.
    struct Case {
        const char* text;
        double real;
    } reals[] = {
        {"184467440737095516158", 1.8446744073709552e20},
        {"0.184467440737095516158e21", 1.8446744073709552e20},
        {"-1844674407370955161599", -1.8446744073709552e21},
        {"18446744073709551616", 18446744073709551616.0},
        {"2.2250738585072011e-308", 2.2250738585072011e-308},
        {"1e-400", 0.0},
        {"-0.0", -0.0},
        {"1.7976931348623157e308", 1.7976931348623157e308},
    };
    for (const auto& c : reals) {
        const JsonDocument document = parsed(c.text);
        EXPECT_EQ(jsonTypeOf(document), JsonType::Real) << c.text;
        EXPECT_EQ(document.GetDouble(), c.real) << c.text;
        // -0.0 equals 0.0 in the comparison above, so the sign needs its own check.
        EXPECT_EQ(std::signbit(document.GetDouble()), std::signbit(c.real)) << c.text;
    }
    // The integers sit on the limits of their kinds: 4294967295 fits 32 bits unsigned but not
    // signed. Unlike -0.0, the text -0 is the integer 0.
    const JsonDocument integers = parsed("[18446744073709551615, -9223372036854775808, -2147483648, 4294967295, -0]");
    EXPECT_EQ(integers[0].GetUint64(), 18446744073709551615u);
    EXPECT_EQ(integers[1].GetInt64(), INT64_MIN);
    EXPECT_TRUE(integers[2].IsInt());
    EXPECT_EQ(integers[2].GetInt(), INT32_MIN);
    EXPECT_TRUE(integers[3].IsUint() && !integers[3].IsInt());
    EXPECT_TRUE(integers[4].IsInt() && integers[4].GetInt() == 0);

    // The last text is -1.7976931348623159e308, just far enough past the largest double not to
    // round back to it.
    for (const char* tooBig : {"1e309", "[1.8e308]", "-17976931348623159e292"}) {
        JsonDocument document;
        try {
            parseJson(std::string(tooBig), document);
            ADD_FAILURE() << tooBig;
        } catch (const JsonParseError& e) {
            EXPECT_NE(std::string(e.what()).find("Number too big"), std::string::npos) << e.what();
        }
    }
}

TEST(JsonValueTest, WideAndNarrowTextGiveTheSameTree) {
    // The same letter comes once as two UTF-8 bytes and once as an escape. The escaped pair d83d
    // de00 joins into U+1F600, the four bytes f0 9f 98 80 at the end of the expected text.
    JsonDocument narrow = parsed("{\"k\":\"\xc3\xa9\\u00e9\\ud83d\\ude00\"}");
    JsonDocument wide;
    parseJson(std::wstring(L"{\"k\":\"\u00e9\\u00e9\\ud83d\\ude00\"}"), wide);
    const std::string expected = "\xc3\xa9\xc3\xa9\xf0\x9f\x98\x80";
    EXPECT_EQ(getJsonString(narrow["k"]), expected);
    EXPECT_EQ(getJsonString(wide["k"]), expected);
}

TEST(JsonValueTest, TextThatIsNotOneJsonValueRaisesParseError) {
    // Besides broken structure, the list has a raw line break inside a string, which JSON requires
    // to be escaped, and the byte ff, which occurs nowhere in UTF-8.
    const std::string bad[] = {"", "   ", "{", "{\"a\":}", "[1,]", "{} {}", "nul", "\"a\nb\"", "\"\xff\""};
    for (const auto& text : bad) {
        JsonDocument document;
        EXPECT_THROW(parseJson(text, document), JsonParseError) << text;
    }
    // A NUL character ended the text for the reader, which then ignored the rest (found by the JSON fuzzer).
    using namespace std::string_literals;
    // The s suffix keeps the NULs in the strings; a plain literal passed as a char pointer would
    // end at the first one. Even a single NUL after a complete value, as in "{}\0", makes the text
    // invalid.
    for (const std::string& text : {"629\0junk"s, "{}\0"s, "\0[]"s, "[1\0]"s, "\"a\0b\""s}) {
        JsonDocument document;
        EXPECT_THROW(parseJson(text, document), JsonParseError) << testing::PrintToString(text);
        EXPECT_THROW(parseJson(std::wstring(text.begin(), text.end()), document), JsonParseError)
            << testing::PrintToString(text);
    }
    JsonDocument document;
    try {
        parseJson(std::string("{\"a\":}"), document);
        FAIL();
    } catch (const JsonParseError& e) {
        // Offsets count from 0: in {"a":} the closing brace, where a value was due, is at 5.
        EXPECT_EQ(std::string(e.what()), "JSON text does not parse: Invalid value. (offset 5)");
    }
}

// What the library's own validating reader makes of `text`, in the terms of parseJson: the compact text of the
// value, or the error text. The copy ends in several NULs: on a cut character the library reads past the first.
std::string libraryReading(const std::string& text) {
    const std::string padded = text + std::string(4, '\0');
    rapidjson::StringStream stream(padded.c_str());
    JsonDocument document;
    document.ParseStream<rapidjson::kParseValidateEncodingFlag>(stream);
    // The library takes a NUL for the end of the input and reports success. If it stopped before
    // the real end, the rest is reported as a second root: for "{}" followed by one NUL, Tell() is
    // 2 but the size is 3.
    if (!document.HasParseError() && stream.Tell() != text.size())
        return "JSON text does not parse: " +
               std::string(rapidjson::GetParseError_En(rapidjson::kParseErrorDocumentRootNotSingular)) + " (offset " +
               std::to_string(stream.Tell()) + ")";
    if (document.HasParseError())
        return "JSON text does not parse: " + std::string(rapidjson::GetParseError_En(document.GetParseError())) +
               " (offset " + std::to_string(document.GetErrorOffset()) + ")";
    return writeJson(document);
}

// Gives the compact text or the error text, in the form libraryReading uses, so one comparison
// covers the value, the message and its offset.
std::string ourReading(const std::string& text) {
    JsonDocument document;
    try {
        parseJson(text, document);
    } catch (const JsonParseError& e) {
        return e.what();
    }
    return writeJson(document);
}

// Plain characters inside strings are taken in runs, eight bytes at a time: whatever stops a run (an escape, a
// quote, a control character, a byte of a longer character, valid or not, the end of the text) must give what
// the library's reader gives, at every place in and around the eight bytes.
TEST(JsonValueTest, Utf8TextReadsAsTheLibraryReadsIt) {
    const std::vector<std::string> stops = {"",
                                            "\\\"",
                                            "\\\\",
                                            "\\/",
                                            "\\b",
                                            "\\n",
                                            "\\u0041",
                                            "\\u00e9",
                                            "\\ud83d\\ude00",
                                            "\\ud83d",
                                            "\\ud83dx",
                                            "\\x",
                                            "\\",
                                            "\"",
                                            std::string(1, '\0'),
                                            "\x01",
                                            "\x1f",
                                            " ",
                                            "\x7f",
                                            "\xc3\xa9",
                                            "\xe2\x82\xac",
                                            "\xf0\x9f\x98\x80",
                                            "\xf4\x8f\xbf\xbf",
                                            "\xc0\x80",
                                            "\xc1\xbf",
                                            "\xe0\x80\x80",
                                            "\xed\xa0\x80",
                                            "\xf4\x90\x80\x80",
                                            "\xf5\x80\x80\x80",
                                            "\x80",
                                            "\xbf",
                                            "\xc3",
                                            "\xe2\x82",
                                            "\xf0\x9f\x98",
                                            "\xff",
                                            "\xfe"};
    int compared = 0;
    for (const std::string& stop : stops) {
        // From 0 to 17 plain characters come first, which puts the stop at each position of two
        // eight-byte blocks and just beyond them.
        for (size_t before = 0; before <= 17; ++before) {
            const std::string inside = std::string(before, 'a') + stop;
            // The five shapes put the string in an array with more after it, as a member name, as
            // the whole document, without its closing quote, and before stray text.
            for (const std::string& text : {"[\"" + inside + "bcdefghijk\",\"tail\"]", "{\"" + inside + "\":1}",
                                            "\"" + inside + "\"", "\"" + inside, "[\"" + inside + "\"] x"}) {
                EXPECT_EQ(ourReading(text), libraryReading(text)) << testing::PrintToString(text);
                ++compared;
            }
        }
    }
    for (const std::string& text : {std::string(), std::string("\"\""), std::string("{\"\":\"\"}"),
                                    std::string("[\"" + std::string(1000, 'x') + "\"]")}) {
        EXPECT_EQ(ourReading(text), libraryReading(text)) << testing::PrintToString(text);
        ++compared;
    }
    // 36 stops, 18 lengths and 5 shapes make 3240 comparisons, plus the 4 above. The bound catches
    // a loop that has silently shrunk.
    EXPECT_GT(compared, 3000);
}

TEST(JsonValueTest, NestingIsBounded) {
    // Exactly kMaxJsonDepth brackets are accepted and one more pair is refused. The million open
    // brackets must end in the same error rather than exhaust the stack.
    std::string deepest(kMaxJsonDepth, '[');
    deepest += std::string(kMaxJsonDepth, ']');
    JsonDocument document;
    EXPECT_NO_THROW(parseJson(deepest, document));
    std::string tooDeep = "[" + deepest + "]";
    EXPECT_THROW(parseJson(tooDeep, document), JsonParseError);
    std::string hostile(1000000, '[');
    EXPECT_THROW(parseJson(hostile, document), JsonParseError);
}

// Both readers, UTF-8 and wide, end a text at the same depth whatever nests, and brackets inside strings
// are no levels; a long flat text reads whole.
TEST(JsonValueTest, NestingIsBoundedForEveryKindOfContainer) {
    const auto repeat = [](const std::string& piece, int times) {
        std::string text;
        for (int i = 0; i < times; ++i) text += piece;
        return text;
    };
    const int cap = kMaxJsonDepth;
    // The innermost {} is a level too, so cap - 1 wrappers reach the bound and cap wrappers pass
    // it by one. Each alternating piece adds two levels, and cap / 2 + 1 of them exceed the bound
    // for an odd cap as well as an even one. The flat object opens and closes containers 20000
    // times, so a count that failed to go down again on closing would refuse it.
    const struct {
        const char* what;
        std::string text;
        bool parses;
    } cases[] = {
        {"objects at the bound", repeat("{\"a\":", cap - 1) + "{}" + repeat("}", cap - 1), true},
        {"objects past the bound", repeat("{\"a\":", cap) + "{}" + repeat("}", cap), false},
        {"arrays and objects alternating past the bound",
         repeat("[{\"a\":", cap / 2 + 1) + "0" + repeat("}]", cap / 2 + 1), false},
        {"brackets in strings are no levels", "[" + repeat("\"[{\",", 100000) + "0]", true},
        {"unclosed, far past the bound", repeat("{\"a\":[", 20000), false},
        {"a long flat object", "{" + repeat("\"k\":[1,{}],", 20000) + "\"k\":0}", true},
    };
    for (const auto& c : cases) {
        JsonDocument utf8;
        JsonDocument wide;
        if (c.parses) {
            EXPECT_NO_THROW(parseJson(c.text, utf8)) << c.what;
            // Widening character by character is enough because these texts are pure ASCII.
            EXPECT_NO_THROW(parseJson(std::wstring(c.text.begin(), c.text.end()), wide)) << c.what;
        } else {
            EXPECT_THROW(parseJson(c.text, utf8), JsonParseError) << c.what;
            EXPECT_THROW(parseJson(std::wstring(c.text.begin(), c.text.end()), wide), JsonParseError) << c.what;
        }
    }
}

TEST(JsonValueTest, WriteGivesCompactUtf8) {
    // The blanks disappear, and the escaped letter is written as its two UTF-8 bytes, not as an
    // escape.
    JsonDocument document = parsed(R"({"a": [1, "\u00e9", null]})");
    EXPECT_EQ(writeJson(document), "{\"a\":[1,\"\xc3\xa9\",null]}");
}

}  // namespace
}  // namespace bvclient
