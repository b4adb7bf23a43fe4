#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "trace/ITraceConfigurator.h"
#include "trace/TraceClock.h"

namespace cctrace {

class FileTraceSink;

// Gives every component the same file sink, writing to prefix + makeTraceFileSuffix(...).
// The prefix is used as it is: a folder it names is not created. Nothing is opened until the
// first record arrives. Thread-safe.
class SingleFileTraceConfigurator : public ITraceConfigurator {
public:
    // Names the file from the current local time.
    SingleFileTraceConfigurator(const std::wstring& prefix, int threshold, std::uint32_t processId);
    // Names the file from `now`.
    SingleFileTraceConfigurator(const std::wstring& prefix, int threshold, std::uint32_t processId,
                                const TraceClockReading& now);
    ~SingleFileTraceConfigurator() override;
    SingleFileTraceConfigurator(const SingleFileTraceConfigurator&) = delete;
    SingleFileTraceConfigurator& operator=(const SingleFileTraceConfigurator&) = delete;

    // The one file sink, whatever the component.
    std::shared_ptr<ITraceSink> getSink(const std::string& component) override;
    // The trace file's path.
    std::string path() const;

private:
    // Set once at construction, so read without a lock.
    const std::shared_ptr<FileTraceSink> sink_;
};

}  // namespace cctrace
