#pragma once

#include <cstdint>
#include <ctime>
#include <string>

#include "trace/TraceClock.h"

namespace cctrace {

// One finished message. Immutable once built.
class TraceRecord {
public:
    // Stamps the record now (processor clock and wall clock).
    TraceRecord(std::string component, std::string text, int level, std::uint32_t processId, std::uint32_t threadId);
    // With explicit clock fields, for replaying or testing.
    TraceRecord(std::string component, std::string text, int level, std::uint32_t processId, std::uint32_t threadId,
                std::clock_t clockTicks, const TraceClockReading& time);

    // The same record with another text: what a sink writes of it.
    TraceRecord withText(std::string text) const;

    const std::string& component() const { return component_; }
    const std::string& text() const { return text_; }
    int level() const { return level_; }
    std::clock_t clockTicks() const { return clockTicks_; }
    std::uint32_t threadId() const { return threadId_; }
    std::uint32_t processId() const { return processId_; }
    std::int64_t time() const { return time_.seconds; }
    std::uint16_t milliseconds() const { return time_.milliseconds; }
    std::int16_t timezoneOffset() const { return time_.minutesWestOfUtc; }

private:
    std::string component_;
    std::string text_;
    int level_;
    std::clock_t clockTicks_;
    std::uint32_t threadId_;
    std::uint32_t processId_;
    TraceClockReading time_;
};

}  // namespace cctrace
