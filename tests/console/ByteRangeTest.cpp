// Which part of an enrollment file a download answers, and the head lines that say so.
#include "console/ByteRange.h"

#include <gtest/gtest.h>

namespace {

using Kind = ByteRange::Kind;

TEST(ByteRange, RangesOfAFileOf5000Bytes) {
    struct Case {
        const char* left;
        const char* right;
        Kind kind;
        int64_t first;
        int64_t length;
    } cases[] = {
        {"-", "-", Kind::Whole, 0, 5000},              // no range header
        {"0", "99", Kind::Partial, 0, 100},            // bytes=0-99
        {"100", "", Kind::Partial, 100, 4900},         // bytes=100-
        {"4999", "4999", Kind::Partial, 4999, 1},      // the last byte
        {"4000", "90000", Kind::Partial, 4000, 1000},  // the end past the file reads as its last byte
        {"", "500", Kind::Partial, 4500, 500},         // bytes=-500: the last 500
        {"", "9000", Kind::Partial, 0, 5000},
        {"5000", "", Kind::Unsatisfiable, 0, 0},  // starts at the end
        {"5000000", "", Kind::Unsatisfiable, 0, 0},
        {"99999999999999999999999", "", Kind::Unsatisfiable, 0, 0},
        {"", "0", Kind::Unsatisfiable, 0, 0},
        {"abc", "", Kind::Whole, 0, 5000},  // cannot be read: the whole file
        {"10", "abc", Kind::Whole, 0, 5000},
        {"99", "10", Kind::Whole, 0, 5000},  // the end before the start
        {"-5", "10", Kind::Whole, 0, 5000},
        {" 5", "10", Kind::Whole, 0, 5000},
        {"", "", Kind::Whole, 0, 5000},
    };
    for (const auto& c : cases) {
        const ByteRange range = resolveByteRange(c.left, c.right, 5000);
        EXPECT_EQ(range.kind, c.kind) << c.left << "-" << c.right;
        EXPECT_EQ(range.first, c.first) << c.left << "-" << c.right;
        EXPECT_EQ(range.length, c.length) << c.left << "-" << c.right;
    }
}

TEST(ByteRange, AnEmptyFileHasNoRange) {
    EXPECT_EQ(resolveByteRange("0", "", 0).kind, Kind::Unsatisfiable);
    EXPECT_EQ(resolveByteRange("", "10", 0).kind, Kind::Unsatisfiable);
    const ByteRange whole = resolveByteRange("-", "-", 0);
    EXPECT_EQ(whole.kind, Kind::Whole);
    EXPECT_EQ(whole.length, 0);
}

TEST(ByteRange, HeadLines) {
    EXPECT_EQ(byteRangeHead(resolveByteRange("100", "", 5000), 5000),
              "Status: 206 Partial Content\r\nContent-Range: bytes 100-4999/5000\r\n");
    EXPECT_EQ(byteRangeHead(resolveByteRange("5000000", "", 5000), 5000),
              "Status: 416 Range Not Satisfiable\r\nContent-Range: bytes */5000\r\n");
    EXPECT_EQ(byteRangeHead(resolveByteRange("-", "-", 5000), 5000), "");
}

}  // namespace
