#include "fastcgi_transport/HeadOnlyStreambuf.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

// What reaches the connection of an answer to a HEAD, written whole or a byte at a time: the head up to its first
// empty line; the writer is told that all of it was written.
TEST(HeadOnlyStreambuf, PassesTheHeadAndDropsWhatFollows) {
    const std::string file(100000, 'f');
    const struct {
        std::string answer;
        std::string passed;
    } cases[] = {
        {"Content-Type: application/json\r\n\r\n{}", "Content-Type: application/json\r\n\r\n"},
        {"Status: 206\r\nContent-Length: 100000\r\n\r\n" + file, "Status: 206\r\nContent-Length: 100000\r\n\r\n"},
        {"Content-Type: text/plain\n\nbody\r\n\r\nmore", "Content-Type: text/plain\n\n"},
        {"A: 1\r\n\r\r\n\r\nbody", "A: 1\r\n\r\r\n\r\n"},
        {"\r\nbody", "\r\n"},
        {"A: 1\r\nno end", "A: 1\r\nno end"},
    };
    for (const auto& c : cases) {
        for (const bool byteByByte : {false, true}) {
            std::ostringstream connection;
            cgictl::HeadOnlyStreambuf headOnly(connection);
            std::ostream out(&headOnly);
            if (byteByByte) {
                for (const char byte : c.answer) out.put(byte);
            } else {
                out << c.answer;
            }
            out.flush();
            EXPECT_TRUE(out.good());
            EXPECT_EQ(connection.str(), c.passed) << c.answer.substr(0, 40) << (byteByByte ? ", byte by byte" : "");
        }
    }
}

TEST(HeadOnlyStreambuf, AFailedConnectionFailsTheWriter) {
    std::ostringstream connection;
    connection.setstate(std::ios::badbit);
    cgictl::HeadOnlyStreambuf headOnly(connection);
    std::ostream out(&headOnly);
    out << "Content-Type: text/plain\r\n\r\nbody";
    EXPECT_FALSE(out.good());
}

}  // namespace
