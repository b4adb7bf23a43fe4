// Cost of a Timer around a piece of work while its Debug line is off (as at the default trace
// level), on one thread and on eight at once.
#include <benchmark/benchmark.h>

#include <memory>

#include "frame/Timer.h"
#include "trace/Log.h"
#include "trace/TraceManager.h"

namespace {

// A logger that admits Error and above only, so that the Timer's Debug line is never written.
class QuietSink : public cctrace::ITraceSink {
public:
    void write(const cctrace::TraceRecord&) override {}
    int getLevel() const override { return static_cast<int>(cctrace::Level::Error); }
};

class QuietConfigurator : public cctrace::ITraceConfigurator {
public:
    std::shared_ptr<cctrace::ITraceSink> getSink(const std::string&) override { return sink_; }

private:
    std::shared_ptr<cctrace::ITraceSink> sink_ = std::make_shared<QuietSink>();
};

void BM_TimerWithDebugOff(benchmark::State& state) {
    if (state.thread_index() == 0) {
        cctrace::TraceManager::instance().setConfigurator(std::make_shared<QuietConfigurator>());
        cctrace::traceEnabled.store(true);
    }
    for (auto _ : state) {
        Timer timer("request");
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TimerWithDebugOff)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace
