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
#include <vector>

#include "trace/TraceLevel.h"

namespace cctrace {
namespace {

constexpr std::int64_t kWindowMilliseconds = 1000;
// Texts followed at once, and their bytes. Beyond them a new text is written unfollowed, so that a flood of texts
// ever new holds no more memory than this.
constexpr std::size_t kMostFollowed = 8192;
constexpr std::size_t kMostFollowedBytes = 8 << 20;
// How much of a text's first line its summary line quotes.
constexpr std::size_t kMostQuoted = 160;
// Texts of several lines written within a second with the same first line (their throw site) at one level: a
// diagnostic that carries a value a client sent is new text at each request.
constexpr int kMostTextsOfOneSite = 8;

std::int64_t millisecondsOf(std::int64_t seconds, std::uint16_t milliseconds) {
    return seconds * 1000 + static_cast<std::int64_t>(milliseconds);
}

// A text and its level by a hash. Only a record of the very text counts as a repeat (Followed::text): texts carry
// what clients sent, and one made to share another's hash would otherwise hide it.
std::uint64_t keyOf(const RepeatedRecords::TextHash& hash, const std::string& text, int level) {
    return hash(text) ^ (static_cast<std::uint64_t>(static_cast<std::uint32_t>(level)) * 0x9e3779b97f4a7c15ULL);
}

// Info and Debug are the levels an administrator sets to follow requests one by one: each of their records is
// written. The flood the check is for is what a service's usual level writes.
bool isCollapsed(int level) { return level >= static_cast<int>(Level::Warning); }

// Two searches for a character each: find_first_of looks up its set at every character, a cost on every record.
std::size_t firstLineEnd(const std::string& text) { return std::min({text.find('\n'), text.find('\r'), text.size()}); }

// Whether a line with text of its own follows the first: a line break at the end alone makes no second line.
bool hasSeveralLines(const std::string& text) {
    const std::size_t lineEnd = firstLineEnd(text);
    return lineEnd < text.size() && text.find_first_not_of("\r\n", lineEnd) != std::string::npos;
}

std::string quotedOf(const std::string& text) {
    const std::size_t lineEnd = firstLineEnd(text);
    if (lineEnd <= kMostQuoted) {
        return text.substr(0, lineEnd);
    }
    return text.substr(0, kMostQuoted) + "\xe2\x80\xa6";
}

// A text written within the last second, or the first line of texts of several lines, and what of it was left out
// since.
struct Followed {
    std::string text;
    std::int64_t since = 0;
    std::uint64_t leftOut = 0;
    int written = 1;  // the texts of a first line written since
    // Kept from its first record left out on: what its summary line needs.
    std::string quoted;
    std::string component;
    int level = 0;
    std::uint32_t processId = 0;
    std::uint32_t threadId = 0;
    std::int16_t minutesWestOfUtc = 0;

    bool follows(const std::string& otherText, int otherLevel) const {
        return level == otherLevel && text == otherText;
    }

    void leaveOut(const TraceRecord& record) {
        if (leftOut++ == 0) {
            quoted = quotedOf(record.text());
            component = record.component();
            processId = record.processId();
            threadId = record.threadId();
            minutesWestOfUtc = record.timezoneOffset();
        }
    }
};

using FollowedMap = std::unordered_map<std::uint64_t, Followed>;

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

    // Takes `at` for the time now; a time more than the window before it is the clock stepped back, which ends
    // every following. Gives the summary lines then due.
    void advance(std::int64_t at, std::vector<TraceRecord>& due) {
        if (at + kWindowMilliseconds < now) {
            now = at;
            expire(std::numeric_limits<std::int64_t>::max(), due);
        } else {
            now = std::max(now, at);
            expire(now - kWindowMilliseconds, due);
        }
    }

    // Ends the following of the texts and first lines written at `until` or before, giving the summary lines of
    // those with records left out.
    void expire(std::int64_t until, std::vector<TraceRecord>& due) {
        while (!order.empty() && order.front().since <= until) {
            FollowedMap& map = order.front().firstLine ? firstLines : texts;
            const auto found = map.find(order.front().key);
            if (found != map.end() && found->second.since == order.front().since) {
                if (found->second.leftOut != 0) {
                    due.push_back(summaryOf(found->second, now));
                }
                followedBytes -= found->second.text.size();
                map.erase(found);
            }
            order.pop_front();
        }
    }

    // Follows `text` from now on, unless the bound on what is followed is reached.
    void follow(FollowedMap& map, bool firstLine, std::uint64_t key, std::string text, int level) {
        if (texts.size() + firstLines.size() >= kMostFollowed || followedBytes + text.size() > kMostFollowedBytes) {
            return;
        }
        Followed fresh;
        fresh.text = std::move(text);
        fresh.level = level;
        fresh.since = now;
        followedBytes += fresh.text.size();
        map.emplace(key, std::move(fresh));
        order.push_back({key, now, firstLine});
    }

    // Whether a record of several lines whose text was not written within the second is left out: its first line
    // had its share of texts written then.
    bool leftOutAtItsSite(const TraceRecord& record) {
        std::string firstLine = record.text().substr(0, firstLineEnd(record.text()));
        const std::uint64_t key = keyOf(hash, firstLine, record.level());
        const auto found = firstLines.find(key);
        if (found == firstLines.end()) {
            follow(firstLines, true, key, std::move(firstLine), record.level());
            return false;
        }
        Followed& site = found->second;
        if (!site.follows(firstLine, record.level())) {
            return false;  // another first line of the same hash: not bounded with it
        }
        if (site.written == kMostTextsOfOneSite) {
            site.leaveOut(record);
            return true;
        }
        ++site.written;
        return false;
    }

    struct Due {
        std::uint64_t key;
        std::int64_t since;
        bool firstLine;
    };

    const TextHash hash;
    std::mutex lock;
    FollowedMap texts;
    FollowedMap firstLines;  // of texts of several lines
    std::size_t followedBytes = 0;
    // What is followed by the time it was first written, earliest first.
    std::deque<Due> order;
    // The latest record time seen: records of several threads may reach here a little out of order.
    std::int64_t now = std::numeric_limits<std::int64_t>::min();
};

RepeatedRecords::RepeatedRecords(TextHash hash) : state_(std::make_unique<State>(std::move(hash))) {}

RepeatedRecords::~RepeatedRecords() = default;

bool RepeatedRecords::admit(const TraceRecord& record, std::vector<TraceRecord>& due) {
    State& state = *state_;
    const bool collapsed = isCollapsed(record.level());
    const std::uint64_t key = collapsed ? keyOf(state.hash, record.text(), record.level()) : 0;
    std::lock_guard<std::mutex> guard(state.lock);
    state.advance(millisecondsOf(record.time(), record.milliseconds()), due);
    if (!collapsed) {
        return true;
    }
    const auto found = state.texts.find(key);
    const bool followed = found != state.texts.end();
    if (followed && found->second.follows(record.text(), record.level())) {
        found->second.leaveOut(record);
        return false;
    }
    if (hasSeveralLines(record.text()) && state.leftOutAtItsSite(record)) {
        return false;
    }
    if (!followed) {  // else another text of the same hash: written, and not followed
        state.follow(state.texts, false, key, record.text(), record.level());
    }
    return true;
}

std::vector<TraceRecord> RepeatedRecords::due(const TraceClockReading& time) {
    std::vector<TraceRecord> lines;
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->advance(millisecondsOf(time.seconds, time.milliseconds), lines);
    return lines;
}

std::vector<TraceRecord> RepeatedRecords::drain() {
    std::vector<TraceRecord> due;
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->expire(std::numeric_limits<std::int64_t>::max(), due);
    return due;
}

}  // namespace cctrace
