/*
 * Fetches the caller's ids afresh, as 32-bit values.
 */
#include "trace/SystemIds.h"

#include <unistd.h>

namespace cctrace {

std::uint32_t currentProcessId() { return static_cast<std::uint32_t>(getpid()); }

// The kernel's id, not pthread_self().
std::uint32_t currentThreadId() { return static_cast<std::uint32_t>(gettid()); }

}  // namespace cctrace
