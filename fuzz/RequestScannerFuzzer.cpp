// The transport's scan of the FastCGI records a connection brings, and its answers to management records. The
// scan does not depend on how the bytes were cut into reads, never ends a request past the bytes that came, and a
// management record's answer is a small well-formed record; so too when the connection is followed request after
// request, through aborted requests and the rest of refused ones.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "fastcgi_transport/ManagementRecord.h"
#include "fastcgi_transport/NameValuePairs.h"
#include "fastcgi_transport/RequestScanner.h"

namespace {

using cgictl::RequestScanner;
using Verdict = RequestScanner::Verdict;

// Under the fuzzer's longest input, so that the limit is reached too.
constexpr std::size_t kLimit = 20000;
constexpr std::size_t kBodyLimit = 1000;

struct Outcome {
    Verdict verdict = Verdict::Incomplete;
    std::size_t end = 0;
    std::string held;                   // the bytes less the records taken out and the requests handed over
    std::string management;             // each management record's answer, in order
    std::string events;                 // each request's end and each record taken out, in order (followConnection)
    std::vector<std::string> requests;  // the bytes of each request handed over whole or on its head
};

void checkAnswer(const std::string& answer) {
    quillon_fuzz::mustHold(answer.size() >= 8 && answer.size() <= 128, "an answer is one small record");
    const std::size_t length = static_cast<std::uint8_t>(answer[4]) << 8 | static_cast<std::uint8_t>(answer[5]);
    quillon_fuzz::mustHold(answer[0] == 1 && answer[2] == 0 && answer[3] == 0 && length + 8 == answer.size(),
                           "an answer is a whole record of request id 0");
    if (answer[1] != 10) {
        quillon_fuzz::mustHold(answer[1] == 11 && length == 8, "any other record is answered as of unknown type");
        return;
    }
    std::set<std::string> names;
    const bool wellFormed = cgictl::readNameValuePairs(answer.substr(8), [&](std::string_view name, std::string_view) {
        quillon_fuzz::mustHold(names.insert(std::string(name)).second, "a values answer names a variable once");
        return true;
    });
    quillon_fuzz::mustHold(wellFormed, "a values answer reads back");
}

// Takes the record of a Management or Leftover verdict out of the held bytes, answering a management record.
void takeRecordOut(RequestScanner& scanner, Verdict verdict, Outcome& outcome) {
    const std::size_t begin = scanner.recordBegin();
    quillon_fuzz::mustHold(begin < scanner.end() && scanner.end() <= outcome.held.size(),
                           "a record taken out lies within the bytes");
    if (verdict == Verdict::Management) {
        const std::optional<std::string> answer = cgictl::answerManagementRecord(
            scanner.recordType(),
            std::string_view(outcome.held).substr(scanner.recordContentBegin(), scanner.recordContentLength()));
        if (answer) {
            checkAnswer(*answer);
        }
        outcome.management += answer ? *answer : std::string("malformed");
    }
    outcome.held.erase(begin, scanner.end() - begin);
    verdict == Verdict::Management ? scanner.managementRemoved() : scanner.leftoverRemoved();
}

// The bytes in reads of `piece` bytes (the whole at once for 0), management records answered and taken out. With
// `follow`, as a kept connection's: after each request handed over or aborted the next one is read, after a refusal
// on its head the refused request's rest taken out first (past the limit too), until a verdict that cuts.
Outcome scan(const std::string& bytes, std::size_t piece, bool follow) {
    RequestScanner scanner(kLimit, kBodyLimit);
    Outcome outcome;
    std::size_t fed = 0;
    for (;;) {
        const std::size_t next = piece == 0 ? bytes.size() : std::min(bytes.size(), fed + piece);
        outcome.held += bytes.substr(fed, next - fed);
        fed = next;
        for (;;) {
            const Verdict verdict = scanner.scan(outcome.held);
            if (verdict == Verdict::Management || verdict == Verdict::Leftover) {
                outcome.events += verdict == Verdict::Management ? 'M' : 'L';
                takeRecordOut(scanner, verdict, outcome);
                continue;
            }
            // The transport takes a refused request's rest on past the limit, bounded in time.
            if (follow && verdict == Verdict::LeftoversTooLarge) {
                outcome.events += 'X';
                scanner.leftoversPastLimit();
                continue;
            }
            quillon_fuzz::mustHold(verdict == Verdict::Incomplete || scanner.end() <= outcome.held.size(),
                                   "a request never ends past the bytes that came");
            quillon_fuzz::mustHold(scanner.end() <= kLimit, "a request never ends past the limit");
            const bool ended = verdict == Verdict::Whole || verdict == Verdict::HeadOnly || verdict == Verdict::Aborted;
            if (!follow || !ended) {
                if (verdict != Verdict::Incomplete || fed == bytes.size()) {
                    outcome.verdict = verdict;
                    outcome.end = scanner.end();
                    outcome.events += static_cast<char>('a' + static_cast<int>(verdict));
                    return outcome;
                }
                break;
            }
            outcome.events += static_cast<char>('a' + static_cast<int>(verdict));
            if (verdict != Verdict::Aborted) {
                outcome.requests.push_back(outcome.held.substr(0, scanner.end()));
            }
            outcome.held.erase(0, scanner.end());
            verdict == Verdict::HeadOnly ? scanner.resetAfterRefusal() : scanner.reset();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // The first byte chooses how the rest is cut into reads.
    const std::size_t piece = 1 + data[0] % 64;
    // A connection's buffer never holds more than the limit.
    const std::string bytes = quillon_fuzz::textOf(data + 1, std::min(size - 1, kLimit));
    const Outcome whole = scan(bytes, 0, false);
    const Outcome cut = scan(bytes, piece, false);
    quillon_fuzz::mustHold(whole.verdict == cut.verdict, "the verdict does not depend on the reads");
    quillon_fuzz::mustHold(whole.management == cut.management, "the management answers do not depend on the reads");
    if (whole.verdict == Verdict::Whole || whole.verdict == Verdict::HeadOnly) {
        quillon_fuzz::mustHold(whole.end == cut.end && whole.held.compare(0, whole.end, cut.held, 0, cut.end) == 0,
                               "a request's bytes do not depend on the reads");
    }
    // Followed as a kept connection's, request after request.
    const Outcome wholeRun = scan(bytes, 0, true);
    const Outcome cutRun = scan(bytes, piece, true);
    quillon_fuzz::mustHold(wholeRun.events == cutRun.events, "a connection's requests do not depend on the reads");
    quillon_fuzz::mustHold(wholeRun.requests == cutRun.requests, "its requests' bytes do not depend on the reads");
    quillon_fuzz::mustHold(wholeRun.management == cutRun.management, "nor do its management answers");
    return 0;
}
