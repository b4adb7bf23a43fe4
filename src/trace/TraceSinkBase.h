#pragma once

#include <memory>

#include "trace/ITraceFilter.h"
#include "trace/ITraceSink.h"

namespace cctrace {

// A sink with a list of record filters (empty unless filters are added). Thread-safe.
class TraceSinkBase : public ITraceSink {
public:
    TraceSinkBase();
    ~TraceSinkBase() override;
    TraceSinkBase(const TraceSinkBase&) = delete;
    TraceSinkBase& operator=(const TraceSinkBase&) = delete;

    void addFilter(std::shared_ptr<ITraceFilter> filter);
    // True when every filter accepts `record` (so true without filters).
    bool filter(const TraceRecord& record) const;

private:
    struct Filters;
    std::unique_ptr<Filters> filters_;
};

}  // namespace cctrace
