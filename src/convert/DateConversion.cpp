/*
 * Converts between broken-down times, Unix seconds, ISO text and OLE day numbers, each function on
 * its own and without shared state.
 */
#include "convert/DateConversion.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "frame/LocalTime.h"
#include "trace/Log.h"

namespace bvclient {
namespace {

// The largest time the system's date conversion accepts: 3000-12-31 23:59:59 UTC.
constexpr int64_t kLastConvertibleSecond = 32535215999;
constexpr int64_t kSecondsPerDay = 86400;
// Added to a count of days since 1970, this gives the OLE day.
constexpr int64_t kUnixEpochDay = 25569;  // 1970-01-01 as an OLE day number

}  // namespace

int64_t systemTimeToUnixTime(const SYSTEMTIME& fields) {
    // Logged in the C library's tm convention: March 2024 appears as 124 2.
    QLOG_DEBUG << "Converting system time to unix: " << fields.wYear - 1900 << ' ' << fields.wMonth - 1 << ' '
               << fields.wDay << ' ' << fields.wHour << ' ' << fields.wMinute << ' ' << fields.wSecond;
    int64_t seconds = localSecondsOf(fields);
    // Because -1 stands for every rejected time, callers cannot tell the reasons apart.
    if (seconds < 0 || seconds > kLastConvertibleSecond) seconds = -1;
    QLOG_DEBUG << "Returning unix time: <" << std::to_string(seconds) << ">";
    return seconds;
}

std::string formatIsoTime(const SYSTEMTIME& fields) {
    char text[48];
    // Six 16-bit fields of at most five digits, six separators and the NUL need 37 bytes, so even
    // nonsense fields fit.
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", fields.wYear, fields.wMonth, fields.wDay,
                  fields.wHour, fields.wMinute, fields.wSecond);
    QLOG_DEBUG << "Returning iso time: <" << text << ">";
    return text;
}

DATE wholeDayFromUnixSeconds(int64_t seconds) {
    // Rounded down, not toward zero: a time of day before 1970 stays on its own day.
    int64_t days = seconds / kSecondsPerDay;
    // Second -1 divides to day 0 with remainder -1, so it becomes day -1, OLE day 25568.
    if (seconds % kSecondsPerDay < 0) --days;
    return static_cast<DATE>(days + kUnixEpochDay);
}

DATE parseDayNumber(const std::string& text) {
    const char* begin = text.data();
    const char* end = begin + text.size();
    int32_t whole = 0;
    auto integer = std::from_chars(begin, end, whole);
    // Requiring the end rejects trailing characters: "45000.5" stops at the point and is tried as
    // a real.
    if (integer.ec == std::errc() && integer.ptr == end) return static_cast<DATE>(whole);
    double real = 0;
    auto number = std::from_chars(begin, end, real);
    if (number.ec == std::errc() && number.ptr == end && std::isfinite(real)) {
        // "3000000000" overflows 32 bits but parses as a real; lacking a point or exponent, it is
        // reported as out of range.
        bool hasFraction = text.find_first_of(".eE") != std::string::npos;
        if (hasFraction) return real;
        throw std::out_of_range("date number out of range: " + text);
    }
    throw std::invalid_argument("date text is not a number: " + text);
}

}  // namespace bvclient
