#include "gateway/GatewayClock.h"

#include <thread>

namespace gateway {

namespace {

class SystemClock final : public IGatewayClock {
public:
    void sleep(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }
    std::chrono::system_clock::time_point now() override { return std::chrono::system_clock::now(); }
};

}  // namespace

std::shared_ptr<IGatewayClock> systemClock() { return std::make_shared<SystemClock>(); }

}  // namespace gateway
