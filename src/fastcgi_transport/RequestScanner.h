#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace cgictl {

// Follows the FastCGI records that a connection brings, to tell when its next request has come whole: its
// FCGI_BEGIN_REQUEST, its PARAMS stream ended by an empty PARAMS record and its STDIN stream ended by an empty
// STDIN record. Records of other request ids are part of the bytes the kit reads with the request (it skips
// them). Management records (request id 0) never reach the kit: each whole one stops the scan for the caller to
// answer and take out of the bytes. A record the kit cannot take where it stands (a version other than 1, a
// stream record of the wrong type) ends the scan at once, so that the kit meets it and fails the request as it
// would have; but an FCGI_ABORT_REQUEST while the request's body is arriving ends the request (Aborted), for the
// caller to answer. After a request refused on its head (HeadOnly) on a kept connection, the rest of that request's
// records come first: each is taken out (Leftover) until the request ends or the next one begins, so that the
// connection stays in step with its peer. Pure code; one scanner per connection, used by one thread at a time.
class RequestScanner {
public:
    enum class Verdict {
        Incomplete,  // more bytes are needed
        Whole,       // the request ends at end()
        Malformed,   // the kit will stop at a record it cannot take; hand over what came
        TooLarge,    // the request would bring more than the limit; hand over what came, up to the limit
        HeadOnly,    // the request announces a body over the body limit: hand over its head alone, up to end()
        Management,  // a whole management record stands at [recordBegin(), end()): see managementRemoved
        Aborted,     // the peer aborted the request while its body was arriving: its records end at end(); answer
                     // it with FCGI_END_REQUEST, take them out and reset
        Leftover,    // a whole record of a refused request's rest stands at [recordBegin(), end()): see
                     // leftoverRemoved
        LeftoversTooLarge,  // a refused request's rest would bring it past the limit: end the connection, or bound
                            // the rest otherwise (leftoversPastLimit)
    };

    // `limit`: the most bytes one request may bring, from its first byte (records before it included, management
    // records taken out too).
    // `bodyLimit`: the largest CONTENT_LENGTH whose body is awaited; a request announcing more is refused on its
    // head alone, without waiting for a body that would not be read.
    RequestScanner(std::size_t limit, std::size_t bodyLimit) : limit_(limit), bodyLimit_(bodyLimit) {}

    // Scans `bytes`: everything that came since the request's first byte (after resetAfterRefusal, since the
    // refused request's head). Between calls `bytes` only grows at its end (or loses a management or leftover
    // record, see managementRemoved and leftoverRemoved). Once the verdict is none of Incomplete, Management and
    // Leftover it stays until reset.
    Verdict scan(std::string_view bytes);

    // Where the kit's reading of this request ends in `bytes`: after the empty STDIN record (Whole), after the
    // empty PARAMS record (HeadOnly), at the limit or the last byte that came, whichever is first (TooLarge),
    // everything scanned (Malformed), or after the FCGI_ABORT_REQUEST (Aborted). For Management and Leftover, the end
    // of the record. Meaningful once the verdict is not Incomplete.
    std::size_t end() const { return end_; }
    // The id of the request's FCGI_BEGIN_REQUEST, the one its answer carries; 0 before it came.
    std::uint16_t requestId() const { return requestId_; }
    // True after a HeadOnly verdict, until reset.
    bool refusedOnHead() const { return verdict_ == Verdict::HeadOnly; }
    // Whether the request's FCGI_BEGIN_REQUEST asked for the connection to be kept (FCGI_KEEP_CONN).
    bool keepConnection() const { return keepConnection_; }
    // True while the rest of a refused request may still come (after resetAfterRefusal, until it ends).
    bool inLeftovers() const { return leftoversOf_ != 0; }
    // True while that rest, taken on past the limit (leftoversPastLimit), may still come.
    bool inLeftoversPastLimit() const { return inLeftovers() && pastLimit_; }

    // The record of a Management or Leftover verdict: where it begins, its type, and where its content lies (after
    // its head, before its padding).
    std::size_t recordBegin() const { return recordBegin_; }
    std::uint8_t recordType() const { return recordType_; }
    std::size_t recordContentBegin() const { return recordBegin_ + kHeadSize; }
    std::uint16_t recordContentLength() const { return recordContentLength_; }

    // After a Management verdict: the caller took the record's bytes out; scanning goes on where it stood. Among a
    // refused request's rest, its bytes count towards that request.
    void managementRemoved();
    // After a Leftover verdict: the same. The refused request ends with its empty STDIN record or its
    // FCGI_ABORT_REQUEST.
    void leftoverRemoved();

    // Starts over for the next request, whose first byte is the first byte of the next scan.
    void reset();
    // After a HeadOnly verdict, for a connection kept after the refusal: starts over as reset, the first bytes of
    // the next scan being the refused request's rest. Its STDIN and PARAMS records, and its FCGI_ABORT_REQUEST, come
    // as Leftover verdicts until one ends it; any FCGI_BEGIN_REQUEST, or a record of no part of it, begins the next
    // request. The rest and the head together may bring no more than the limit.
    void resetAfterRefusal();
    // After a LeftoversTooLarge verdict, for a caller that bounds the rest in time instead: the rest goes on coming
    // as Leftover verdicts, whatever it brings, until it ends.
    void leftoversPastLimit();

private:
    static constexpr std::size_t kHeadSize = 8;
    enum class Phase { BeforeBegin, Params, Stdin };

    Verdict take(std::string_view bytes, std::uint8_t type, std::uint16_t requestId, std::uint16_t contentLength);
    bool takeLeftover(std::string_view bytes);
    bool announcesBodyOverLimit() const;

    std::size_t limit_;
    std::size_t bodyLimit_;
    std::size_t position_ = 0;  // the next record's head
    std::size_t removed_ = 0;   // the bytes of the management records taken out since the request's first byte
    Phase phase_ = Phase::BeforeBegin;
    std::uint16_t requestId_ = 0;
    bool keepConnection_ = false;
    std::uint16_t leftoversOf_ = 0;  // the refused request whose rest may still come; 0: none
    std::size_t leftoverRoom_ = 0;   // what that rest may still bring
    bool leftoversEnd_ = false;      // the Leftover record at hand ends that rest
    bool pastLimit_ = false;         // that rest has passed the limit and is taken on whatever it brings
    Verdict verdict_ = Verdict::Incomplete;
    std::size_t end_ = 0;
    std::string params_;  // the request's PARAMS stream so far
    std::size_t recordBegin_ = 0;
    std::uint8_t recordType_ = 0;
    std::uint16_t recordContentLength_ = 0;
};

}  // namespace cgictl
