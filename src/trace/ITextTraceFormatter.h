#pragma once

#include <string>

#include "trace/TraceRecord.h"

namespace cctrace {

// Turns records into text lines, each ending in "\n". Held by shared_ptr; must be usable from
// several threads at once.
class ITextTraceFormatter {
public:
    virtual ~ITextTraceFormatter() = default;
    // The line written before the first record of a file.
    virtual std::string header() = 0;
    // The line written after the last record of a file.
    virtual std::string footer() = 0;
    virtual std::string format(const TraceRecord& record) = 0;
};

}  // namespace cctrace
