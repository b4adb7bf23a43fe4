#pragma once

#include <cstdint>

namespace cctrace {

// The ids a trace line shows: getpid() and gettid().
std::uint32_t currentProcessId();
std::uint32_t currentThreadId();

}  // namespace cctrace
