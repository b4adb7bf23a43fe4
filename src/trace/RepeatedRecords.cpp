#include "trace/RepeatedRecords.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

namespace cctrace {
namespace {

constexpr std::int64_t kWindowMilliseconds = 1000;
// Texts followed at once, and their bytes. Beyond them a new text is written unfollowed, so that a flood of texts
// ever new holds no more memory than this.
constexpr std::size_t kMostFollowed = 8192;
constexpr std::size_t kMostFollowedBytes = 8 << 20;
// How much of a text's first line its summary line quotes.
constexpr std::size_t kMostQuoted = 160;

std::int64_t millisecondsOf(const TraceRecord& record) {
    return record.time() * 1000 + static_cast<std::int64_t>(record.milliseconds());
}

// A text and its level by a hash. Only a record of the very text counts as a repeat (Followed::text): texts carry
// what clients sent, and one made to share another's hash would otherwise hide it.
std::uint64_t keyOf(const RepeatedRecords::TextHash& hash, const TraceRecord& record) {
    return hash(record.text()) ^
           (static_cast<std::uint64_t>(static_cast<std::uint32_t>(record.level())) * 0x9e3779b97f4a7c15ULL);
}

std::string quotedOf(const std::string& text) {
    const std::size_t lineEnd = std::min(text.find_first_of("\r\n"), text.size());
    if (lineEnd <= kMostQuoted) {
        return text.substr(0, lineEnd);
    }
    return text.substr(0, kMostQuoted) + "\xe2\x80\xa6";
}

// A text written within the last second, and what of it was left out since.
struct Followed {
    std::string text;
    std::int64_t since = 0;
    std::uint64_t leftOut = 0;
    // Kept from its first repeat on: what its summary line needs.
    std::string quoted;
    std::string component;
    int level = 0;
    std::uint32_t processId = 0;
    std::uint32_t threadId = 0;
    std::int16_t minutesWestOfUtc = 0;
};

TraceRecord summaryOf(const Followed& followed, std::int64_t now) {
    TraceClockReading time;
    time.seconds = now / 1000;
    time.milliseconds = static_cast<std::uint16_t>(now % 1000);
    time.minutesWestOfUtc = followed.minutesWestOfUtc;
    return TraceRecord(
        followed.component,
        followed.quoted + " (" + std::to_string(followed.leftOut) + " more like this in the last second)",
        followed.level, followed.processId, followed.threadId, 0, time);
}

}  // namespace

struct RepeatedRecords::State {
    explicit State(TextHash textHash) : hash(std::move(textHash)) {}

    // Ends the following of the texts written at `until` or before, giving the summary lines of those with repeats.
    void expire(std::int64_t until, std::vector<TraceRecord>& due) {
        while (!order.empty() && order.front().second <= until) {
            const auto found = followed.find(order.front().first);
            if (found != followed.end() && found->second.since == order.front().second) {
                if (found->second.leftOut != 0) {
                    due.push_back(summaryOf(found->second, now));
                }
                followedBytes -= found->second.text.size();
                followed.erase(found);
            }
            order.pop_front();
        }
    }

    const TextHash hash;
    std::mutex lock;
    std::unordered_map<std::uint64_t, Followed> followed;
    std::size_t followedBytes = 0;
    // The followed texts' keys by the time they were written, earliest first.
    std::deque<std::pair<std::uint64_t, std::int64_t>> order;
    // The latest record time seen: records of several threads may reach here a little out of order.
    std::int64_t now = std::numeric_limits<std::int64_t>::min();
};

RepeatedRecords::RepeatedRecords(TextHash hash) : state_(std::make_unique<State>(std::move(hash))) {}

RepeatedRecords::~RepeatedRecords() = default;

bool RepeatedRecords::admit(const TraceRecord& record, std::vector<TraceRecord>& due) {
    State& state = *state_;
    const std::uint64_t key = keyOf(state.hash, record);
    std::lock_guard<std::mutex> guard(state.lock);
    state.now = std::max(state.now, millisecondsOf(record));
    state.expire(state.now - kWindowMilliseconds, due);
    const auto found = state.followed.find(key);
    if (found != state.followed.end()) {
        Followed& repeated = found->second;
        if (repeated.level != record.level() || repeated.text != record.text()) {
            return true;  // another text of the same hash: written, and not followed
        }
        if (repeated.leftOut++ == 0) {
            repeated.quoted = quotedOf(record.text());
            repeated.component = record.component();
            repeated.processId = record.processId();
            repeated.threadId = record.threadId();
            repeated.minutesWestOfUtc = record.timezoneOffset();
        }
        return false;
    }
    if (state.followed.size() < kMostFollowed && state.followedBytes + record.text().size() <= kMostFollowedBytes) {
        Followed fresh;
        fresh.text = record.text();
        fresh.level = record.level();
        fresh.since = state.now;
        state.followedBytes += fresh.text.size();
        state.followed.emplace(key, std::move(fresh));
        state.order.emplace_back(key, state.now);
    }
    return true;
}

std::vector<TraceRecord> RepeatedRecords::drain() {
    std::vector<TraceRecord> due;
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->expire(std::numeric_limits<std::int64_t>::max(), due);
    return due;
}

}  // namespace cctrace
