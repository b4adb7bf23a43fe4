/*
 * Turns the two texts of a byte range into a first byte and a length that fit the file, then into
 * the matching head lines.
 */
#include "console/ByteRange.h"

#include <algorithm>
#include <cctype>
#include <limits>

namespace {

constexpr int64_t kNoNumber = -1;

// Decimal digits only; a value beyond int64 reads as int64's largest. kNoNumber otherwise.
int64_t digitsValue(const std::string& text) {
    if (text.empty()) return kNoNumber;
    int64_t value = 0;
    for (unsigned char c : text) {
        if (!std::isdigit(c)) return kNoNumber;
        const int digit = c - '0';
        // Tests before multiplying, so nothing overflows: after 922337203685477580 a digit 7 still
        // fits, while 8 gives the largest value.
        if (value > (std::numeric_limits<int64_t>::max() - digit) / 10) return std::numeric_limits<int64_t>::max();
        value = value * 10 + digit;
    }
    return value;
}

ByteRange whole(int64_t size) { return {ByteRange::Kind::Whole, 0, size}; }
ByteRange unsatisfiable() { return {ByteRange::Kind::Unsatisfiable, 0, 0}; }

}  // namespace

ByteRange resolveByteRange(const std::string& left, const std::string& right, int64_t size) {
    if (left == "-") return whole(size);
    const int64_t first = digitsValue(left);
    const int64_t last = digitsValue(right);
    if (left.empty()) {
        if (last == kNoNumber) return whole(size);
        if (last == 0 || size == 0) return unsatisfiable();
        // For 1000 bytes, "-300" gives first 700 and length 300; "-5000" is cut to all 1000.
        const int64_t length = std::min(last, size);
        return {ByteRange::Kind::Partial, size - length, length};
    }
    // Readability is judged before the size, so "900-100" on a 500-byte file is the whole file,
    // not unsatisfiable.
    if (first == kNoNumber || (!right.empty() && (last == kNoNumber || last < first))) return whole(size);
    if (first >= size) return unsatisfiable();
    // For 50 bytes, "10-99" ends at 49 and gives length 40. Since first lies inside the file, the
    // length is at least 1.
    const int64_t end = right.empty() ? size - 1 : std::min(last, size - 1);
    return {ByteRange::Kind::Partial, first, end - first + 1};
}

std::string byteRangeHead(const ByteRange& range, int64_t size) {
    switch (range.kind) {
        case ByteRange::Kind::Partial:
            return "Status: 206 Partial Content\r\nContent-Range: bytes " + std::to_string(range.first) + "-" +
                   std::to_string(range.first + range.length - 1) + "/" + std::to_string(size) + "\r\n";
        case ByteRange::Kind::Unsatisfiable:
            return "Status: 416 Range Not Satisfiable\r\nContent-Range: bytes */" + std::to_string(size) + "\r\n";
        case ByteRange::Kind::Whole:
            break;
    }
    return "";
}
