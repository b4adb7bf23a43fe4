// Put and get in the stand-in's containers (linear: the ns per item should not grow with the count) and
// copies of a VARIANT holding a nested container of 10,000 items.
#include <benchmark/benchmark.h>

#include "orvoaut/testing/Orvoaut.h"

namespace {

IOrvoParamsPtr newParams() {
    orvoaut::registerClasses();
    IOrvoParamsPtr p;
    p.CreateInstance("orvoaut.OrvoParams");
    return p;
}

IOrvoCollectionPtr newCollection() {
    orvoaut::registerClasses();
    IOrvoCollectionPtr c;
    c.CreateInstance("orvoaut.OrvoCollection");
    return c;
}

std::vector<_variant_t> itemNames(int64_t n) {
    std::vector<_variant_t> names;
    names.reserve(size_t(n));
    for (int64_t i = 0; i < n; ++i) names.emplace_back(L"TQHST_ITEM_" + std::to_wstring(i));
    return names;
}

// Reports items per second; ns per item is its inverse.
void perItem(benchmark::State& state, int64_t items) { state.SetItemsProcessed(state.iterations() * items); }

void ParamsPut(benchmark::State& state) {
    const auto names = itemNames(state.range(0));
    const _variant_t value(42);
    for (auto _ : state) {
        IOrvoParamsPtr p = newParams();
        for (const auto& name : names) p->PutItem(name, value);
        benchmark::DoNotOptimize(p.GetInterfacePtr());
    }
    perItem(state, state.range(0));
}

void ParamsGet(benchmark::State& state) {
    const auto names = itemNames(state.range(0));
    IOrvoParamsPtr p = newParams();
    for (const auto& name : names) p->PutItem(name, 42);
    for (auto _ : state) {
        for (const auto& name : names) benchmark::DoNotOptimize(p->GetItem(name).lVal);
    }
    perItem(state, state.range(0));
}

void CollectionPut(benchmark::State& state) {
    const LONG n = static_cast<LONG>(state.range(0));
    const _variant_t value(L"text value");
    for (auto _ : state) {
        IOrvoCollectionPtr c = newCollection();
        c->SetSize(n);
        for (LONG i = 0; i < n; ++i) c->SetAt(i, value);
        benchmark::DoNotOptimize(c.GetInterfacePtr());
    }
    perItem(state, state.range(0));
}

void CollectionGet(benchmark::State& state) {
    const LONG n = static_cast<LONG>(state.range(0));
    IOrvoCollectionPtr c = newCollection();
    c->SetSize(n);
    for (LONG i = 0; i < n; ++i) c->SetAt(i, i);
    for (auto _ : state) {
        for (LONG i = 0; i < n; ++i) benchmark::DoNotOptimize(c->GetItem(i).lVal);
    }
    perItem(state, state.range(0));
}

// A params object holding a collection of 10,000 small params objects.
_variant_t nestedContainer() {
    IOrvoCollectionPtr list = newCollection();
    list->SetSize(10000);
    for (LONG i = 0; i < 10000; ++i) {
        IOrvoParamsPtr item = newParams();
        item->PutItem("id", i);
        item->PutItem("name", L"host " + std::to_wstring(i));
        list->SetAt(i, item);
    }
    IOrvoParamsPtr root = newParams();
    root->PutItem("hosts", list);
    return _variant_t(root);
}

// VariantCopy shares the object (one more reference), as OLE does.
void VariantCopyNested(benchmark::State& state) {
    const _variant_t source = nestedContainer();
    for (auto _ : state) {
        VARIANT copy;
        VariantInit(&copy);
        VariantCopy(&copy, &source);
        benchmark::DoNotOptimize(copy.pdispVal);
        VariantClear(&copy);
    }
}

// A deep copy of the same graph: 10,001 params objects and one collection.
void CloneNested(benchmark::State& state) {
    const _variant_t source = nestedContainer();
    IOrvoParamsPtr root(source);
    for (auto _ : state) benchmark::DoNotOptimize(root->Clone().GetInterfacePtr());
    perItem(state, 10000);
}

BENCHMARK(ParamsPut)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(ParamsGet)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(CollectionPut)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(CollectionGet)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(VariantCopyNested);
BENCHMARK(CloneNested)->Unit(benchmark::kMillisecond);

}  // namespace
