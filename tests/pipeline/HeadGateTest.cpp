// The answer-head net: nothing before a whole head, everything after it at once.

#include "tests/support/HeldSend.h"

#include "pipeline/HeadGate.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

TEST(HeadGate, HoldsUntilAWholeHeadThenPassesStraightThrough) {
    std::ostringstream out;
    cgictl::HeadGateBuffer gate(out);
    std::ostream written(&gate);
    written << "Content-Type: application/pdf\r\nContent-Disposition: attachment; filename=r.pdf\r";
    written.flush();
    EXPECT_EQ(out.str(), "");
    EXPECT_FALSE(gate.passing());
    written << "\n\r";
    written << "\n%PDF-";
    EXPECT_TRUE(gate.passing());
    EXPECT_EQ(out.str(),
              "Content-Type: application/pdf\r\nContent-Disposition: attachment; filename=r.pdf\r\n\r\n%PDF-");
    written << std::string(100000, 'x');
    const std::string head = "Content-Type: application/pdf\r\nContent-Disposition: attachment; filename=r.pdf\r\n\r\n";
    EXPECT_EQ(out.str(), head + "%PDF-" + std::string(100000, 'x'));
    EXPECT_TRUE(gate.held().empty());
}

TEST(HeadGate, MalformedOrUnendedHeadsAreHeldForEver) {
    const char* cases[] = {"42\r\n\r\nbody", "\r\nbody",
                           "\nbody",         "Content-Type: text/plain\r\nno end",
                           ": x\n\nbody",    "Set-Cookie: SID=00\r\nnot a line\r\n\r\nbody"};
    for (const char* text : cases) {
        std::ostringstream out;
        cgictl::HeadGateBuffer gate(out);
        std::ostream written(&gate);
        // Byte by byte, so that the end of the head is found across writes.
        for (const char* c = text; *c; ++c) written.put(*c);
        written << std::string(10, 'y');
        written.flush();
        EXPECT_FALSE(gate.passing()) << text;
        EXPECT_EQ(out.str(), "") << text;
        EXPECT_EQ(gate.held(), std::string(text) + std::string(10, 'y')) << text;
    }
}

TEST(HeadGate, AFailingOutputFailsTheWriter) {
    std::ostringstream out;
    cgictl::HeadGateBuffer gate(out);
    std::ostream written(&gate);
    written << "Content-Type: text/xml\n\n<a/>";
    ASSERT_TRUE(gate.passing());
    out.setstate(std::ios::badbit);
    written << "more";
    EXPECT_FALSE(written.good());
}

// A transfer behind the gate waits for its bytes at the connection once the head has gone out; before that nothing
// was sent, and there is nothing to wait for.
TEST(HeadGate, AWaitForTheBytesReachesTheConnectionOnceTheHeadHasGone) {
    for (const bool sent : {true, false}) {
        quillon_test::HeldSend connection;
        connection.end(sent);
        std::ostream out(&connection);
        cgictl::HeadGateBuffer gate(out);
        std::ostream written(&gate);
        written << "Content-Type: application/exe\r\n";
        EXPECT_TRUE(cgictl::waitUntilSent(written));
        EXPECT_FALSE(connection.waiting());
        written << "\r\nbytes";
        EXPECT_EQ(cgictl::waitUntilSent(written), sent);
        EXPECT_TRUE(connection.waiting());
    }
}

}  // namespace
