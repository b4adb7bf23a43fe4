// Enrollment package downloads: GetEnrollmentPackageFileData of a stand-in file of 16 and 64 MiB into a
// stream that discards; throughput, and the peak memory the first download of each size adds (about one
// 1 MiB chunk, flat with the file's size).
#include <benchmark/benchmark.h>

#include "bench/support/ConnectedGateway.h"
#include "bench/support/StreamMemory.h"

namespace {

void sizeWindowsFile(int size) { orvoaut::setEnrollmentFileSize(L"windows", size); }

void BM_EnrollmentFileData(benchmark::State& state) {
    const auto size = static_cast<int32_t>(state.range(0));
    bench_gateway::Connected server(sizeWindowsFile, size);
    bench_support::Discarding sink;
    std::ostream out(&sink);
    const auto download = [&] {
        server.gateway.GetEnrollmentPackageFileData("501", "windows", "exe", "Chrome", 0, size, out, "0");
    };
    const long before = bench_support::residentKiB();
    bench_support::resetPeak();
    download();
    state.counters["peak_extra_KiB"] = double(bench_support::peakKiB() - before);
    for (auto _ : state) download();
    state.SetBytesProcessed(int64_t(state.iterations()) * size);
}
BENCHMARK(BM_EnrollmentFileData)->Arg(16 << 20)->Arg(64 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
