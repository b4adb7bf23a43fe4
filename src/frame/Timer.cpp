#include "frame/Timer.h"

#include <boost/date_time/posix_time/posix_time.hpp>

#include "trace/Log.h"

Timer::Timer(const std::string& name)
    : start_(boost::posix_time::microsec_clock::local_time()), name_(name)
{
}

Timer::~Timer()
{
    try {
        QLOG_DEBUG << "Timer: <" << name_ << "> took <"
                   << boost::posix_time::to_simple_string(boost::posix_time::microsec_clock::local_time() - start_)
                   << ">";
    } catch (...) {
        // A timing line is not worth ending the process for.
    }
}
