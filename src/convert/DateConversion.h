#pragma once
// Date texts of the output forms and the day numbers the reader makes from date texts.
// Local time is the C library's (TZ); the functions are thread-safe as mktime is.

#include <cstdint>
#include <string>

#include "platform/com/VariantConvert.h"

namespace bvclient {

// Seconds since 1970-01-01 00:00 UTC of the fields read as local time (daylight saving decided by the
// C library; milliseconds and the day of the week ignored). -1 for a time before 1970 or after the
// year 3000, and for fields the conversion rejects. Logs the record and the result at Debug level.
int64_t systemTimeToUnixTime(const SYSTEMTIME& fields);

// The fields as "YYYY-MM-DDTHH:MM:SSZ", taken as they stand (no conversion to UTC). Logs the result
// at Debug level.
std::string formatIsoTime(const SYSTEMTIME& fields);

// OLE day number whose whole part is the day of a Unix time (fields as UTC); the time of day dropped.
DATE wholeDayFromUnixSeconds(int64_t seconds);

// Reads a day number written in decimal: a 32-bit integer, or a number with a fraction or exponent
// (the exact day number the typed form writes). Raises std::invalid_argument for any other text and
// std::out_of_range for an integer beyond 32 bits.
DATE parseDayNumber(const std::string& text);

}  // namespace bvclient
