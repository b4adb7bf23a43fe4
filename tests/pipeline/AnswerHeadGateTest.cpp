// The answer-head net in front of the output: held until a whole head, then passed on as written.
#include "pipeline/AnswerHeadGate.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

TEST(AnswerHeadGate, HeldUntilTheHeadIsWholeThenPassedOnAsWritten) {
    std::ostringstream out;
    cgictl::AnswerHeadGate gate(out);
    std::ostream written(&gate);
    written << "Content-Type:application/exe\r\n";
    written << "Content-Length:6\r";
    EXPECT_EQ(out.str(), "");
    EXPECT_FALSE(gate.passedOn());
    written << "\n\r\nab";
    EXPECT_TRUE(gate.passedOn());
    EXPECT_EQ(out.str(), "Content-Type:application/exe\r\nContent-Length:6\r\n\r\nab");
    // The body goes straight out, byte for byte.
    written.write("\0\r\n", 3);
    EXPECT_EQ(out.str().substr(out.str().size() - 5), std::string("ab\0\r\n", 5));
    written.put('z');
    EXPECT_EQ(out.str().back(), 'z');
    EXPECT_EQ(gate.takeHeld(), "");
}

TEST(AnswerHeadGate, TextThatIsNoHeadIsOnlyHeld) {
    const std::vector<std::string> cases = {
        "42\r\n\r\n",                            // a line without a name
        "\r\nContent-Type: text/plain\r\n\r\n",  // an empty head
        ": value\r\n\r\n",                       // a line without a name before its colon
        "Content-Type: text/plain\r\n",          // never ended
    };
    for (const std::string& text : cases) {
        std::ostringstream out;
        cgictl::AnswerHeadGate gate(out);
        std::ostream written(&gate);
        written << text << "more\r\n\r\n";
        written.flush();
        EXPECT_FALSE(gate.passedOn()) << text;
        EXPECT_EQ(out.str(), "") << text;
        EXPECT_EQ(gate.takeHeld(), text + "more\r\n\r\n") << text;
        EXPECT_EQ(cgictl::hasWholeHead(text), false) << text;
    }
    EXPECT_TRUE(cgictl::hasWholeHead("Status: 206 Partial Content\nContent-Range: bytes 0-9/10\n\n"));
}

TEST(AnswerHeadGate, AFailingOutputFailsTheWriter) {
    std::ostringstream out;
    out.setstate(std::ios::badbit);
    cgictl::AnswerHeadGate gate(out);
    std::ostream written(&gate);
    written << "Content-Type: text/plain\r\n\r\nbody";
    EXPECT_FALSE(written.good());
}

}  // namespace
