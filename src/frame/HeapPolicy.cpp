#include "frame/HeapPolicy.h"

#include <malloc.h>

namespace {
constexpr int kMiB = 1024 * 1024;
constexpr int kMmapThreshold = 32 * kMiB;           // glibc's own ceiling for its dynamic threshold
constexpr int kTrimThreshold = 2 * kMmapThreshold;  // the ratio glibc keeps between the two
}  // namespace

void returnFreeHeapMemory() { malloc_trim(0); }

void applyHeapPolicy() {
    mallopt(M_MXFAST, 0);
    mallopt(M_MMAP_THRESHOLD, kMmapThreshold);
    mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
}
