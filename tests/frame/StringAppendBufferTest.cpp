/*
 * Checks that a stream over StringAppendBuffer appends to the caller's string, and that
 * appendTarget finds that string, or null for other streams.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "frame/StringAppendBuffer.h"

namespace {

TEST(StringAppendBuffer, EveryWayOfWritingLandsAfterTheTextInOrder) {
    std::string text = "head\r\n";
    StringAppendBuffer buffer(text);
    std::ostream out(&buffer);
    out << "a" << 12 << ' ';
    out.put('b');
    out.write("cd\0e", 4);
    out << std::string(100000, 'x');
    ASSERT_EQ(appendTarget(out), &text);
    appendTarget(out)->append("!");
    out << "?" << std::flush;
    EXPECT_TRUE(out.good());
    // The explicit 15 keeps the embedded null: 6 for the head, 5 for "a12 b", 4 from write().
    EXPECT_EQ(text, std::string("head\r\na12 bcd\0e", 15) + std::string(100000, 'x') + "!?");
}

TEST(StringAppendBuffer, OtherStreamsHaveNoTarget) {
    std::ostringstream out;
    EXPECT_EQ(appendTarget(out), nullptr);
    std::ostream detached(nullptr);
    EXPECT_EQ(appendTarget(detached), nullptr);
}

}  // namespace
