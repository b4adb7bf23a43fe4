// Finding a task by display name (GetPrivateTaskId) on a main server holding 1,000 to 10,000 tasks; the
// wanted task is the last one, so every task is read.
#include <benchmark/benchmark.h>

#include "bench/support/ConnectedGateway.h"
#include "gateway/OrvoautDecorator.h"
#include "orvoaut/testing/Orvoaut.h"
#include "orvoaut/testing/ServerControl.h"

namespace {

void BM_GetPrivateTaskIdLast(benchmark::State& state) {
    const int tasks = static_cast<int>(state.range(0));
    OrvoautDecorator gateway;
    bench_gateway::connectSized(gateway, orvoaut::addMainTasks, tasks);
    const std::wstring wanted = L"Generated task " + std::to_wstring(tasks);
    std::string id;
    for (auto _ : state) {
        if (!gateway.GetPrivateTaskId(wanted, &id, "0")) state.SkipWithError("the task was not found");
        benchmark::DoNotOptimize(id.data());
    }
    state.SetComplexityN(tasks);
}
BENCHMARK(BM_GetPrivateTaskIdLast)
    ->Arg(1000)
    ->Arg(2000)
    ->Arg(5000)
    ->Arg(10000)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);

}  // namespace
