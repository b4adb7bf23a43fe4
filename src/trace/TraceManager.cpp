/*
 * Keeps one logger per component name and drops the whole set when the configuration changes. The
 * configurator, the map and the changes of the generation are guarded by one lock, so a logger and
 * the generation returned with it belong together. Callers can compare generation() without the
 * lock and ask for their logger again when it differs.
 */
#include "trace/TraceManager.h"

#include <atomic>
#include <map>

#include "cctool/threading/Mutex.h"

namespace cctrace {

struct TraceManager::State {
    mutable cctool::threading::Mutex lock;
    std::shared_ptr<ITraceConfigurator> configurator;
    std::map<std::string, std::shared_ptr<ITraceSink>> loggers;
    std::atomic<std::uint32_t> generation{1};
};

TraceManager& TraceManager::instance() {
    static TraceManager manager;
    return manager;
}

TraceManager::TraceManager() : state_(std::make_unique<State>()) {}

TraceManager::~TraceManager() = default;

void TraceManager::setConfigurator(const std::shared_ptr<ITraceConfigurator>& configurator) {
    std::shared_ptr<ITraceConfigurator> previous;
    std::map<std::string, std::shared_ptr<ITraceSink>> dropped;
    {
        cctool::threading::ScopedLock guard(state_->lock);
        dropped.swap(state_->loggers);
        previous = state_->configurator;
        state_->configurator = configurator;
        // After 4294967295 the sum wraps to 0 and 1 is stored instead, so a caller's starting
        // value of 0 never matches a generation.
        std::uint32_t next = state_->generation.load(std::memory_order_relaxed) + 1;
        state_->generation.store(next == 0 ? 1 : next, std::memory_order_release);
    }
    // The old loggers may write their footers as they go; that happens outside the lock.
}

std::shared_ptr<ITraceConfigurator> TraceManager::getConfigurator() const {
    cctool::threading::ScopedLock guard(state_->lock);
    return state_->configurator;
}

std::shared_ptr<ITraceSink> TraceManager::getLogger(const std::string& component) {
    std::uint32_t generation = 0;
    return getLogger(component, generation);
}

std::shared_ptr<ITraceSink> TraceManager::getLogger(const std::string& component, std::uint32_t& generation) {
    cctool::threading::ScopedLock guard(state_->lock);
    generation = state_->generation.load(std::memory_order_relaxed);
    if (!state_->configurator) {
        return nullptr;
    }
    auto found = state_->loggers.find(component);
    if (found != state_->loggers.end()) {
        return found->second;
    }
    // The lock stays held during getSink, so two threads asking for the same new component share
    // one result; a throw leaves before emplace.
    std::shared_ptr<ITraceSink> logger = state_->configurator->getSink(component);
    state_->loggers.emplace(component, logger);
    return logger;
}

std::uint32_t TraceManager::generation() const { return state_->generation.load(std::memory_order_acquire); }

}  // namespace cctrace
