// Deployment progress: GetDeployResult over 1,000 host rows with 1,000 and 10,000 task-state events
// (rows found through an index by name, so ten times the events should cost about ten times the event
// reading, not ten times a walk over every row per event); GetInstallingHosts for a deployment task of
// 500 hosts.
#include <benchmark/benchmark.h>

#include "bench/support/ConnectedGateway.h"
#include "gateway/OrvoautDecorator.h"
#include "orvoaut/api/IOrvoTasks.h"
#include "orvoaut/testing/Orvoaut.h"
#include "orvoaut/testing/ServerControl.h"

namespace {

using bench_gateway::connect;
using bench_gateway::kPassword;
const std::wstring kDeploymentName = L"Deployment task for Corvane Brivane Web Console";

template <class Ptr>
Ptr created(const char* progId) {
    Ptr p;
    if (FAILED(p.CreateInstance(progId))) throw std::runtime_error(progId);
    return p;
}

// Adds the deployment task (not started) for the hosts; returns its id.
std::wstring addDeployment(const std::vector<std::wstring>& hosts) {
    IOrvoCollectionPtr list = created<IOrvoCollectionPtr>("orvoaut.OrvoCollection");
    list->SetSize(LONG(hosts.size()));
    for (size_t i = 0; i < hosts.size(); ++i) {
        IOrvoParamsPtr entry = created<IOrvoParamsPtr>("orvoaut.OrvoParams");
        entry->PutItem(L"HostName", _variant_t(hosts[i].c_str()));
        list->SetAt(LONG(i), _variant_t(static_cast<IDispatch*>(entry)));
    }
    IOrvoParamsPtr info = created<IOrvoParamsPtr>("orvoaut.OrvoParams");
    info->PutItem(L"HostList", _variant_t(static_cast<IDispatch*>(list)));
    IOrvoParamsPtr task = created<IOrvoParamsPtr>("orvoaut.OrvoParams");
    task->PutItem(L"DisplayName", _variant_t(kDeploymentName.c_str()));
    task->PutItem(L"TASK_INFO_PARAMS", _variant_t(static_cast<IDispatch*>(info)));
    IOrvoProxyPtr proxy = created<IOrvoProxyPtr>("orvoaut.OrvoProxy");
    IOrvoParamsPtr props = created<IOrvoParamsPtr>("orvoaut.OrvoParams");
    props->PutItem(L"Address", _variant_t(L"localhost:13000"));
    props->PutItem(L"UseSSL", _variant_t(true));
    props->PutItem(L"User", _variant_t(L"admin"));
    props->PutItem(L"Password", _variant_t(kPassword));
    proxy->Connect(props);
    IOrvoTasks2Ptr tasks = created<IOrvoTasks2Ptr>("orvoaut.OrvoTasks2");
    tasks->PutAdmServer(proxy);
    return tasks->AddTask(task).wstr();
}

void BM_GetDeployResult(benchmark::State& state) {
    const int events = static_cast<int>(state.range(0));
    constexpr int kRows = 1000;
    OrvoautDecorator gateway;
    connect(gateway);
    const std::wstring id = addDeployment({});
    // States 1 to 3, 32 and 7 only: no row is removed, so every call sees the same rows.
    const LONG states[] = {1, 2, 3, 32, 7};
    for (int i = 0; i < events; ++i) {
        const std::wstring host = L"HOST-" + std::to_wstring(i * 7 % (kRows + 100));  // some name no row
        orvoaut::appendTaskEvent("main", id, L"TQPRCI_TaskState", states[i % 5], host, L"step");
    }
    std::vector<iBVData> rows(kRows);
    for (int i = 0; i < kRows; ++i) rows[i].addStringParam(L"TQHST_WKS_HOSTNAME", L"host-" + std::to_wstring(i));
    for (auto _ : state) {
        gateway.GetDeployResult(&rows, false);
        benchmark::DoNotOptimize(rows.data());
    }
    state.SetComplexityN(events);
}
BENCHMARK(BM_GetDeployResult)->Arg(1000)->Arg(10000)->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond);

void BM_GetInstallingHosts(benchmark::State& state) {
    const int hosts = static_cast<int>(state.range(0));
    OrvoautDecorator gateway;
    connect(gateway);
    orvoaut::replaceMainHosts(hosts);
    IOrvoCollectionPtr fields = created<IOrvoCollectionPtr>("orvoaut.OrvoCollection");
    fields->SetSize(1);
    fields->SetAt(0, _variant_t(L"TQHST_WKS_HOSTNAME"));
    IOrvoResultSetPtr found = gateway.getOrvoHostsPtr("0")->FindHosts(L"", fields, nullptr);
    std::vector<std::wstring> names;
    for (LONG i = 0; i < found->GetCount(); ++i)
        names.push_back(_bstr_t(IOrvoParamsPtr(found->GetItem(i))->GetItem(L"TQHST_WKS_HOSTNAME")).wstr());
    const std::wstring id = addDeployment(names);
    for (size_t i = 0; i < names.size(); ++i)
        orvoaut::appendTaskEvent("main", id, L"TQPRCI_TaskState", LONG(1 + i % 3), names[i], L"step");
    std::vector<iBVData> rows;
    gateway.GetInstallingHosts(&rows, "0");  // the first call prunes the hosts that are done
    for (auto _ : state) {
        gateway.GetInstallingHosts(&rows, "0");
        benchmark::DoNotOptimize(rows.data());
    }
    state.counters["rows"] = double(rows.size());
}
BENCHMARK(BM_GetInstallingHosts)->Arg(500)->Unit(benchmark::kMillisecond);

}  // namespace
