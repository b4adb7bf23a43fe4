#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace cgictl {

// Follows the FastCGI records that a connection brings, to tell when its next request has come whole: its
// FCGI_BEGIN_REQUEST, its PARAMS stream ended by an empty PARAMS record and its STDIN stream ended by an empty
// STDIN record. Management records (request id 0) and records of other request ids are part of the bytes the kit
// reads with the request (it answers or skips them itself). A record the kit cannot take where it stands (a
// version other than 1, a stream record of the wrong type) ends the scan at once, so that the kit meets it and
// fails the request as it would have. Pure code; one scanner per connection, used by one thread at a time.
class RequestScanner {
public:
    enum class Verdict {
        Incomplete,  // more bytes are needed
        Whole,       // the request ends at end()
        Malformed,   // the kit will stop at a record it cannot take; hand over what came
        TooLarge,    // the request would bring more than the limit; hand over its first limit bytes
    };

    // `limit`: the most bytes one request may bring, from its first byte (records before it included).
    explicit RequestScanner(std::size_t limit) : limit_(limit) {}

    // Scans `bytes`: everything that came since the request's first byte. Between calls `bytes` only grows at
    // its end. Once the verdict is not Incomplete it stays until reset.
    Verdict scan(std::string_view bytes);

    // Where the kit's reading of this request ends in `bytes`: after the empty STDIN record (Whole), at the
    // limit (TooLarge), or everything scanned (Malformed). Meaningful once the verdict is not Incomplete.
    std::size_t end() const { return end_; }

    // Starts over for the next request, whose first byte is the first byte of the next scan.
    void reset();

private:
    enum class Phase { BeforeBegin, Params, Stdin };

    Verdict take(std::uint8_t type, std::uint16_t requestId, std::uint16_t contentLength);

    std::size_t limit_;
    std::size_t position_ = 0;  // the next record's head
    Phase phase_ = Phase::BeforeBegin;
    std::uint16_t requestId_ = 0;
    Verdict verdict_ = Verdict::Incomplete;
    std::size_t end_ = 0;
};

}  // namespace cgictl
