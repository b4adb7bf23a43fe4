#include "gateway/GatewayClock.h"

#include <boost/chrono/duration.hpp>
#include <boost/thread/thread.hpp>

namespace gateway {

namespace {

class SystemClock final : public IGatewayClock {
public:
    // An interruption point: a stopping service does not wait for a task's pauses.
    void sleep(std::chrono::milliseconds duration) override {
        boost::this_thread::sleep_for(boost::chrono::milliseconds(duration.count()));
    }
    std::chrono::system_clock::time_point now() override { return std::chrono::system_clock::now(); }
};

}  // namespace

std::shared_ptr<IGatewayClock> systemClock() { return std::make_shared<SystemClock>(); }

}  // namespace gateway
