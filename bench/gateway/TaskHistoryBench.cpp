// GetTaskHistory without paging over 10,000 and 100,000 events of one task (every event asked for, by
// the host that raised them), into the text rows the getTaskHistory command answers from: rows per second
// and the peak of memory held while one call runs; both should grow linearly with the events. The local
// zone is read once, as the program does at its start.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "bench/support/ConnectedGateway.h"
#include "gateway/OrvoautDecorator.h"
#include "orvoaut/testing/Orvoaut.h"
#include "orvoaut/testing/ServerControl.h"

namespace {

// Bytes held through operator new, now and at their peak since the last reset.
std::atomic<long long> heldBytes{0};
std::atomic<long long> peakBytes{0};

void counted(void* p) {
    if (!p) return;
    const long long now = heldBytes.fetch_add(static_cast<long long>(malloc_usable_size(p))) +
                          static_cast<long long>(malloc_usable_size(p));
    long long peak = peakBytes.load();
    while (now > peak && !peakBytes.compare_exchange_weak(peak, now)) {
    }
}

}  // namespace

// The replacements pair malloc with free themselves; GCC sees only the new/free pair.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    void* p = std::malloc(size ? size : 1);
    if (!p) throw std::bad_alloc();
    counted(p);
    return p;
}
void operator delete(void* p) noexcept {
    if (p) heldBytes.fetch_sub(static_cast<long long>(malloc_usable_size(p)));
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
#pragma GCC diagnostic pop

namespace {

const std::wstring kHost = L"bench-host";

void BM_GetTaskHistory(benchmark::State& state) {
    const int events = static_cast<int>(state.range(0));
    OrvoautDecorator gateway;
    bench_gateway::connect(gateway);
    // The seeded "Full scan" (TSK-2) has no history of its own.
    if (!orvoaut::appendTaskEvents("main", L"TSK-2", events, L"TQPRCI_TaskState", 4, kHost, L"Scan completed."))
        state.SkipWithError("no task TSK-2");
    long long peak = 0;
    size_t rowsPerCall = 0;
    for (auto _ : state) {
        TextRows rows;
        const long long before = heldBytes.load();
        peakBytes.store(before);
        gateway.GetTaskHistory(&rows, "TSK-2", 0, "bench-host", "rise_time", false, "0");
        peak = std::max(peak, peakBytes.load() - before);
        rowsPerCall = rows.size();
        benchmark::DoNotOptimize(rows);
    }
    state.counters["rows"] = double(rowsPerCall);
    state.counters["rows/s"] = benchmark::Counter(double(rowsPerCall), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["peak MiB"] = double(peak) / (1024.0 * 1024.0);
    state.counters["peak B/row"] = rowsPerCall ? double(peak) / double(rowsPerCall) : 0.0;
    state.SetComplexityN(events);
}
BENCHMARK(BM_GetTaskHistory)->Arg(10000)->Arg(100000)->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond);

}  // namespace
