#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "trace/ITraceConfigurator.h"
#include "trace/Log.h"
#include "trace/TraceLevel.h"

namespace quillon_test {

// Keeps the records it receives in memory. Thread-safe.
class MemoryTraceSink : public cctrace::ITraceSink {
public:
    explicit MemoryTraceSink(int threshold);
    ~MemoryTraceSink() override;

    void write(const cctrace::TraceRecord& record) override;
    int getLevel() const override;

    std::vector<cctrace::TraceRecord> records() const;
    void clear();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Hands out the one sink it was given, whatever the component.
class OneSinkConfigurator : public cctrace::ITraceConfigurator {
public:
    explicit OneSinkConfigurator(std::shared_ptr<cctrace::ITraceSink> sink) : sink_(std::move(sink)) {}
    std::shared_ptr<cctrace::ITraceSink> getSink(const std::string&) override { return sink_; }

private:
    std::shared_ptr<cctrace::ITraceSink> sink_;
};

// For the life of the guard, every log statement at or above `threshold` lands in memory:
// installs a configurator that hands out one MemoryTraceSink and switches tracing on; the
// destructor puts back the previous configurator and flag. Use from one test at a time.
//
//   quillon_test::TraceCapture trace(cctrace::Level::Debug);
//   runTheCode();
//   EXPECT_FALSE(trace.contains("secret"));
class TraceCapture {
public:
    explicit TraceCapture(cctrace::Level threshold = cctrace::Level::Debug);
    ~TraceCapture();
    TraceCapture(const TraceCapture&) = delete;
    TraceCapture& operator=(const TraceCapture&) = delete;

    std::vector<cctrace::TraceRecord> records() const;
    // The texts of the records in order, "[file:line] " prefix included.
    std::vector<std::string> texts() const;
    // The texts joined by "\n".
    std::string joined() const;
    // Whether any record's text contains `fragment`.
    bool contains(const std::string& fragment) const;
    void clear();

    const std::shared_ptr<MemoryTraceSink>& sink() const { return sink_; }

private:
    std::shared_ptr<MemoryTraceSink> sink_;
    std::shared_ptr<cctrace::ITraceConfigurator> previousConfigurator_;
    bool previousEnabled_;
};

}  // namespace quillon_test
