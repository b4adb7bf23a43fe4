#pragma once

#include "trace/TraceRecord.h"

namespace cctrace {

// Decides whether a sink writes a record. Called from any thread.
class ITraceFilter {
public:
    virtual ~ITraceFilter() = default;
    virtual bool accept(const TraceRecord& record) = 0;
};

}  // namespace cctrace
