#pragma once

#include <cstdint>
#include <string>

#include "trace/TraceClock.h"

namespace cctrace {

// The trace file name's suffix: "_" YYYYMMDD "_" HHMMSS, the milliseconds without leading
// zeros, "_" process id ".log", from the local time of `now`; e.g. "_20141027_0915027_4312.log".
std::string makeTraceFileSuffix(const TraceClockReading& now, std::uint32_t processId);
// The same at the current time.
std::string makeTraceFileSuffix(std::uint32_t processId);

}  // namespace cctrace
