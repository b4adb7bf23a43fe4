// GetTaskHistory without paging over 10,000 and 100,000 events of one task (every event asked for, by
// the host that raised them), into the text rows the getTaskHistory command answers from: rows per second
// and the peak of heap memory held while one call runs; both should grow linearly with the events. The local
// zone is read once, as the program does at its start. BM_ServerShare is the embedded server's part of the
// same call; the console's own cost per row is the difference.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>

#include "bench/support/ConnectedGateway.h"
#include "gateway/OrvoautDecorator.h"
#include "gateway/TaskHistoryQuery.h"
#include "orvoaut/testing/Orvoaut.h"
#include "orvoaut/testing/ServerControl.h"
#include "records/AttributeLists.h"

namespace {

// Heap bytes the calling thread holds, now and at their peak since the last reset. Every block is counted,
// operator new's and the COM texts' alike: the allocation functions below stand in for the C library's and
// forward to it. A call runs on one thread, the embedded server's part included, so the count is per thread:
// no shared cache line on every allocation, and other threads' blocks stay out of it.
thread_local long long heldBytes = 0;
thread_local long long peakBytes = 0;

void* counted(void* p) {
    if (!p) return p;
    heldBytes += static_cast<long long>(malloc_usable_size(p));
    peakBytes = std::max(peakBytes, heldBytes);
    return p;
}

void uncounted(void* p) {
    if (p) heldBytes -= static_cast<long long>(malloc_usable_size(p));
}

}  // namespace

extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
void __libc_free(void*);

void* malloc(std::size_t size) { return counted(__libc_malloc(size)); }
void* calloc(std::size_t count, std::size_t size) { return counted(__libc_calloc(count, size)); }
void* realloc(void* p, std::size_t size) {
    const auto before = p ? static_cast<long long>(malloc_usable_size(p)) : 0;
    void* moved = __libc_realloc(p, size);
    if (!moved && size != 0) return nullptr;  // the old block stays, still counted
    heldBytes -= before;
    return counted(moved);
}
void* memalign(std::size_t alignment, std::size_t size) { return counted(__libc_memalign(alignment, size)); }
void* aligned_alloc(std::size_t alignment, std::size_t size) { return memalign(alignment, size); }
int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
    void* p = memalign(alignment, size);
    if (!p && size != 0) return ENOMEM;
    *out = p;
    return 0;
}
void free(void* p) {
    uncounted(p);
    __libc_free(p);
}
}

namespace {

const std::wstring kHost = L"bench-host";

// A gateway on the sample data whose "Full scan" (TSK-2, no history of its own) has `events` events of kHost.
struct History {
    explicit History(benchmark::State& state) {
        bench_gateway::connect(gateway);
        if (!orvoaut::appendTaskEvents("main", L"TSK-2", static_cast<int>(state.range(0)), L"TQPRCI_TaskState", 4,
                                       kHost, L"Scan completed."))
            state.SkipWithError("no task TSK-2");
    }
    OrvoautDecorator gateway;
};

// Runs `call` (returning the rows it read) once per iteration; reports rows per second and the largest peak
// of heap held during one call, in all and per row.
template <class Call>
void measure(benchmark::State& state, Call call) {
    long long peak = 0;
    std::size_t rowsPerCall = 0;
    for (auto _ : state) {
        const long long before = heldBytes;
        peakBytes = before;
        rowsPerCall = call();
        peak = std::max(peak, peakBytes - before);
    }
    state.counters["rows"] = double(rowsPerCall);
    state.counters["rows/s"] = benchmark::Counter(double(rowsPerCall), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["peak MiB"] = double(peak) / (1024.0 * 1024.0);
    state.counters["peak B/row"] = rowsPerCall ? double(peak) / double(rowsPerCall) : 0.0;
    state.SetComplexityN(state.range(0));
}

void BM_GetTaskHistory(benchmark::State& state) {
    History history(state);
    measure(state, [&] {
        TextRows rows;
        history.gateway.GetTaskHistory(&rows, "TSK-2", 0, "bench-host", "rise_time", false, "0");
        benchmark::DoNotOptimize(rows);
        return rows.size();
    });
}
BENCHMARK(BM_GetTaskHistory)->Arg(10000)->Arg(100000)->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond);

// The embedded server's share of the same call: the query the gateway sends and every asked field of every
// event read as the gateway reads it, nothing kept. It stands in for a server that works in a process of its
// own, which hands the console one record at a time.
void BM_ServerShare(benchmark::State& state) {
    History history(state);
    const std::vector<std::wstring> fields = getTaskHistoryFieldsList().getParamNames();
    measure(state, [&] {
        IOrvoTasksPtr tasks;
        tasks.CreateInstance(L"orvoaut.OrvoTasks");
        history.gateway.bindToMain(tasks);
        const gateway::TaskHistoryQuery query = GW_TASK_HISTORY_QUERY(fields, L"rise_time", true);
        query.filter->PutItem(L"EVP_INCL_GNRL_EVENTS", _variant_t(false));
        IOrvoResultSetPtr events = gateway::queryTaskHistory(tasks, "TSK-2", query, "bench-host");
        const LONG count = events->GetCount();
        for (LONG i = 0; i < count; ++i) {
            const _variant_t item = events->GetItem(i);
            IOrvoParamsPtr event(item.pdispVal);
            for (const std::wstring& name : fields) benchmark::DoNotOptimize(event->GetItem(_variant_t(name.c_str())));
        }
        return static_cast<std::size_t>(count);
    });
}
BENCHMARK(BM_ServerShare)->Arg(10000)->Arg(100000)->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond);

}  // namespace
