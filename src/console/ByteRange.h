#pragma once
// The part of a file a download answers, from the two halves of the request's byte range
// ("LEFT_BYTES_RANGE" and "RIGHT_BYTES_RANGE", "-" when the request has none).

#include <cstdint>
#include <string>

struct ByteRange {
    enum class Kind {
        Whole,          // no range, or one that cannot be read: the whole file, status 200
        Partial,        // "Status: 206 Partial Content" with "Content-Range: bytes first-last/size"
        Unsatisfiable,  // "Status: 416 Range Not Satisfiable" with "Content-Range: bytes */size", no body
    };
    Kind kind;
    int64_t first;   // first byte sent
    int64_t length;  // bytes sent (0 when unsatisfiable)
};

// For a file of `size` bytes: "a-b" and "a-" (b past the end reads as the last byte) are partial when
// a lies inside the file and unsatisfiable when it does not; "-n" is the last n bytes (unsatisfiable
// for n = 0 or an empty file); every other text, and b before a, is the whole file.
ByteRange resolveByteRange(const std::string& left, const std::string& right, int64_t size);

// The head lines of a partial or unsatisfiable answer, each ended by "\r\n"; empty for the whole file.
std::string byteRangeHead(const ByteRange& range, int64_t size);
