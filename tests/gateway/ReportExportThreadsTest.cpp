/*
 * Runs two gateways against one simulated server from two threads and checks that tasks found by a
 * shared name stay consistent. The fixture connects a second gateway beside the inherited one and
 * gives both the simulated clock. Each test hands two closures to one helper, which returns only
 * after both threads are joined, so the results are read without locking.
 */
#include <thread>

#include "GatewayFixture.h"
#include "tests/support/TempDirectory.h"

namespace {

using quillon_test::TempDirectory;

// Two console clients of one server at once: the private tasks they share by display name must not get
// in each other's way.
class SharedPrivateTasks : public gateway_test::ConnectedGatewayTest {
protected:
    void SetUp() override {
        ConnectedGatewayTest::SetUp();
        connectMain(second);
        for (Gateway* g : {&gateway, &second}) {
            // A pause moves the simulated clock forward by its own length, so waiting takes no
            // real time.
            g->clock->sleepWith = [](std::chrono::milliseconds d) { orvoaut::advanceClock(d); };
            g->clock->nowFrom = [] { return orvoaut::now(); };
        }
    }

    // Runs both at once and waits for both.
    static void together(const std::function<void()>& a, const std::function<void()>& b) {
        std::thread first(a);
        std::thread other(b);
        first.join();
        other.join();
    }

    using Gateway = gateway_test::Gateway;
    Gateway second;
    TempDirectory folder;
};

TEST_F(SharedPrivateTasks, TwoExportsAtOnceEachGetTheirFile) {
    orvoaut::setReportRunSeconds(7);  // several checks each
    std::wstring first = L"failed", other = L"failed";
    auto exportWith = [&](Gateway& g, const char* id, std::wstring* name) {
        // id and name are copied because they are parameters that end when exportWith returns; g
        // is a reference, so its capture reaches the gateway itself.
        return [&, id, name] {
            // An exception leaving a thread's function would call std::terminate and end the whole
            // test program.
            try {
                g.CreateReportPDF(id, folder.path().string(), name);
            } catch (...) {
                // the name stays "failed"
            }
        };
    };
    together(exportWith(gateway, "1", &first), exportWith(second, "3", &other));
    EXPECT_EQ(first, L"Protection status of hosts");
    EXPECT_EQ(other, L"Viruses found");
    for (const char* file : {"Protection status of hosts.pdf", "Viruses found.pdf"})
        EXPECT_EQ(quillon_test::readFile(folder.file(file)).substr(0, 5), "%PDF-") << file;
    std::string id;
    // Neither export may leave its temporary task behind.
    EXPECT_FALSE(gateway.GetPrivateTaskId(L"Export to PDF for Corvane Brivane Web Console", &id, "0"));
}

TEST_F(SharedPrivateTasks, TwoFirstReportSettingsMakeOneTask) {
    std::vector<std::string> ids{"1"}, a{"a@x.test"}, b{"b@x.test"};
    together([&] { gateway.UpdateTaskReportSettings(&ids, &a); }, [&] { second.UpdateTaskReportSettings(&ids, &b); });
    IOrvoCollectionPtr all = bound<IOrvoTasksPtr>("orvoaut.OrvoTasks", gateway.kept().gAdmServer)->GetGroupTasks(-1);
    int named = 0;
    for (LONG i = 0; i < all->GetCount(); ++i)
        named += _bstr_t(IOrvoParamsPtr(all->GetItem(i))->GetItem(L"DisplayName")).wstr() ==
                 L"Send report for Corvane Brivane Web Console";
    // Two would mean that both callers found no task and each added one.
    EXPECT_EQ(named, 1);
}

}  // namespace
