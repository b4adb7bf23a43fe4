#pragma once

#include <cstdint>
#include <string>

#include <boost/date_time/posix_time/ptime.hpp>

// Scoped stopwatch. Its destruction logs at Debug level "Timer: <name> took <HH:MM:SS[.ffffff]>", the
// difference of the two local clock readings; nothing is computed when Debug is off. Belongs to one thread.
class Timer {
public:
    explicit Timer(const std::string& name);
    ~Timer();
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

private:
    // The elapsed time in the date-time library's duration form.
    std::string elapsedText() const;

    // The raw clock reading: turning it into local time takes the C library's time-zone lock, so that
    // waits until the line is written.
    std::int64_t startSeconds_;
    std::int32_t startMicroseconds_;
    std::string name_;
};
