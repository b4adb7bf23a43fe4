// The heap policy is process-wide, so this program holds only its own test.
#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdlib>
#include <vector>

#include "frame/HeapPolicy.h"
#include "frame/Sanitizers.h"

namespace {

// A report's trees: many small blocks, all freed together.
TEST(HeapPolicyTest, FreedSmallBlocksMergeAtOnceAndTheHeapIsKeptForTheNext) {
#if defined(QUILLON_ADDRESS_SANITIZER) || defined(QUILLON_THREAD_SANITIZER)
    GTEST_SKIP() << "the sanitizer's own allocator serves this build";
#endif
    applyHeapPolicy();
    constexpr std::size_t kBlocks = 100000;  // far more than the per-thread cache holds
    constexpr std::size_t kBlockSize = 120;  // an XML tree node
    std::vector<void*> blocks(kBlocks);
    for (void*& block : blocks) block = std::malloc(kBlockSize);
    for (void* block : blocks) std::free(block);

    const struct mallinfo2 heap = mallinfo2();
    EXPECT_EQ(heap.fsmblks, 0u) << "freed blocks parked in fast bins";
    EXPECT_GE(heap.arena, kBlocks * kBlockSize) << "the freed heap went back to the system";
}

}  // namespace
