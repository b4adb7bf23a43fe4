/*
 * Starts tracing in a fixed order: level check, configurator, then the flag log statements test.
 */
#include "trace/InitTrace.h"

#include <memory>
#include <stdexcept>

#include "trace/Log.h"
#include "trace/SingleFileTraceConfigurator.h"
#include "trace/SystemIds.h"
#include "trace/TraceManager.h"

namespace cctrace {

void checkTraceLevel(int traceLevel) {
    if (traceLevel < 1 || traceLevel > 5) {
        throw std::runtime_error("wrong log level " + std::to_string(traceLevel) + ". must be from 1 to 5");
    }
}

void initTrace(const std::wstring& prefix, int traceLevel) {
    checkTraceLevel(traceLevel);
    // Inverts the scale: level 2 gives threshold 4, level 5 gives 1.
    auto configurator = std::make_shared<SingleFileTraceConfigurator>(prefix, 6 - traceLevel, currentProcessId());
    TraceManager::instance().setConfigurator(configurator);
    // Last, so no statement passes the flag before a configurator is installed.
    traceEnabled.store(true);
}

}  // namespace cctrace
