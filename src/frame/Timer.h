#pragma once

#include <string>

#include <boost/date_time/posix_time/ptime.hpp>

// Scoped stopwatch. Its destruction logs at Debug level "Timer: <name> took <HH:MM:SS[.ffffff]>";
// nothing is computed when Debug is off. Belongs to one thread.
class Timer {
public:
    explicit Timer(const std::string& name);
    ~Timer();
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

private:
    boost::posix_time::ptime start_;
    std::string name_;
};
