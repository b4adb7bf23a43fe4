// The transport's reading of whole requests, as pure code: where a request ends in the bytes a connection
// brings, however they are cut, and what a connection may hold in each phase.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fastcgi_transport/ConnectionBounds.h"
#include "fastcgi_transport/RequestScanner.h"

namespace {

using cgictl::RequestScanner;
using Verdict = cgictl::RequestScanner::Verdict;

enum : std::uint8_t { kBegin = 1, kAbort = 2, kParams = 4, kStdin = 5, kGetValues = 9 };

std::string record(std::uint8_t type, std::uint16_t id, const std::string& content, std::uint8_t padding = 0,
                   std::uint8_t version = 1) {
    const auto length = static_cast<std::uint16_t>(content.size());
    std::string bytes{
        static_cast<char>(version),     static_cast<char>(type),   static_cast<char>(id >> 8), static_cast<char>(id),
        static_cast<char>(length >> 8), static_cast<char>(length), static_cast<char>(padding), '\0'};
    return bytes + content + std::string(padding, '\0');
}

std::string begin(std::uint16_t id) { return record(kBegin, id, std::string("\0\1\1\0\0\0\0\0", 8)); }

// A whole request of id 1: its parameters and its body in records of `chunk` bytes, each padded.
std::string request(const std::string& params, const std::string& body, std::size_t chunk = 8192,
                    std::uint8_t padding = 0) {
    std::string bytes = begin(1) + (params.empty() ? "" : record(kParams, 1, params, padding)) + record(kParams, 1, "");
    for (std::size_t at = 0; at < body.size(); at += chunk) {
        bytes += record(kStdin, 1, body.substr(at, chunk), padding);
    }
    return bytes + record(kStdin, 1, "");
}

constexpr std::size_t kLimit = 100000;
constexpr std::size_t kBodyLimit = 65535;

// What the scanner says once `bytes` came in pieces of `piece` bytes (0: at once), and where it ends; management
// records are taken out as they are found, as the transport does.
struct Outcome {
    Verdict verdict;
    std::size_t end;
    std::size_t seenWhenDecided;  // how much had come when the verdict was first not Incomplete
    std::string management;       // the types of the management records found, in order
    std::string held;             // what the scanner was left with
};

Outcome scanInPieces(const std::string& bytes, std::size_t piece, std::size_t limit = kLimit) {
    RequestScanner scanner(limit, kBodyLimit);
    Outcome outcome{Verdict::Incomplete, 0, 0, {}, {}};
    std::size_t seen = piece == 0 ? bytes.size() : std::min(piece, bytes.size());
    outcome.held = bytes.substr(0, seen);
    for (;;) {
        const Verdict verdict = scanner.scan(outcome.held);
        if (verdict == Verdict::Management) {
            outcome.management += static_cast<char>('0' + scanner.recordType());
            outcome.held.erase(scanner.recordBegin(), scanner.end() - scanner.recordBegin());
            scanner.managementRemoved();
            continue;
        }
        if (verdict != Verdict::Incomplete || seen == bytes.size()) {
            outcome.verdict = verdict;
            outcome.end = scanner.end();
            outcome.seenWhenDecided = seen;
            return outcome;
        }
        const std::size_t next = std::min(bytes.size(), seen + piece);
        outcome.held += bytes.substr(seen, next - seen);
        seen = next;
    }
}

TEST(RequestScannerTest, FindsTheEndOfARequestHoweverItsBytesAreCut) {
    const std::string params = std::string("\x0b\x02QUERY_STRINGok", 16);
    const std::string body(20000, 'b');
    const std::string managed = begin(1) + record(kParams, 1, params) + record(kParams, 1, "") +
                                record(kStdin, 1, "abc") + record(kStdin, 1, "");
    struct Case {
        const char* name;
        std::string bytes;
        std::string request;     // what the kit reads
        std::string management;  // the management records taken out, by type
    };
    const Case cases[] = {
        {"no body", request(params, ""), request(params, ""), ""},
        {"body in records", request(params, body), request(params, body), ""},
        {"padded records", request(params, body, 1000, 7), request(params, body, 1000, 7), ""},
        {"records of one byte", request(params, body.substr(0, 300), 1, 255),
         request(params, body.substr(0, 300), 1, 255), ""},
        // Management records never reach the kit, wherever they stand; even one typed as a request's beginning.
        {"management records before and within",
         record(kGetValues, 0, "x") + begin(1) + record(kGetValues, 0, "", 3) + record(kParams, 1, params) +
             record(kParams, 1, "") + record(kStdin, 1, "abc") + begin(0) + record(kStdin, 1, ""),
         managed, "991"},
        {"another request's records pass",
         begin(1) + begin(2) + record(kParams, 1, params) + record(kStdin, 2, "zz") + record(kParams, 1, "") +
             record(kStdin, 1, ""),
         begin(1) + begin(2) + record(kParams, 1, params) + record(kStdin, 2, "zz") + record(kParams, 1, "") +
             record(kStdin, 1, ""),
         ""},
    };
    for (const Case& c : cases) {
        for (const std::size_t piece : {std::size_t(0), std::size_t(1), std::size_t(7), std::size_t(8191)}) {
            const Outcome outcome = scanInPieces(c.bytes, piece);
            EXPECT_EQ(outcome.verdict, Verdict::Whole) << c.name << " in pieces of " << piece;
            EXPECT_EQ(outcome.held.substr(0, outcome.end), c.request) << c.name << " in pieces of " << piece;
            EXPECT_EQ(outcome.seenWhenDecided, c.bytes.size()) << c.name << " in pieces of " << piece;
            EXPECT_EQ(outcome.management, c.management) << c.name << " in pieces of " << piece;
        }
    }
}

// The next request's first bytes, come with the end of this one, are not part of it.
TEST(RequestScannerTest, EndsBeforeWhatFollowsAndStartsOverForTheNextRequest) {
    const std::string first = request("", "one");
    const std::string second = request("", "second body");
    const std::string bytes = first + second.substr(0, 11);
    RequestScanner scanner(kLimit, kBodyLimit);

    EXPECT_EQ(scanner.scan(bytes), Verdict::Whole);
    EXPECT_EQ(scanner.end(), first.size());

    scanner.reset();
    EXPECT_EQ(scanner.scan(second.substr(0, 11)), Verdict::Incomplete);
    EXPECT_EQ(scanner.scan(second), Verdict::Whole);
    EXPECT_EQ(scanner.end(), second.size());
}

TEST(RequestScannerTest, NeverFinishedRequestStaysIncomplete) {
    const std::string whole = request("", std::string(5000, 'b'));
    for (const std::size_t cut :
         {std::size_t(1), std::size_t(8), std::size_t(40), whole.size() - 8, whole.size() - 1}) {
        EXPECT_EQ(scanInPieces(whole.substr(0, cut), 3).verdict, Verdict::Incomplete) << cut;
    }
}

// Records the kit cannot take where they stand end the scan there: the kit meets them and fails the request.
TEST(RequestScannerTest, RecordTheKitCannotTakeEndsTheScanAtOnce) {
    const std::string head = begin(1) + record(kParams, 1, "");
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"other version", head + record(kStdin, 1, "abc", 0, 2) + "more"},
        {"body where the head goes on", begin(1) + record(kStdin, 1, "abc") + "more"},
        {"abort within the head", begin(1) + record(kParams, 1, "x") + record(kAbort, 1, "")},
        // A record longer than its 16-bit length field: the rest of its content reads as a record head.
        {"wrapped length", head + record(kStdin, 1, std::string(24464, 'b')) + std::string(100, 'b')},
    };
    for (const Case& c : cases) {
        const Outcome outcome = scanInPieces(c.bytes, 0);
        EXPECT_EQ(outcome.verdict, Verdict::Malformed) << c.name;
        EXPECT_EQ(outcome.end, c.bytes.size()) << c.name;
    }
}

// What a kept connection's scanner makes of a run of records, as the transport follows it: each request's end (W:
// whole, H: refused on its head, A: aborted while its body was arriving), each record it takes out (M: management,
// L: a refused request's rest) and where a refused request's rest passes the limit (X: from there it is taken on
// whatever it brings), until the run ends, the scan stops on a verdict that cuts (T, B: a request too large or
// malformed), or the bytes run out. `requests` gets the bytes the kit would read of each request handed over.
std::string followConnection(const std::string& bytes, std::size_t piece, std::vector<std::string>& requests) {
    RequestScanner scanner(kLimit, kBodyLimit);
    std::string events;
    std::string held;
    std::size_t seen = 0;
    for (;;) {
        const Verdict verdict = scanner.scan(held);
        switch (verdict) {
            case Verdict::Management:
            case Verdict::Leftover:
                events += verdict == Verdict::Management ? 'M' : 'L';
                held.erase(scanner.recordBegin(), scanner.end() - scanner.recordBegin());
                verdict == Verdict::Management ? scanner.managementRemoved() : scanner.leftoverRemoved();
                continue;
            case Verdict::Whole:
            case Verdict::HeadOnly:
            case Verdict::Aborted:
                events += verdict == Verdict::Whole ? 'W' : verdict == Verdict::HeadOnly ? 'H' : 'A';
                if (verdict != Verdict::Aborted) {
                    requests.push_back(held.substr(0, scanner.end()));
                }
                held.erase(0, scanner.end());
                verdict == Verdict::HeadOnly ? scanner.resetAfterRefusal() : scanner.reset();
                continue;
            case Verdict::LeftoversTooLarge:
                events += 'X';
                scanner.leftoversPastLimit();
                continue;
            case Verdict::TooLarge:
                return events + 'T';
            case Verdict::Malformed:
                return events + 'B';
            case Verdict::Incomplete:
                break;
        }
        if (seen == bytes.size()) {
            return events;
        }
        const std::size_t next = piece == 0 ? bytes.size() : std::min(bytes.size(), seen + piece);
        held += bytes.substr(seen, next - seen);
        seen = next;
    }
}

// FastCGI parameters: each length in one byte, or in four with the high bit set.
std::string param(const std::string& name, const std::string& value) {
    const auto length = [](std::size_t n) {
        return n < 128 ? std::string(1, static_cast<char>(n))
                       : std::string{static_cast<char>(0x80 | n >> 24), static_cast<char>(n >> 16),
                                     static_cast<char>(n >> 8), static_cast<char>(n)};
    };
    return length(name.size()) + length(value.size()) + name + value;
}

// A kept connection stays in step with its peer after a request it did not serve whole. The rest of a request
// refused on its head (its body records, its end, its abort) is taken out record by record, management records
// among it answered, until the request ends or the next one begins, and the next request is read as any other; a
// rest that would bring the refused request past the limit says so where it passes it, and is taken on from there.
// An abort while a body is arriving ends that request; the next request is read as any other.
TEST(RequestScannerTest, AfterARefusalOrAnAbortTheNextRequestIsReadAsAnyOther) {
    const std::string over = param("CONTENT_LENGTH", "200000");
    const std::string refusedHead = begin(1) + record(kParams, 1, over) + record(kParams, 1, "");
    const auto rest = [](std::uint16_t id, std::size_t size, std::size_t chunk = 8192) {
        std::string bytes;
        for (std::size_t at = 0; at < size; at += chunk) {
            bytes += record(kStdin, id, std::string(std::min(chunk, size - at), 'r'), 3);
        }
        return bytes;
    };
    const std::string next = request(param("QUERY_STRING", "next"), "body");
    const std::string arrivingHead =
        begin(1) + record(kParams, 1, param("CONTENT_LENGTH", "5000")) + record(kParams, 1, "");
    const std::string L8(8, 'L');
    std::string manyManagement;
    while (manyManagement.size() < 2 * kLimit) {
        manyManagement += record(20, 0, std::string(1000, 'm'));
    }
    const std::size_t managementRecords = manyManagement.size() / 1008;
    const std::size_t managementInLimit = (kLimit - refusedHead.size()) / 1008;
    std::string aborted;
    for (int i = 0; i < 20; ++i) {
        aborted += arrivingHead + rest(1, 1000) + record(kAbort, 1, "");
    }
    struct Case {
        const char* name;
        std::string bytes;
        std::string events;
        std::string lastRequest;  // the bytes of the last request handed over
    };
    const Case cases[] = {
        {"the rest and its end", refusedHead + rest(1, 65000) + record(kStdin, 1, "") + next, "H" + L8 + "LW", next},
        {"part of the rest and its abort", refusedHead + rest(1, 30000) + record(kAbort, 1, "") + next, "HLLLLLW",
         next},
        {"part of the rest, then the next request", refusedHead + rest(1, 30000) + next, "HLLLLW", next},
        {"the next request at once, of the same id", refusedHead + next, "HW", next},
        {"management records among the rest",
         refusedHead + record(kGetValues, 0, "") + rest(1, 100) + record(20, 0, "x", 5) + record(kStdin, 1, "") + next,
         "HMLMLW", next},
        // A record of no part of it ends the rest: the kit meets it before the next request.
        {"another request's record", refusedHead + rest(2, 10) + next, "HW", rest(2, 10) + next},
        {"a rest past the limit", refusedHead + rest(1, 3 * kLimit, 65535) + record(kStdin, 1, "") + next, "HLXLLLLLW",
         next},
        {"management records past the limit", refusedHead + manyManagement + next,
         "H" + std::string(managementInLimit, 'M') + "X" + std::string(managementRecords - managementInLimit, 'M') +
             "W",
         next},
        {"a body aborted while it arrives", arrivingHead + rest(1, 3000, 1000) + record(kAbort, 1, "") + next, "AW",
         next},
        {"aborts again and again", aborted + next, std::string(20, 'A') + "W", next},
    };
    for (const Case& c : cases) {
        for (const std::size_t piece : {std::size_t(0), std::size_t(1), std::size_t(7), std::size_t(8191)}) {
            std::vector<std::string> requests;
            EXPECT_EQ(followConnection(c.bytes, piece, requests), c.events) << c.name << " in pieces of " << piece;
            if (!c.lastRequest.empty()) {
                ASSERT_FALSE(requests.empty()) << c.name;
                EXPECT_EQ(requests.back(), c.lastRequest) << c.name << " in pieces of " << piece;
            }
        }
    }
}

// A request is cut at the limit, whether its bytes came all at once or a few at a time; one that ends exactly
// at the limit is whole. A record head that shows the request will pass the limit cuts it where the bytes that came
// end, never past them.
TEST(RequestScannerTest, RequestBeyondTheLimitIsCutAtItOrAtWhatCame) {
    const std::string fits = request("", std::string(5000, 'b'));
    const std::size_t limit = fits.size();
    EXPECT_EQ(scanInPieces(fits, 0, limit).verdict, Verdict::Whole);

    const std::string over = request("", std::string(5001, 'b'));
    const std::string endless = request("", std::string(3 * limit, 'b')).substr(0, 2 * limit);
    for (const std::string* bytes : {&over, &endless}) {
        for (const std::size_t piece : {std::size_t(0), std::size_t(100)}) {
            const Outcome outcome = scanInPieces(*bytes, piece, limit);
            EXPECT_EQ(outcome.verdict, Verdict::TooLarge) << piece;
            EXPECT_EQ(outcome.end, std::min(limit, outcome.held.size())) << piece;
            EXPECT_LE(outcome.end, outcome.held.size()) << piece;
            // Bytes that come a few at a time are not taken far past the limit.
            EXPECT_LE(outcome.seenWhenDecided, piece == 0 ? bytes->size() : limit + piece) << piece;
        }
    }
    // Only the head of the record that would cross the limit has come.
    const std::string crossing = begin(1) + record(kParams, 1, "") + record(kStdin, 1, std::string(4000, 's'));
    const std::string cut = crossing.substr(0, crossing.size() - 4000 + 10);
    const Outcome outcome = scanInPieces(cut, 0, crossing.size() - 1);
    EXPECT_EQ(outcome.verdict, Verdict::TooLarge);
    EXPECT_EQ(outcome.end, cut.size());
}

// Management records taken out count towards the limit: a peer that keeps sending them comes to the end of its
// request like one that sends a long body, at the same record however the bytes are cut, and the kit is handed no
// byte of the record that crosses the limit. Each request starts its count afresh.
TEST(RequestScannerTest, ManagementRecordsCountTowardsTheLimit) {
    const std::string unknown = record(20, 0, std::string(1000, 'm'));
    std::string stream;
    while (stream.size() < 3 * kLimit) {
        stream += unknown;
    }
    const std::size_t fitting = kLimit / unknown.size();
    for (const std::size_t piece : {std::size_t(0), std::size_t(100), std::size_t(8192)}) {
        const Outcome outcome = scanInPieces(stream, piece);
        EXPECT_EQ(outcome.verdict, Verdict::TooLarge) << piece;
        EXPECT_EQ(outcome.management.size(), fitting) << piece;
        EXPECT_EQ(outcome.end, 0u) << piece;
        if (piece != 0) {
            EXPECT_LE(outcome.seenWhenDecided, kLimit + piece) << piece;
        }
    }

    std::string halfLimit;
    while (halfLimit.size() + unknown.size() < kLimit * 6 / 10) {
        halfLimit += unknown;
    }
    const std::string next = halfLimit + request("", "b");
    RequestScanner scanner(kLimit, kBodyLimit);
    for (int round = 0; round < 3; ++round) {
        std::string held;
        Verdict verdict = Verdict::Incomplete;
        for (std::size_t at = 0; at < next.size() && verdict == Verdict::Incomplete; at += unknown.size()) {
            held += next.substr(at, unknown.size());
            while ((verdict = scanner.scan(held)) == Verdict::Management) {
                held.erase(scanner.recordBegin(), scanner.end() - scanner.recordBegin());
                scanner.managementRemoved();
            }
        }
        EXPECT_EQ(verdict, Verdict::Whole) << round;
        EXPECT_EQ(held.substr(0, scanner.end()), request("", "b")) << round;
        scanner.reset();
    }
}

// A request that announces a body over the body limit is handed over on its head alone: nothing waits for a
// body that would not be read. Any other length, or one the request record would not read as a number, waits.
TEST(RequestScannerTest, BodyAnnouncedOverTheLimitEndsTheRequestAtItsHead) {
    struct Case {
        std::string contentLength;
        Verdict verdict;
    };
    const Case cases[] = {
        {"65536", Verdict::HeadOnly},
        {"200000", Verdict::HeadOnly},
        {"99999999999999999999999", Verdict::HeadOnly},
        {"65535", Verdict::Incomplete},
        {"0065535", Verdict::Incomplete},
        {"", Verdict::Incomplete},
        {"+70000", Verdict::Incomplete},
        {" 70000", Verdict::Incomplete},
        {"-70000", Verdict::Incomplete},
    };
    const std::string longCookie = param("HTTP_COOKIE", std::string(40000, 'c'));
    for (const Case& c : cases) {
        // The parameters span two records, the length's pair cut between them.
        const std::string params = longCookie + param("CONTENT_LENGTH", c.contentLength) + param("X", "y");
        const std::size_t cutAt = longCookie.size() + 3;
        const std::string head = begin(1) + record(kParams, 1, params.substr(0, cutAt)) +
                                 record(kParams, 1, params.substr(cutAt)) + record(kParams, 1, "");
        const Outcome outcome = scanInPieces(head + record(kStdin, 1, "abc"), 1000, 200000);
        EXPECT_EQ(outcome.verdict, c.verdict) << c.contentLength;
        if (c.verdict == Verdict::HeadOnly) {
            EXPECT_EQ(outcome.end, head.size()) << c.contentLength;
        }
    }
}

using cgictl::ConnectionPhase;
using Clock = cgictl::BoundsClock;

TEST(ConnectionBoundsTest, EachPhaseHasItsDeadline) {
    using std::chrono::seconds;
    const cgictl::PhaseBounds bounds{seconds(3), seconds(4), seconds(10), seconds(2), seconds(10), seconds(60)};
    const Clock::time_point t0{};
    const Clock::time_point never = Clock::time_point::max();
    struct Case {
        ConnectionPhase phase;
        Clock::time_point lastData;
        Clock::time_point deadline;
    };
    const Case cases[] = {
        {ConnectionPhase::Handshake, t0, t0 + seconds(3)},
        {ConnectionPhase::Silent, t0, t0 + seconds(4)},
        {ConnectionPhase::Reading, t0 + seconds(9), t0 + seconds(10)},  // bytes that keep coming do not extend it
        {ConnectionPhase::Draining, t0, t0 + seconds(2)},
        {ConnectionPhase::Draining, t0 + seconds(5), t0 + seconds(7)},
        {ConnectionPhase::Draining, t0 + seconds(9), t0 + seconds(10)},
        {ConnectionPhase::Ready, t0, never},
        {ConnectionPhase::Serving, t0, never},
        {ConnectionPhase::Idle, t0, never},
        {ConnectionPhase::Sending, t0, t0 + seconds(60)},
        {ConnectionPhase::Sending, t0 + seconds(30), t0 + seconds(90)},  // progress moves it on
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cgictl::phaseDeadline(bounds, c.phase, t0, c.lastData), c.deadline) << static_cast<int>(c.phase);
    }
}

}  // namespace
