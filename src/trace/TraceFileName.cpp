/*
 * Builds the ending of a log file's name from a clock reading, shown in local time, and a process
 * id; the one-argument form reads the clock itself.
 */
#include "trace/TraceFileName.h"

#include <cstdio>
#include <ctime>

namespace cctrace {

std::string makeTraceFileSuffix(const TraceClockReading& now, std::uint32_t processId) {
    const std::time_t seconds = static_cast<std::time_t>(now.seconds);
    std::tm local{};
    localtime_r(&seconds, &local);
    char suffix[96];
    // tm_year counts from 1900 and tm_mon from 0, so 114 and 9 give "201410".
    std::snprintf(suffix, sizeof suffix, "_%04d%02d%02d_%02d%02d%02d%u_%u.log", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, static_cast<unsigned>(now.milliseconds),
                  static_cast<unsigned>(processId));
    return suffix;
}

std::string makeTraceFileSuffix(std::uint32_t processId) { return makeTraceFileSuffix(readTraceClock(), processId); }

}  // namespace cctrace
