#include "frame/HeapPolicy.h"

#include <malloc.h>

namespace {
constexpr int kMmapThreshold = static_cast<int>(kMappedBlockBytes);  // glibc's own ceiling for its dynamic threshold
constexpr int kTrimThreshold = 2 * kMmapThreshold;                   // the ratio glibc keeps between the two
}  // namespace

void applyHeapPolicy() {
    mallopt(M_MXFAST, 0);
    mallopt(M_MMAP_THRESHOLD, kMmapThreshold);
    mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
}
