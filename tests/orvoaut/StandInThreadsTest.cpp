/*
 * Runs four sessions at once, two on the main server and two on a virtual one. Each searches
 * twenty times and reads a nested container from every host found, while one also changes a
 * password. The threads only count their failures, and the main thread checks the count after
 * joining them all.
 */
#include <thread>

#include "tests/support/ServerFixture.h"

namespace {

// Sessions on several threads share the one dataset: logons, searches, deletions and password changes
// must not race (checked under ThreadSanitizer).
class StandInThreads : public gateway_test::ServerTest {};

TEST_F(StandInThreads, ConcurrentSessionsShareTheData) {
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &failures] {
            // COM is set up per thread; the fixture's own call covers only the thread that runs
            // the test.
            CoInitializeEx(nullptr, COINIT_MULTITHREADED);
            try {
                IOrvoProxyPtr proxy = connect(t % 2 ? L"srv/lab:1" : L"srv:1");
                auto hosts = bound<IOrvoHostsPtr>("orvoaut.OrvoHosts", proxy);
                for (int i = 0; i < 20; ++i) {
                    IOrvoResultSetPtr found =
                        hosts->FindHosts(L"(&(TQHST_WKS_FROM_UNASSIGNED = 0)(TQHST_WKS_STATUS_ID <> 0 ) )",
                                         texts({L"TQHST_WKS_HOSTNAME", L"TQHST_APP_INFO"}), nullptr);
                    for (LONG k = 0; k < found->GetCount(); ++k)
                        IOrvoParamsPtr(found->GetItem(k))->GetItem(L"TQHST_APP_INFO");
                }
                // Done by one thread, after its searches, while others may still be at theirs.
                if (t == 0) orvoaut::setUserPassword(L"operator", L"another");
            } catch (const _com_error&) {
                // An exception leaving a thread's function would end the whole process, so it is
                // counted here, atomically since several threads may fail.
                ++failures;
            }
        });
    }
    // Joining comes first: the threads hold a reference to `failures`, and the count is final only
    // when they have ended.
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
}

}  // namespace
