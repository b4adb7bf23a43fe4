/*
 * Checks that generated ids are 32 upper-case hex digits and do not repeat, whether made one after
 * the other or by eight threads at once.
 */
#include "frame/UniqueId.h"

#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

bool hasIdShape(const std::string& id) {
    return id.size() == 32 && id.find_first_not_of("0123456789ABCDEF") == std::string::npos;
}

TEST(UniqueId, ThirtyTwoUpperCaseHexDigits) {
    for (int i = 0; i < 100; ++i) {
        EXPECT_TRUE(hasIdShape(makeUniqueId("TestSID")));
        EXPECT_TRUE(hasIdShape(newUniqueId("")));
    }
    EXPECT_NE(makeUniqueId("same"), makeUniqueId("same"));
}

TEST(UniqueId, UniqueAcrossThreads) {
    constexpr int kThreads = 8;
    constexpr int kPerThread = 2000;
    // The outer vector has its final size before the threads start and each thread appends to its
    // own element only, so no lock is needed; the ids are read after all threads are joined.
    std::vector<std::vector<std::string>> made(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&made, t] {
            for (int i = 0; i < kPerThread; ++i) {
                made[t].push_back(makeUniqueId("user"));
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    std::set<std::string> all;
    for (const auto& ids : made) {
        all.insert(ids.begin(), ids.end());
    }
    // The set drops duplicates, so only 8 * 2000 = 16000 different ids reach the full size.
    EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kPerThread));
}

}  // namespace
