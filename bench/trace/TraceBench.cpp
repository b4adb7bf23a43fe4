// Cost of a log statement that its level keeps out, and records per second written to the
// trace file by 1 and 8 threads.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "trace/Log.h"
#include "trace/SingleFileTraceConfigurator.h"
#include "trace/TraceManager.h"

namespace {

const std::wstring kWide = L"conversion that must not happen";

// Installs a single-file configurator writing into a fresh temporary folder; removes it after.
class TraceFileSetup {
public:
    // mkdtemp replaces the X's in place, hence the writable, null-terminated copy of the pattern.
    // The configurator is installed before tracing is switched on, so statements that see the flag
    // set find it there.
    explicit TraceFileSetup(int threshold) {
        std::string pattern = (std::filesystem::temp_directory_path() / "quillon-bench-XXXXXX").string();
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        folder_ = mkdtemp(buffer.data()) != nullptr ? buffer.data() : std::filesystem::temp_directory_path();
        cctrace::TraceManager::instance().setConfigurator(std::make_shared<cctrace::SingleFileTraceConfigurator>(
            (folder_ / "bench").wstring(), threshold, cctrace::currentProcessId()));
        cctrace::traceEnabled.store(true);
    }
    // Undoes the constructor in reverse: tracing goes off before the configurator is removed, and
    // the folder is deleted last. The error_code overload keeps a failed deletion from throwing
    // out of the destructor.
    ~TraceFileSetup() {
        cctrace::traceEnabled.store(false);
        cctrace::TraceManager::instance().setConfigurator(nullptr);
        cctrace::getTraceLogger();
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

private:
    std::filesystem::path folder_;
};

void BM_StatementWithTracingOff(benchmark::State& state) {
    cctrace::traceEnabled.store(false);
    int i = 0;
    for (auto _ : state) {
        QLOG_DEBUG << "value " << ++i << kWide;
    }
}
BENCHMARK(BM_StatementWithTracingOff);

// Unlike in BM_StatementWithTracingOff the flag is on here, so it is the threshold that rejects
// the statement.
void BM_StatementBelowThreshold(benchmark::State& state) {
    TraceFileSetup setup(5);  // the default TraceLevel 1: only Fatal would be written
    int i = 0;
    for (auto _ : state) {
        QLOG_DEBUG << "value " << ++i << kWide;
    }
}
BENCHMARK(BM_StatementBelowThreshold);

std::unique_ptr<TraceFileSetup> fileSetup;

void BM_RecordsToFile(benchmark::State& state) {
    // Thread 0 alone creates and drops the shared setup. The library holds all threads at the
    // start and at the end of the timed loop, so the file is ready before the first record and
    // stays until the last thread is done.
    if (state.thread_index() == 0) {
        fileSetup = std::make_unique<TraceFileSetup>(1);
    }
    int i = 0;
    for (auto _ : state) {
        QLOG_DEBUG << "request " << ++i << " answered in " << 0.25 << " ms";
    }
    state.SetItemsProcessed(state.iterations());
    if (state.thread_index() == 0) {
        fileSetup.reset();
    }
}
BENCHMARK(BM_RecordsToFile)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace
