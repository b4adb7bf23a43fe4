#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "trace/TraceRecord.h"

namespace cctrace {

// Keeps one message sent over and over (a client's flood of the same request) from filling the trace: the first
// record of a text at its level is written; the same text at that level again within a second of it is left out and
// counted; once that second has passed, the next record of any text brings one line saying how many were left out:
// the text's first line, then " (N more like this in the last second)". A text after a quiet second is written
// again. Texts of several lines (a diagnostic, whose lines carry what a client sent) are bounded by their first line
// too: beyond 8 texts of one first line at one level within a second, the others are left out and counted under
// that first line. All this holds at Warning and above; every record of Info and Debug, the levels set to follow
// requests one by one, is written. Times are the records' own; a time more than a second before the latest is the
// clock stepped back, and what was followed ends there. Thread-safe: its lock guards a look-up in memory only, never
// a write.
class RepeatedRecords {
public:
    // What it files texts by; only a record of the very text is taken for a repeat, whatever their hashes.
    using TextHash = std::function<std::size_t(const std::string&)>;

    explicit RepeatedRecords(TextHash hash = std::hash<std::string>{});
    ~RepeatedRecords();
    RepeatedRecords(const RepeatedRecords&) = delete;
    RepeatedRecords& operator=(const RepeatedRecords&) = delete;

    // Whether `record` is to be written. Either way appends to `due` the lines due by the record's time, to be
    // written before it.
    bool admit(const TraceRecord& record, std::vector<TraceRecord>& due);
    // The lines due by `time`, as a record of that time would bring them: no record may come for long.
    std::vector<TraceRecord> due(const TraceClockReading& time);
    // The lines of every text with repeats left out, whatever the time (the trace ends).
    std::vector<TraceRecord> drain();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace cctrace
