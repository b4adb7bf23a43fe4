#pragma once

#include <cstdint>

namespace cctrace {

// One reading of the system clock, as a trace record keeps it.
struct TraceClockReading {
    std::int64_t seconds = 0;           // since 1970-01-01 00:00:00 UTC
    std::uint16_t milliseconds = 0;     // 0..999
    std::int16_t minutesWestOfUtc = 0;  // the local zone's current offset, minutes west of UTC
};

// Reads the clock now.
TraceClockReading readTraceClock();

}  // namespace cctrace
