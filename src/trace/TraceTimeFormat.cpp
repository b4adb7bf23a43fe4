#include "trace/TraceTimeFormat.h"

#include <cstdio>
#include <ctime>

namespace cctrace {
namespace {

// Formats the UTC broken-down `time`, or gives `fallback` when it cannot be converted.
std::string formatUtc(std::int64_t time, const char* format, const char* fallback) {
    const std::time_t seconds = static_cast<std::time_t>(time);
    std::tm utc{};
    char text[64];
    if (gmtime_r(&seconds, &utc) == nullptr || std::strftime(text, sizeof text, format, &utc) == 0) {
        return fallback;
    }
    return text;
}

}  // namespace

std::string formatTraceTimeOfDay(std::int64_t time, std::uint16_t milliseconds) {
    char fraction[16];
    std::snprintf(fraction, sizeof fraction, ".%03d", static_cast<int>(milliseconds));
    return formatUtc(time, "%H:%M:%S", "00:00:00") + fraction;
}

std::string formatTraceDate(std::int64_t time, std::int16_t minutesWestOfUtc) {
    // The fields "%x %X" give in the C locale, spelled out so the process locale cannot change them.
    const std::string date = formatUtc(time, "%m/%d/%y %H:%M:%S", "00/00/0000 00:00:00");
    char zone[32];
    std::snprintf(zone, sizeof zone, " GMT %+03d:00", -minutesWestOfUtc / 60);
    return date + zone;
}

}  // namespace cctrace
