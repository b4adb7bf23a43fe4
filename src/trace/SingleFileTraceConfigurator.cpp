#include "trace/SingleFileTraceConfigurator.h"

#include "cctool/Conversion.h"
#include "cctool/threading/ReadWriteLock.h"
#include "trace/FileTraceSink.h"
#include "trace/TraceFileName.h"

namespace cctrace {

struct SingleFileTraceConfigurator::State {
    cctool::threading::ReadWriteLock lock;
    std::shared_ptr<FileTraceSink> sink;
};

SingleFileTraceConfigurator::SingleFileTraceConfigurator(const std::wstring& prefix, int threshold,
                                                         std::uint32_t processId)
    : SingleFileTraceConfigurator(prefix, threshold, processId, readTraceClock())
{
}

SingleFileTraceConfigurator::SingleFileTraceConfigurator(const std::wstring& prefix, int threshold,
                                                         std::uint32_t processId, const TraceClockReading& now)
    : state_(std::make_unique<State>())
{
    std::string path = cctool::conv_to_char(prefix) + makeTraceFileSuffix(now, processId);
    cctool::threading::WriteLock guard(state_->lock);
    state_->sink = std::make_shared<FileTraceSink>(std::move(path), nullptr, threshold);
}

SingleFileTraceConfigurator::~SingleFileTraceConfigurator() = default;

std::shared_ptr<ITraceSink> SingleFileTraceConfigurator::getSink(const std::string&)
{
    cctool::threading::ReadLock guard(state_->lock);
    return state_->sink;
}

std::string SingleFileTraceConfigurator::path() const
{
    cctool::threading::ReadLock guard(state_->lock);
    return state_->sink->path();
}

}  // namespace cctrace
