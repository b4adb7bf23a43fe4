#pragma once

#include <string>

namespace cctrace {

// The trace set-up of the process entry: installs a SingleFileTraceConfigurator writing to
// `prefix` + "_<date>_<time>_<pid>.log" with the threshold 6 - traceLevel, then switches tracing
// on. `traceLevel` 1 writes only Fatal messages (so the program writes nothing and creates no
// file); 5 writes every level.
// Raises what checkTraceLevel raises for any other level, before anything is installed. Call once, at
// start-up, before other threads log.
void initTrace(const std::wstring& prefix, int traceLevel);

// Raises std::runtime_error "wrong log level <n>. must be from 1 to 5" unless 1 <= traceLevel <= 5.
void checkTraceLevel(int traceLevel);

}  // namespace cctrace
