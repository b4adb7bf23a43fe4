/*
 * Checks a stream buffer that holds back an answer until its header block is complete and then
 * passes bytes on to the stream behind it. Text goes in through an ostream over the gate, and
 * passing() and held() show the gate's state. The target stream shows what got through; Sink takes
 * that place where flushes and broken writes matter.
 */
#include "pipeline/AnswerHeadGate.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

// Counts flushes; fails every write once `broken` is set.
class Sink : public std::stringbuf {
public:
    int flushes = 0;
    bool broken = false;

protected:
    int sync() override {
        ++flushes;
        return 0;
    }
    // Reporting fewer characters than offered is how a stream buffer signals failure, and the
    // ostream above it answers by setting badbit.
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        return broken ? 0 : std::stringbuf::xsputn(s, n);
    }
};

TEST(AnswerHeadGate, HoldsUntilTheHeadIsWholeThenPassesEverythingOn) {
    Sink sink;
    std::ostream out(&sink);
    cgictl::AnswerHeadGate gate(out);
    std::ostream written(&gate);
    written << "Content-Type: application/exe\r\n"
            << "Content-Disposition: attachment; filename=a.exe\r\n";
    EXPECT_FALSE(gate.passing());
    EXPECT_EQ(sink.str(), "");
    written << "\r\n"
            << "MZ";
    EXPECT_TRUE(gate.passing());
    EXPECT_EQ(sink.str(), "Content-Type: application/exe\r\nContent-Disposition: attachment; filename=a.exe\r\n\r\nMZ");
    written << std::string(3, 'x');
    written.flush();
    EXPECT_EQ(sink.str().substr(sink.str().size() - 5), "MZxxx");
    EXPECT_EQ(sink.flushes, 1);

    sink.broken = true;  // the browser went away
    written << "more";
    written.flush();
    EXPECT_FALSE(written);
}

TEST(AnswerHeadGate, AnAnswerWithoutAWholeHeadStaysHeld) {
    // One text has the blank line but no header before it, one a header without the blank line,
    // one neither; flushing must not push them out.
    for (const std::string& text :
         {std::string("{}\r\n\r\n"), std::string("Content-Type: text/plain\r\n"), std::string("no head at all")}) {
        std::ostringstream out;
        cgictl::AnswerHeadGate gate(out);
        std::ostream written(&gate);
        written << text;
        written.flush();
        EXPECT_FALSE(gate.passing()) << text;
        EXPECT_EQ(gate.held(), text);
        EXPECT_EQ(out.str(), "");
    }
}

}  // namespace
