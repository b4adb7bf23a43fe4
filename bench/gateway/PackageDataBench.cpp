// Package downloads: GetPackageData of the stand-in's 256 MiB executable package into a stream that
// discards, beside copying as many bytes from memory in 1 MiB blocks into the same stream; and the peak
// memory the download adds (it should hold about one 1 MiB chunk, whatever the package's size).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bench/support/ConnectedGateway.h"
#include "bench/support/StreamMemory.h"
#include "gateway/OrvoautDecorator.h"
#include "orvoaut/testing/Orvoaut.h"
#include "orvoaut/testing/ServerControl.h"

namespace {

constexpr const char* kLargePackage = "401";  // 256 MiB in the seed data
constexpr size_t kPackageSize = size_t(256) << 20;
constexpr size_t kBlock = size_t(1) << 20;

using bench_support::Discarding;
using bench_support::peakKiB;
using bench_support::resetPeak;
using bench_support::residentKiB;

void BM_GetPackageData256MiB(benchmark::State& state) {
    OrvoautDecorator gateway;
    bench_gateway::connect(gateway);
    Discarding sink;
    std::ostream out(&sink);
    // The first download of the process shows the memory it needs: later ones reuse what the
    // allocator kept from it.
    static const long firstExtraKiB = [&] {
        const long before = residentKiB();
        resetPeak();
        gateway.GetPackageData("filename=\"bench.exe\"", kLargePackage, out, true);
        return peakKiB() - before;
    }();
    for (auto _ : state) gateway.GetPackageData("filename=\"bench.exe\"", kLargePackage, out, true);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kPackageSize));
    state.counters["peak_extra_KiB"] = double(firstExtraKiB);
}
BENCHMARK(BM_GetPackageData256MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

// The yardstick: 256 MiB copied from memory in 1 MiB blocks into the same kind of stream.
void BM_CopyFromMemory256MiB(benchmark::State& state) {
    std::vector<char> source(kPackageSize, 'x');
    for (size_t i = 0; i < source.size(); i += 4096) source[i] = char(i >> 12);
    std::vector<char> block(kBlock);
    Discarding sink;
    std::ostream out(&sink);
    for (auto _ : state) {
        for (size_t at = 0; at < source.size(); at += kBlock) {
            std::memcpy(block.data(), source.data() + at, kBlock);
            benchmark::DoNotOptimize(block.data());
            out.write(block.data(), std::streamsize(kBlock));
            out.flush();
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kPackageSize));
}
BENCHMARK(BM_CopyFromMemory256MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
