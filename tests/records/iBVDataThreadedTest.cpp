// Copies of one record used on different threads: they share the record's names, and the copies
// that add fields meet in that shared list.
#include "records/iBVData.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

TEST(iBVDataThreaded, CopiesAddingFieldsOnManyThreadsStayApart) {
    iBVData rowTemplate;
    for (const wchar_t* name : {L"b", L"d", L"f"}) rowTemplate.addStringParam(name, L"");
    constexpr int kThreads = 8;
    constexpr int kRows = 200;
    // Sized before any thread starts, and each thread appends only to rows[t], so the results need
    // no lock. What the threads do share is rowTemplate and whatever its copies hold in common.
    std::vector<std::vector<iBVData>> rows(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRows; ++i) {
                iBVData row = rowTemplate;
                row.addLongParam(L"c", t);
                // From the same b, d, f, even rows need a, b, c, d, f and odd rows b, c, d, e, f,
                // so copies that start out alike pull the names in different directions.
                row.addLongParam(i % 2 == 0 ? L"a" : L"e", i);
                rows[t].push_back(std::move(row));
            }
        });
    }
    // Joining makes the finished rows visible to this thread; destroying a std::thread that is
    // still joinable would end the program.
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kRows; ++i) {
            const iBVData& row = rows[t][i];
            const std::vector<std::wstring> expected = i % 2 == 0
                                                           ? std::vector<std::wstring>{L"a", L"b", L"c", L"d", L"f"}
                                                           : std::vector<std::wstring>{L"b", L"c", L"d", L"e", L"f"};
            ASSERT_EQ(row.getParamNames(), expected) << t << " " << i;
            EXPECT_EQ(row.fields().at(L"c").text, std::to_wstring(t));
            EXPECT_EQ(row.fields().at(i % 2 == 0 ? L"a" : L"e").text, std::to_wstring(i));
        }
    }
    EXPECT_EQ(rowTemplate.getParamNames(), (std::vector<std::wstring>{L"b", L"d", L"f"}));
}

}  // namespace
