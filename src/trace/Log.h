#pragma once

// The log statement of the program:
//   QLOG_DEBUG << "opened " << name;            // "[" file ":" line "] opened ..." at level Debug
//   QLOG_TEXT(cctrace::Level::Info) << "text";  // the message alone
// Nothing after the macro is evaluated unless tracing is on and the logger's threshold admits
// the level. Each statement is one expression, safe in an unbraced if/else.

#include <atomic>
#include <cstdint>
#include <memory>

#include "trace/ITraceSink.h"
#include "trace/SystemIds.h"
#include "trace/TraceLevel.h"
#include "trace/TraceStream.h"

namespace cctrace {

// The component name of every statement of the program.
inline constexpr const char* kProgramComponent = "quillon";

// False until the trace set-up has installed its configurator; every statement reads it first.
extern std::atomic<bool> traceEnabled;

// The program's logger for "quillon" (may be empty before the trace set-up). Cached; the cache is
// refreshed from TraceManager when empty, when it is the only owner of its logger, and when a
// new configurator has been installed since it was filled. Thread-safe.
std::shared_ptr<ITraceSink> getTraceLogger();

namespace detail {

// The cached logger's (generation << 32 | threshold), 0 while unknown.
extern std::atomic<std::uint64_t> cachedThreshold;
std::uint32_t currentGeneration();
bool admitsSlow(int level);

// Whether a statement of `level` is written: one flag read, then (while the configuration is
// unchanged) one load and a compare.
inline bool admits(int level) {
    if (!traceEnabled.load(std::memory_order_acquire)) {
        return false;
    }
    const std::uint64_t cached = cachedThreshold.load(std::memory_order_acquire);
    if (cached != 0 && static_cast<std::uint32_t>(cached >> 32) == currentGeneration()) {
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(cached)) <= level;
    }
    return admitsSlow(level);
}

}  // namespace detail
}  // namespace cctrace

namespace cctrace {
namespace detail {

// Turns the insertion chain into a void expression, so that the statement can be the other
// branch of a conditional expression. `&` binds more loosely than `<<`, so it applies last.
struct Voidify {
    void operator&(TraceStream&) const {}
};

}  // namespace detail
}  // namespace cctrace

#define QLOG_STREAM_(level)                                                                                           \
    !::cctrace::detail::admits(static_cast<int>(level))                                                               \
        ? (void)0                                                                                                     \
        : ::cctrace::detail::Voidify() & ::cctrace::TraceStream(::cctrace::kProgramComponent,                         \
                                                                ::cctrace::getTraceLogger(), static_cast<int>(level), \
                                                                ::cctrace::currentProcessId(),                        \
                                                                ::cctrace::currentThreadId())                         \
                                             .ref()

// The message alone, at `level` (a cctrace::Level).
#define QLOG_TEXT(level) QLOG_STREAM_(level)
// "[" source file name ":" line "] " and the message.
#define QLOG_AT(level) QLOG_STREAM_(level).withSourcePrefix(__FILE__, __LINE__)

#define QLOG_DEBUG QLOG_AT(::cctrace::Level::Debug)
#define QLOG_INFO QLOG_AT(::cctrace::Level::Info)
#define QLOG_WARNING QLOG_AT(::cctrace::Level::Warning)
#define QLOG_ERROR QLOG_AT(::cctrace::Level::Error)
