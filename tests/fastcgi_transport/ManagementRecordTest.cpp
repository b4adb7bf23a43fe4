// The transport's own answers to management records, which never reach the FastCGI kit.

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "fastcgi_transport/ManagementRecord.h"
#include "fastcgi_transport/NameValuePairs.h"

namespace {

// Type 9 asks for variables and is answered with type 10; the other types tried below are answered
// with type 11.
constexpr std::uint8_t kGetValues = 9;

// Builds a GET_VALUES body: name length, value length, name, with each value empty. A name of 128
// bytes or more takes the four-byte length whose first byte has its high bit set, so 200 becomes
// 80 00 00 C8.
std::string names(std::initializer_list<std::string> list) {
    std::string content;
    for (const std::string& name : list) {
        const std::size_t n = name.size();
        content += n < 128 ? std::string(1, static_cast<char>(n))
                           : std::string{static_cast<char>(0x80), 0, static_cast<char>(n >> 8), static_cast<char>(n)};
        content += '\0';
        content += name;
    }
    return content;
}

struct Reply {
    std::uint8_t type = 0;
    std::string content;
};

Reply parse(const std::string& record) {
    EXPECT_GE(record.size(), 8u);
    EXPECT_EQ(record[0], 1);
    EXPECT_EQ(record[2], 0);  // request id 0
    EXPECT_EQ(record[3], 0);
    // Each byte goes through uint8_t first, because a signed char of 0x80 or more would
    // sign-extend and spoil the length.
    const std::size_t length = static_cast<std::uint8_t>(record[4]) << 8 | static_cast<std::uint8_t>(record[5]);
    // Holds only when no padding follows the content, so substr(8) is exactly the content.
    EXPECT_EQ(record.size(), 8 + length);
    return {static_cast<std::uint8_t>(record[1]), record.substr(8)};
}

// A multimap keeps repeated names, so a variable answered twice fails the comparison; a map would
// hide it.
std::multimap<std::string, std::string> pairsOf(const std::string& content) {
    std::multimap<std::string, std::string> pairs;
    EXPECT_TRUE(cgictl::readNameValuePairs(content, [&](std::string_view name, std::string_view value) {
        pairs.emplace(name, value);
        return true;
    }));
    return pairs;
}

// However often a variable is asked for, and whatever else is asked, the answer names each known one once.
TEST(ManagementRecordTest, GetValuesNamesEachKnownVariableOnce) {
    struct Case {
        std::string content;
        std::multimap<std::string, std::string> expected;
    };
    const std::string cap = "256";
    const Case cases[] = {
        {names({"FCGI_MAX_CONNS", "FCGI_MAX_CONNS", "FCGI_MAX_CONNS", "FCGI_MAX_CONNS"}), {{"FCGI_MAX_CONNS", cap}}},
        {names({"FCGI_MPXS_CONNS", "UNKNOWN", "FCGI_MAX_REQS", "FCGI_MAX_CONNS"}),
         {{"FCGI_MAX_CONNS", cap}, {"FCGI_MAX_REQS", cap}, {"FCGI_MPXS_CONNS", "0"}}},
        {names({"UNKNOWN", std::string(200, 'n')}), {}},
        {"", {}},
    };
    for (const Case& c : cases) {
        const std::optional<std::string> answer = cgictl::answerManagementRecord(kGetValues, c.content);
        // A request with no known names, or an empty one, must still get a record, with no pairs
        // in it; nullopt is for malformed content.
        ASSERT_TRUE(answer);
        const Reply reply = parse(*answer);
        EXPECT_EQ(reply.type, 10);
        EXPECT_EQ(pairsOf(reply.content), c.expected);
    }
}

TEST(ManagementRecordTest, MalformedGetValuesIsRefusedAndOtherTypesAreUnknown) {
    // The name claims 32 bytes but four follow. The literal is split because \x00 would otherwise
    // take in the F and C as hex digits, and the explicit size keeps the zero byte.
    EXPECT_FALSE(cgictl::answerManagementRecord(kGetValues, std::string("\x20\x00"
                                                                        "FCGI",
                                                                        6)));
    // The high bit announces a four-byte length, but only three bytes are there.
    EXPECT_FALSE(cgictl::answerManagementRecord(kGetValues, std::string("\x80\x00\x00", 3)));
    for (const std::uint8_t type : {1, 4, 5, 11, 200}) {
        const std::optional<std::string> answer = cgictl::answerManagementRecord(type, "anything");
        ASSERT_TRUE(answer);
        const Reply reply = parse(*answer);
        EXPECT_EQ(reply.type, 11);
        // The content is eight bytes: the type that was not understood, then seven zeros; nothing
        // of the request's content comes back.
        EXPECT_EQ(reply.content, std::string(1, static_cast<char>(type)) + std::string(7, '\0'));
    }
}

}  // namespace
