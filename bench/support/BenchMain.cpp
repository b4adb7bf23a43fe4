// The benchmark programs' entry: the process starts as the program's does (the local zone read once, the heap
// policy set), so the figures are the server's.

#include <benchmark/benchmark.h>

#include "frame/HeapPolicy.h"
#include "frame/LocalTime.h"

int main(int argc, char** argv) {
    readLocalZoneOnce();
    applyHeapPolicy();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
