#pragma once
// The gateway's waits and the clock that dates the tasks it makes: the PDF export's pauses while the server
// exports, the dashboard's pause between statistics passes. Tests give one that moves a fake clock instead.

#include <chrono>
#include <memory>

namespace gateway {

class IGatewayClock {
public:
    virtual ~IGatewayClock() = default;
    // Returns after `duration` (or whatever the clock makes of it).
    virtual void sleep(std::chrono::milliseconds duration) = 0;
    virtual std::chrono::system_clock::time_point now() = 0;
};

// The system clock; the calling thread sleeps. Thread-safe.
std::shared_ptr<IGatewayClock> systemClock();

}  // namespace gateway
