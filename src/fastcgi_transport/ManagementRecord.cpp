/*
 * Builds the whole reply record in memory. For a values query it first marks which known names
 * were asked, then writes those in the table's order, so repeats and the query's order do not
 * change the answer.
 */
#include "fastcgi_transport/ManagementRecord.h"

#include <array>
#include <utility>

#include "fastcgi_transport/AnswerRecords.h"
#include "fastcgi_transport/NameValuePairs.h"
#include "fastcgi_transport/Transport.h"

namespace cgictl {

namespace {

constexpr std::uint8_t kGetValues = 9;
constexpr std::uint8_t kGetValuesResult = 10;
constexpr std::uint8_t kUnknownType = 11;

// Connections and requests: the transport's cap (a request per connection at a time, none multiplexed).
const std::string kCapText = std::to_string(kMaxConnections);
// The views point into kCapText, which must stay defined above this array and live as long.
const std::array<std::pair<std::string_view, std::string_view>, 3> kKnownValues{{
    {"FCGI_MAX_CONNS", kCapText},
    {"FCGI_MAX_REQS", kCapText},
    {"FCGI_MPXS_CONNS", "0"},
}};

std::string record(std::uint8_t type, std::string_view content) {
    std::string bytes;
    appendRecord(bytes, type, 0, content);
    return bytes;
}

// Names and values here are shorter than 128 bytes: one length byte each.
void appendPair(std::string& content, std::string_view name, std::string_view value) {
    // FCGI_MPXS_CONNS with value 0 gives the bytes 15 and 1, then 16 characters; a length byte
    // from 128 up would read as the start of a four-byte length.
    content += static_cast<char>(name.size());
    content += static_cast<char>(value.size());
    content.append(name).append(value);
}

}  // namespace

std::optional<std::string> answerManagementRecord(std::uint8_t type, std::string_view content) {
    if (type != kGetValues) {
        return record(kUnknownType, std::string{static_cast<char>(type), 0, 0, 0, 0, 0, 0, 0});
    }
    std::array<bool, kKnownValues.size()> asked{};
    const bool wellFormed = readNameValuePairs(content, [&](std::string_view name, std::string_view) {
        for (std::size_t i = 0; i < kKnownValues.size(); ++i) {
            asked[i] = asked[i] || name == kKnownValues[i].first;
        }
        // Reads on even when every known name is marked, so that a broken pair further on is still
        // found.
        return true;
    });
    if (!wellFormed) {
        return std::nullopt;
    }
    std::string answer;
    for (std::size_t i = 0; i < kKnownValues.size(); ++i) {
        if (asked[i]) {
            appendPair(answer, kKnownValues[i].first, kKnownValues[i].second);
        }
    }
    // With no known name asked, this is a record with empty content, not nullopt.
    return record(kGetValuesResult, answer);
}

}  // namespace cgictl
