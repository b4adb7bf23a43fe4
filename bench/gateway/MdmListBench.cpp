// Device listings over large stand-in servers, every device with a host of its own: the listing
// without user (a recovery-code search and a settings read per device) and the device search (a
// deciphering per device), as the number of devices grows.
#include <benchmark/benchmark.h>

#include "bench/support/ConnectedGateway.h"

namespace {

void BM_GetDevicesWithoutUser(benchmark::State& state) {
    bench_gateway::Connected c(orvoaut::replaceMainDevices, static_cast<int>(state.range(0)));
    std::vector<iBVData> devices, commands;
    for (auto _ : state) {
        devices.clear();
        commands.clear();
        c.gateway.GetDevicesMDM(&devices, &commands, "", "0");
        benchmark::DoNotOptimize(devices.data());
    }
    state.counters["devices"] = double(devices.size());
    state.counters["per_device"] = benchmark::Counter(
        double(devices.size()), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_GetDevicesWithoutUser)->Arg(1000)->Arg(10000)->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond);

void BM_FindDevices(benchmark::State& state) {
    bench_gateway::Connected c(orvoaut::replaceMainDevices, static_cast<int>(state.range(0)));
    std::vector<iBVData> devices, commands;
    int count = 0;
    for (auto _ : state) {
        commands.clear();
        int start = 0, finish = 0;
        c.gateway.FindDevicesMDM(&devices, &commands, start, finish, count, "(Dev_Id>0)", "Dev_Id", false);
        benchmark::DoNotOptimize(devices.data());
    }
    state.counters["devices"] = count;
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_FindDevices)->Arg(1000)->Arg(10000)->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond);

}  // namespace
