#include "frame/Timer.h"

#include <sys/time.h>

#include <boost/date_time/c_time.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>

#include <ctime>

#include "trace/Log.h"

namespace {

// The local time of a clock reading, made as the date-time library's microsecond clock makes it.
// Raises std::runtime_error "could not convert calendar time to local time" as that clock does.
boost::posix_time::ptime localTime(std::int64_t seconds, std::int32_t microseconds) {
    const std::time_t time = static_cast<std::time_t>(seconds);
    std::tm local{};
    boost::date_time::c_time::localtime(&time, &local);
    const boost::gregorian::date day(static_cast<unsigned short>(local.tm_year + 1900),
                                     static_cast<unsigned short>(local.tm_mon + 1),
                                     static_cast<unsigned short>(local.tm_mday));
    return boost::posix_time::ptime(day, boost::posix_time::time_duration(local.tm_hour, local.tm_min, local.tm_sec) +
                                             boost::posix_time::microseconds(microseconds));
}

}  // namespace

Timer::Timer(const std::string& name) {
    timeval now{};
    gettimeofday(&now, nullptr);
    startSeconds_ = now.tv_sec;
    startMicroseconds_ = static_cast<std::int32_t>(now.tv_usec);
    name_ = name;
}

std::string Timer::elapsedText() const {
    timeval now{};
    gettimeofday(&now, nullptr);
    return boost::posix_time::to_simple_string(localTime(now.tv_sec, static_cast<std::int32_t>(now.tv_usec)) -
                                               localTime(startSeconds_, startMicroseconds_));
}

Timer::~Timer() {
    try {
        QLOG_DEBUG << "Timer: <" << name_ << "> took <" << elapsedText() << ">";
    } catch (...) {
        // A timing line is not worth ending the process for.
    }
}
