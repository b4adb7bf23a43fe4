/*
 * Builds records whose text and clock fields are set at construction. The short constructor reads
 * both clocks and delegates to the full one.
 */
#include "trace/TraceRecord.h"

#include <utility>

namespace cctrace {

TraceRecord::TraceRecord(std::string component, std::string text, int level, std::uint32_t processId,
                         std::uint32_t threadId)
    : TraceRecord(std::move(component), std::move(text), level, processId, threadId, std::clock(), readTraceClock()) {}

TraceRecord::TraceRecord(std::string component, std::string text, int level, std::uint32_t processId,
                         std::uint32_t threadId, std::clock_t clockTicks, const TraceClockReading& time)
    : component_(std::move(component)),
      text_(std::move(text)),
      level_(level),
      clockTicks_(clockTicks),
      threadId_(threadId),
      processId_(processId),
      time_(time) {}

// Uses the constructor with explicit clock fields, so the copy keeps the time of the original
// message instead of being stamped again.
TraceRecord TraceRecord::withText(std::string text) const {
    return TraceRecord(component_, std::move(text), level_, processId_, threadId_, clockTicks_, time_);
}

}  // namespace cctrace
