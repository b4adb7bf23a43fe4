#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "trace/ITraceConfigurator.h"

namespace cctrace {

// The process-wide registry of loggers by component name. It caches what the installed
// configurator returns (empty results too). Thread-safe.
class TraceManager {
public:
    // The one manager, made on first use and destroyed at process exit.
    static TraceManager& instance();

    TraceManager(const TraceManager&) = delete;
    TraceManager& operator=(const TraceManager&) = delete;

    // Empties the logger map, then installs `configurator` (may be null: no loggers).
    void setConfigurator(const std::shared_ptr<ITraceConfigurator>& configurator);
    // The installed configurator (may be null).
    std::shared_ptr<ITraceConfigurator> getConfigurator() const;

    // The cached logger for `component` (exact, case-sensitive name), asking the configurator on
    // first request. Empty, and nothing cached, while no configurator is installed. A failure of
    // the configurator passes out with nothing cached.
    std::shared_ptr<ITraceSink> getLogger(const std::string& component);
    // The same, also giving the configuration generation the result belongs to.
    std::shared_ptr<ITraceSink> getLogger(const std::string& component, std::uint32_t& generation);

    // Changes (never 0) with every setConfigurator; lets log statements notice a new configuration
    // without taking a lock.
    std::uint32_t generation() const;

private:
    TraceManager();
    ~TraceManager();

    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace cctrace
