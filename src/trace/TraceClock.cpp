/*
 * Reads the wall-clock time together with the local zone's offset.
 */
#include "trace/TraceClock.h"

#include <ctime>

namespace cctrace {

TraceClockReading readTraceClock() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    TraceClockReading reading;
    reading.seconds = now.tv_sec;
    reading.milliseconds = static_cast<std::uint16_t>(now.tv_nsec / 1000000);
    std::tm local{};
    if (localtime_r(&now.tv_sec, &local) != nullptr) {
        // tm_gmtoff counts seconds east of UTC, hence the minus: 7200 at UTC+2 becomes -120.
        reading.minutesWestOfUtc = static_cast<std::int16_t>(-local.tm_gmtoff / 60);
    }
    return reading;
}

}  // namespace cctrace
