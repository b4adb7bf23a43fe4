#pragma once

#include "trace/TraceRecord.h"

namespace cctrace {

// A logger: receives finished records. Held by shared_ptr and shared by every thread, so
// implementations guard themselves.
class ITraceSink {
public:
    virtual ~ITraceSink() = default;
    // Writes one record. The threshold is not tested here (the log statement did). May throw.
    virtual void write(const TraceRecord& record) = 0;
    // The threshold: a message of level L is written when getLevel() <= L. Must not change during
    // the sink's life (log statements cache it).
    virtual int getLevel() const = 0;
};

}  // namespace cctrace
