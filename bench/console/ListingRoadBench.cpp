// The host listing inside the process as the server's hosts grow from the 44 of the sample to
// 10,000: "getHosts" of every managed host run on a connected console client, the answer written
// as the session road writes it (after the cookie line, into the string that leaves for the
// FastCGI stream). Reports the CPU time per host row and per answer byte, which should stay flat,
// and the embedded server's share of it.
#include <benchmark/benchmark.h>

#include "bench/support/ConnectedGateway.h"
#include "console/BVClient.h"
#include "frame/StringAppendBuffer.h"
#include "gateway/SearchArguments.h"
#include "pipeline/CGI.h"
#include "records/AttributeLists.h"

#include <ostream>
#include <string>
#include <vector>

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

// What the server does for the listing below: the gateway's search, every record's fields read.
class HostSearch {
public:
    HostSearch()
        : fields_(getHostListFields()),
          search_(gateway::searchArguments(fields_, nullptr, L"TQHST_WKS_HOSTNAME", true)),
          filter_(OrvoautDecorator::MakeHostStatusFilter("-1", "-1", "")) {
        for (const auto& field : fields_.fields()) names_.emplace_back(field.first);
    }

    // The number of hosts listed.
    LONG readAll(BVClient& client) const {
        IOrvoResultSetPtr found =
            client.decorator.getOrvoHostsPtr("0")->FindHosts(filter_, search_.oFileds2Return, search_.oSortFields);
        const LONG count = found->GetCount();
        for (LONG i = 0; i < count; ++i) {
            IOrvoParamsPtr record(found->GetItem(i));
            for (const auto& name : names_) benchmark::DoNotOptimize(record->GetItem(name));
        }
        return count;
    }

private:
    iBVData fields_;
    gateway::SearchArguments search_;
    _bstr_t filter_;
    std::vector<_variant_t> names_;
};

// With CPU time (the default), an inverted rate is CPU seconds per row (and per byte).
void reportPerRow(benchmark::State& state, LONG rows) {
    using benchmark::Counter;
    state.counters["rows"] = rows;
    state.counters["cpu_per_row"] = Counter(rows, Counter::kIsIterationInvariantRate | Counter::kInvert);
}

void BM_GetHostsAnswer(benchmark::State& state) {
    Connected c(static_cast<int>(state.range(0)));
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
    // Of the hosts, those in no group are not listed.
    reportPerRow(state, HostSearch().readAll(c.client));
    using benchmark::Counter;
    state.counters["bytes"] = static_cast<double>(bytes);
    state.counters["cpu_per_byte"] =
        Counter(static_cast<double>(bytes), Counter::kIsIterationInvariantRate | Counter::kInvert);
}
BENCHMARK(BM_GetHostsAnswer)->Arg(44)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// The embedded server's share of the same listing: the search the gateway sends and every asked
// field of every record read as the gateway reads it, nothing kept. It stands in for a server that
// works in a process of its own; the console's own cost per row is the difference to the above.
void BM_ServerShare(benchmark::State& state) {
    Connected c(static_cast<int>(state.range(0)));
    const HostSearch search;
    const LONG rows = search.readAll(c.client);
    for (auto _ : state) search.readAll(c.client);
    reportPerRow(state, rows);
}
BENCHMARK(BM_ServerShare)->Arg(44)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
