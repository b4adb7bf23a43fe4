/*
 * Checks the text and byte helpers against literal inputs and expected results: UTF-8, URL, Base64
 * and hex conversion, the hex dump, MD5, splitting, errno texts, string resources and SAFEARRAY
 * copies. Most tests loop over a local table, often streaming the input into the message so that a
 * failing row can be found. Where a helper logs, a TraceCapture is alive during the call and its
 * records are read afterwards.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "frame/Encoding.h"
#include "frame/ResourceStrings.h"
#include "frame/SafeArrayBytes.h"
#include "frame/StringUtil.h"
#include "frame/TextConversion.h"
#include "platform/com/Variant.h"
#include "tests/support/TraceCapture.h"

namespace {

TEST(TextConversion, Utf8ToWide) {
    // How many U+FFFD come out depends on where the input goes wrong. E2 82 is a valid beginning,
    // so both bytes share one, while C0 AF, ED A0 80 and F4 90 80 80 go wrong by their second byte
    // at the latest and give one for each byte. Among the valid sequences, D0 96 is 0x10 << 6 |
    // 0x16, that is U+0416.
    const struct {
        std::string utf8;
        std::wstring wide;
    } cases[] = {
        {"", L""},
        {"\xc3\xa4", L"\u00e4"},
        {"a\xd0\x96\xe2\x82\xac\xf0\x9f\x98\x80", L"a\u0416\u20ac\U0001F600"},
        {std::string("ab\0cd", 5), L"ab"},  // ends at the first zero
        {"\xff", L"\ufffd"},
        {"a\xc3", L"a\ufffd"},                              // truncated sequence
        {"\xe2\x82z", L"\ufffdz"},                          // bad continuation: one U+FFFD for the prefix
        {"\xc0\xaf", L"\ufffd\ufffd"},                      // overlong
        {"\xed\xa0\x80", L"\ufffd\ufffd\ufffd"},            // encoded surrogate
        {"\xf4\x90\x80\x80", L"\ufffd\ufffd\ufffd\ufffd"},  // above U+10FFFF
    };
    for (const auto& c : cases) {
        EXPECT_EQ(toWide(c.utf8), c.wide) << c.utf8;
    }
}

TEST(TextConversion, WideToUtf8) {
    // 0xD800 is a lone surrogate and 0x110000 lies just above the last code point, so both become
    // EF BF BD, the UTF-8 form of U+FFFD. The last case needs a wchar_t wider than 16 bits, since
    // a narrower one would cut 0x110000 down to 0.
    const struct {
        std::wstring wide;
        std::string utf8;
    } cases[] = {
        {L"", ""},
        {L"\u00e4\U0001F600", "\xc3\xa4\xf0\x9f\x98\x80"},
        {std::wstring(L"ab\0cd", 5), "ab"},
        {std::wstring(1, static_cast<wchar_t>(0xD800)), "\xef\xbf\xbd"},
        {std::wstring(1, static_cast<wchar_t>(0x110000)), "\xef\xbf\xbd"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(toUtf8(c.wide), c.utf8);
        // The old content shows that convertWideToUtf8 replaces its output and does not append to
        // it, even when the result is empty.
        std::string out = "old";
        convertWideToUtf8(c.wide, out);
        EXPECT_EQ(out, c.utf8);
    }
}

TEST(UrlDecode, Table) {
    // A percent sign counts only with two hex digits behind it; otherwise it is kept and reading
    // goes on with the next character. So "%%41" keeps the first sign and decodes "%41" to "A". A
    // plus sign is not a blank here.
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"a%20b", "a b"}, {"a+b", "a+b"},   {"100%", "100%"}, {"%4", "%4"}, {"%41%4", "A%4"},
        {"%4a%4A", "JJ"}, {"%zz%", "%zz%"}, {"%%41", "%A"},   {"", ""},     {"%C3%A4", "\xc3\xa4"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(urlDecode(c.in), std::string(c.out)) << c.in;
    }
    // A decoded zero byte must not end the result. The expected string needs its explicit length,
    // as the plain literal would be taken as empty.
    EXPECT_EQ(urlDecode("%00x"), std::string("\0x", 2));
}

TEST(Base64, EncodeAndDecode) {
    // The bytes 00 FF FE split into the six-bit values 0, 15, 63 and 62, so this row reaches both
    // "/" and "+" as well as a leading zero byte.
    const struct {
        std::string bytes;
        std::string text;
    } cases[] = {
        {"", ""},        {"f", "Zg=="},          {"fo", "Zm8="},
        {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"}, {std::string("\0\xff\xfe", 3), "AP/+"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(base64Encode(reinterpret_cast<const unsigned char*>(c.bytes.data()), c.bytes.size()), c.text);
        EXPECT_EQ(base64Decode(c.text), c.bytes) << c.text;
    }
    // Bad input raises no error: the decoder returns what it had before the stop. Two left-over
    // characters still hold one whole byte, so "Ym" (24 and 38) gives "b" and drops the last four
    // bits, while one character has only six bits.
    const struct {
        const char* text;
        std::string bytes;
    } stops[] = {
        {"Zm9v\nYmFy", "foo"},                      // a line break ends the decoding
        {"Zm9v YmFy", "foo"},  {"Zm8=Zm9v", "fo"},  // the first "=" ends it
        {"Zm9vY", "foo"},                           // one left-over character gives nothing
        {"Zm9vYm", "foob"},    {"*Zm9v", ""},
    };
    for (const auto& c : stops) {
        EXPECT_EQ(base64Decode(c.text), c.bytes) << c.text;
    }
}

// The strings are wrapped explicitly to pick the narrow or the wide overload. A bare "0x" counts
// as no digits and gives an empty result, not an error.
TEST(HexToBytes, ReadsPairsAfterAnOptionalPrefix) {
    EXPECT_EQ(hexToBytes(std::string("0x0aFF")), (std::vector<uint8_t>{10, 255}));
    EXPECT_EQ(hexToBytes(std::string("00ff7F")), (std::vector<uint8_t>{0, 255, 127}));
    EXPECT_EQ(hexToBytes(std::wstring(L"0A")), (std::vector<uint8_t>{10}));
    EXPECT_TRUE(hexToBytes(std::string("")).empty());
    EXPECT_TRUE(hexToBytes(std::string("0x")).empty());
}

TEST(HexToBytes, ErrorsAreLoggedAndRaised) {
    // The length is checked before the digits, so "0xzz1" is reported as odd although "zz" is no
    // number. The second kind of message quotes the rest of the input from the pair that failed:
    // "0a0X1b" gives "0X1b". Only a lower-case "0x" is taken as a prefix, so the pair "0X" fails
    // like any other bad pair.
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {"abc",
         "Can't convert hex string to byte sequence: string abc must contain even number of characters to be "
         "converted to byte sequence"},
        {"0xzz1",
         "Can't convert hex string to byte sequence: string 0xzz1 must contain even number of characters "
         "to be converted to byte sequence"},
        {"zz", "Can't convert hex string to byte sequence: cannot read value from zz from an input string."},
        {"0a0X1b", "Can't convert hex string to byte sequence: cannot read value from 0X1b from an input string."},
        {"0X0a", "Can't convert hex string to byte sequence: cannot read value from 0X0a from an input string."},
    };
    for (const auto& c : cases) {
        // A new capture for each case ties the single record checked below to this one call.
        quillon_test::TraceCapture trace(cctrace::Level::Debug);
        try {
            hexToBytes(std::string(c.text));
            ADD_FAILURE() << "no error for " << c.text;
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), c.message);
        }
        ASSERT_EQ(trace.records().size(), 1u);
        EXPECT_EQ(trace.texts().front(), c.message);  // the message alone, no source prefix
        EXPECT_EQ(trace.records().front().level(), static_cast<int>(cctrace::Level::Error));
    }
    // The variant that does not throw reports failure by its result and empties the vector, so the
    // 1 from before must be gone.
    std::vector<uint8_t> out{1};
    EXPECT_FALSE(tryHexToBytes("zz", out));
    EXPECT_TRUE(out.empty());
}

TEST(HexDump, RowLayout) {
    // Twenty bytes fill one row of 16 and leave 4 for the second. The blank also ends the \x80
    // escape, which would otherwise take in hex digits that follow it.
    std::string bytes = "ABCDEFGH\x01\x02\x7f\x80 xyz0123";
    ASSERT_EQ(bytes.size(), 20u);
    quillon_test::TraceCapture trace(cctrace::Level::Debug);
    hexDump(bytes.size(), reinterpret_cast<const unsigned char*>(bytes.data()));
    const auto texts = trace.texts();
    ASSERT_EQ(texts.size(), 2u);
    // Cuts off the source position in front of the message, so that the expected rows do not
    // depend on a line number.
    const auto message = [](const std::string& text) { return text.substr(text.find("] ") + 2); };
    EXPECT_EQ(message(texts[0]), "Hex Dump: {0000  41 42 43 44 45 46 47 48:01 02 7f 80 20 78 79 7a  ABCDEFGH.... xyz}");
    // Each byte takes three characters in the hex column, 48 for a full row. Four bytes use 12, so
    // 36 blanks keep the text column in its place.
    EXPECT_EQ(message(texts[1]), "Hex Dump: {0010  30 31 32 33 " + std::string(36, ' ') + " 0123}");

    trace.clear();
    hexDump(0, nullptr);
    EXPECT_TRUE(trace.records().empty());
}

TEST(Md5, KnownDigests) {
    // The 80 digits do not fit into one 64-byte block and so make the digest go on to a second
    // one. The two zero bytes show that the length, not a terminator, ends the input.
    const struct {
        std::string text;
        const char* digest;
    } cases[] = {
        {"", "D41D8CD98F00B204E9800998ECF8427E"},
        {"a", "0CC175B9C0F1B6A831C399E269772661"},
        {"abc", "900150983CD24FB0D6963F7D28E17F72"},
        {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57EDF4A22BE3C955AC49DA2E2107B67A"},
        {std::string("\0\0", 2), "C4103F122D27677C9DB144CAE1394A66"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(md5HexOfString(c.text), c.digest) << c.text;
    }
    std::string out = "previous";
    md5Hex(reinterpret_cast<const unsigned char*>("abc"), 3, out);
    EXPECT_EQ(out, "900150983CD24FB0D6963F7D28E17F72");
}

TEST(SplitString, DropsEmptyTokens) {
    using Tokens = std::vector<std::string>;
    EXPECT_EQ(splitString(",a,,b,", ","), (Tokens{"a", "b"}));
    // Each character of the second argument is a separator on its own, not the whole string " ;".
    EXPECT_EQ(splitString("a b;c", " ;"), (Tokens{"a", "b", "c"}));
    EXPECT_EQ(splitString("abc", ","), (Tokens{"abc"}));
    EXPECT_EQ(splitString("", ","), Tokens{});
    EXPECT_EQ(splitString(",,,", ","), Tokens{});
}

TEST(LastErrorText, ReadsErrno) {
    // errno is set right before each call because any library call in between could change it.
    // Zero has a text of its own.
    errno = 0;
    EXPECT_EQ(lastErrorText(), "No error message has been recorded");
    errno = ENOENT;
    EXPECT_EQ(lastErrorText(), "No such file or directory");
}

TEST(ResourceStrings, CompiledInTable) {
    EXPECT_EQ(getResourceString(101), L"Send report for Corvane Brivane Web Console");
    EXPECT_EQ(getResourceString(102), L"Report for Corvane Brivane Web Console");
    EXPECT_EQ(getResourceString(103), L"Deployment task for Corvane Brivane Web Console");
    EXPECT_EQ(getResourceString(104), L"Export to PDF for Corvane Brivane Web Console");
    // 100 and 105 are the direct neighbours of the table's range, and an unknown id raises an
    // error that names it.
    for (unsigned id : {0u, 100u, 105u}) {
        try {
            getResourceString(id);
            ADD_FAILURE() << id;
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(error.what(), "no string resource with ID=" + std::to_string(id));
        }
    }
}

}  // namespace

namespace {

// Owns a SAFEARRAY for the test's life.
struct ArrayHolder {
    SAFEARRAY* array;
    // Runs as well when a failed ASSERT_ leaves the test early.
    ~ArrayHolder() { SafeArrayDestroy(array); }
};

TEST(SafeArrayBytes, CopiesFromTheLowerBound) {
    // The array starts at index 1, so its elements are 1 to 3, and the copy must still begin at
    // position 0 of the vector.
    ArrayHolder bytes{SafeArrayCreateVector(VT_UI1, 1, 3)};
    for (LONG index = 1; index <= 3; ++index) {
        const uint8_t value = static_cast<uint8_t>(index * 10);
        ASSERT_EQ(SafeArrayPutElement(bytes.array, &index, &value), S_OK);
    }
    EXPECT_EQ(safeArrayCount(bytes.array), 3);
    std::vector<uint8_t> out;
    EXPECT_EQ(safeArrayToBytes(bytes.array, out), S_OK);
    EXPECT_EQ(out, (std::vector<uint8_t>{10, 20, 30}));

    // None of the three calls that copy nothing may touch the vector, so one vector holding 7 goes
    // through all of them: null and empty arrays give S_FALSE, four-byte elements give a type
    // error.
    std::vector<uint8_t> untouched{7};
    EXPECT_EQ(safeArrayToBytes(nullptr, untouched), S_FALSE);
    ArrayHolder empty{SafeArrayCreateVector(VT_UI1, 0, 0)};
    EXPECT_EQ(safeArrayCount(empty.array), 0);
    EXPECT_EQ(safeArrayToBytes(empty.array, untouched), S_FALSE);
    ArrayHolder words{SafeArrayCreateVector(VT_I4, 0, 2)};
    EXPECT_EQ(safeArrayToBytes(words.array, untouched), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(untouched, std::vector<uint8_t>{7});
    EXPECT_EQ(safeArrayCount(nullptr), 0);
}

}  // namespace
