// Host lists over large stand-in servers: one GetHosts_ call (filter text, search, sort, paging and
// the rows) as the number of the server's hosts grows.
#include <benchmark/benchmark.h>

#include "bench/support/ConnectedGateway.h"

namespace {

// A gateway connected to a main server holding `hosts` hosts.
struct Connected : bench_gateway::Connected {
    explicit Connected(int hosts) : bench_gateway::Connected(orvoaut::replaceMainHosts, hosts) {}
};

// The unsorted hosts, sorted by name, second page of 20.
void BM_GetHostsUnsortedPage(benchmark::State& state) {
    Connected c(static_cast<int>(state.range(0)));
    std::vector<iBVData> rows;
    int count = 0;
    for (auto _ : state) {
        int page = 2, start = 0, finish = 0;
        c.gateway.GetHosts_(&rows, page, 20, count, start, finish, "-2", "0", "-1", "", "TQHST_WKS_DN", false, 0);
        benchmark::DoNotOptimize(rows.data());
    }
    state.counters["found"] = count;
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_GetHostsUnsortedPage)
    ->RangeMultiplier(2)
    ->Range(1000, 8000)
    ->Arg(10000)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);

// Managed hosts that are OK or critical with bit 3 or 5, sorted descending: every found host a row.
void BM_GetHostsStatusAllRows(benchmark::State& state) {
    Connected c(static_cast<int>(state.range(0)));
    std::vector<iBVData> rows;
    int count = 0;
    for (auto _ : state) {
        int page = 1, start = 0, finish = 0;
        c.gateway.GetHosts_(&rows, page, 20, count, start, finish, "-1", "0", "0,1", "3,5", "TQHST_WKS_DN", true, 0);
        benchmark::DoNotOptimize(rows.data());
    }
    state.counters["found"] = count;
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_GetHostsStatusAllRows)
    ->RangeMultiplier(2)
    ->Range(1000, 8000)
    ->Arg(10000)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);

// Hosts by age of the bases (CURTIME comparisons), all rows with their bucket.
void BM_GetHostsBasesAge(benchmark::State& state) {
    Connected c(static_cast<int>(state.range(0)));
    std::vector<iBVData> rows;
    int count = 0;
    for (auto _ : state) {
        int page = 1, start = 0, finish = 0;
        c.gateway.GetHosts_(&rows, page, 20, count, start, finish, "-1", "0", "AVBASES_3_DAYS,AVBASES_TIME_AGO", "",
                            "TQHST_WKS_LAST_UPDATE", false, 1);
        benchmark::DoNotOptimize(rows.data());
    }
    state.counters["found"] = count;
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_GetHostsBasesAge)->Arg(1000)->Arg(10000)->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond);

}  // namespace
