#pragma once

#include <memory>
#include <string>

#include "trace/ITraceSink.h"

namespace cctrace {

// Decides which logger a component gets. Held by shared_ptr.
class ITraceConfigurator {
public:
    virtual ~ITraceConfigurator() = default;
    // The logger for `component`; may be empty. TraceManager calls it under its own lock.
    virtual std::shared_ptr<ITraceSink> getSink(const std::string& component) = 0;
};

}  // namespace cctrace
