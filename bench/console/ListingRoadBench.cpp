// The host listing inside the process as the server's hosts grow from the 44 of the sample to
// 10,000: "getHosts" of every managed host run on a connected console client, the answer written
// as the session road writes it (after the cookie line, into the string that leaves for the
// FastCGI stream). Reports the CPU time per host row and per answer byte, which should stay flat.
#include <benchmark/benchmark.h>

#include "bench/support/ConnectedGateway.h"
#include "console/BVClient.h"
#include "frame/LocalTime.h"
#include "frame/StringAppendBuffer.h"
#include "pipeline/CGI.h"

#include <ostream>
#include <string>

namespace {

const std::string kCookieLine = "Set-Cookie: SID=00000000000000000000000000000000; path=/\r\n";

// A console client connected to a main server holding `hosts` hosts.
class Connected {
public:
    explicit Connected(int hosts) { bench_gateway::connectSized(client.decorator, orvoaut::replaceMainHosts, hosts); }
    BVClient client;
};

std::string answerOf(BVClient& client, cgictl::CGI& request) {
    std::string answer = kCookieLine;
    StringAppendBuffer buffer(answer);
    std::ostream out(&buffer);
    client.executeCommand(request, out);
    return answer;
}

void BM_GetHostsAnswer(benchmark::State& state) {
    const int hosts = static_cast<int>(state.range(0));
    Connected c(hosts);
    cgictl::CGI request;
    for (const auto& [name, value] : {std::pair<const char*, const char*>{"action", "getHosts"},
                                      {"id", "-1"},
                                      {"sortBy", "TQHST_WKS_HOSTNAME"},
                                      {"sortOrder", "0"}})
        request.addParam(name, value);
    // Once untimed, as a running server has done before: the first listing of a size pays the heap's
    // growth (fresh pages, the allocator's thresholds), which is no cost per row.
    size_t bytes = answerOf(c.client, request).size();
    for (auto _ : state) {
        const std::string answer = answerOf(c.client, request);
        bytes = answer.size();
        benchmark::DoNotOptimize(answer.data());
    }
    // With CPU time (the default), an inverted rate is CPU seconds per row and per byte.
    using benchmark::Counter;
    state.counters["rows"] = hosts;
    state.counters["bytes"] = static_cast<double>(bytes);
    state.counters["cpu_per_row"] = Counter(hosts, Counter::kIsIterationInvariantRate | Counter::kInvert);
    state.counters["cpu_per_byte"] =
        Counter(static_cast<double>(bytes), Counter::kIsIterationInvariantRate | Counter::kInvert);
}
BENCHMARK(BM_GetHostsAnswer)->Arg(44)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // As the program does at start.
    readLocalZoneOnce();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
