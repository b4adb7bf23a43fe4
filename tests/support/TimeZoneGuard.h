#pragma once
// Sets the process's local zone from a POSIX TZ string for the guard's life; restores the old one.
// Tests only: the zone is process-wide, so no other thread may read local time meanwhile.

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace quillon_test {

class TimeZoneGuard {
public:
    explicit TimeZoneGuard(const char* tz) {
        if (const char* old = std::getenv("TZ")) previous_ = old;
        setenv("TZ", tz, 1);
        tzset();
    }
    ~TimeZoneGuard() {
        if (previous_) {
            setenv("TZ", previous_->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }
    TimeZoneGuard(const TimeZoneGuard&) = delete;
    TimeZoneGuard& operator=(const TimeZoneGuard&) = delete;

private:
    std::optional<std::string> previous_;
};

// Zones of the date tests: no offset, and Central European time (UTC+1, summer UTC+2).
inline constexpr const char* kUtcZone = "UTC0";
inline constexpr const char* kBerlinZone = "CET-1CEST,M3.5.0,M10.5.0/3";

}  // namespace quillon_test
