/*
 * Builds one file sink at construction and hands it out for every component, so all share one file
 * and threshold.
 */
#include "trace/SingleFileTraceConfigurator.h"

#include "cctool/Conversion.h"
#include "trace/FileTraceSink.h"
#include "trace/TraceFileName.h"

namespace cctrace {

// Reads the clock once here, so the file name carries the construction time, not that of the first
// record.
SingleFileTraceConfigurator::SingleFileTraceConfigurator(const std::wstring& prefix, int threshold,
                                                         std::uint32_t processId)
    : SingleFileTraceConfigurator(prefix, threshold, processId, readTraceClock()) {}

SingleFileTraceConfigurator::SingleFileTraceConfigurator(const std::wstring& prefix, int threshold,
                                                         std::uint32_t processId, const TraceClockReading& now)
    : sink_(std::make_shared<FileTraceSink>(cctool::conv_to_char(prefix) + makeTraceFileSuffix(now, processId), nullptr,
                                            threshold)) {}

SingleFileTraceConfigurator::~SingleFileTraceConfigurator() = default;

// Ignores the component; the caller becomes a co-owner, so the sink can outlive this configurator.
std::shared_ptr<ITraceSink> SingleFileTraceConfigurator::getSink(const std::string&) { return sink_; }

std::string SingleFileTraceConfigurator::path() const { return sink_->path(); }

}  // namespace cctrace
