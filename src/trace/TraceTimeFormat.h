#pragma once

#include <cstdint>
#include <string>

namespace cctrace {

// "HH:MM:SS.mmm" of `time` (seconds since 1970, UTC); "00:00:00" stands in when the time
// cannot be converted.
std::string formatTraceTimeOfDay(std::int64_t time, std::uint16_t milliseconds);

// "MM/DD/YY HH:MM:SS GMT +HH:00": the UTC date and clock of `time` ("00/00/0000 00:00:00" when
// it cannot be converted), then the local zone's offset from UTC in whole hours.
// `minutesWestOfUtc` is the zone offset as TraceClockReading keeps it.
std::string formatTraceDate(std::int64_t time, std::int16_t minutesWestOfUtc);

}  // namespace cctrace
