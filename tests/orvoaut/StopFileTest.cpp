// The stop file: a process of its own, since the stand-in reads ORVOAUT_STOP_FILE once, at first use.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "tests/support/ServerFixture.h"

namespace {

const std::string kStopFile = [] {
    std::string path = "/tmp/orvoaut-stop-file-test-" + std::to_string(::getpid());
    ::setenv("ORVOAUT_STOP_FILE", path.c_str(), 1);
    return path;
}();

// Longer than the stand-in waits between two looks at the file.
void letTheSwitchBeSeen() { std::this_thread::sleep_for(std::chrono::milliseconds(20)); }

class StopFile : public gateway_test::ServerTest {
protected:
    void TearDown() override {
        std::remove(kStopFile.c_str());
        ServerTest::TearDown();
    }
};

TEST_F(StopFile, TheServersAnswerExactlyWhileTheFileIsAbsent) {
    IOrvoProxyPtr proxy = connect();
    auto groups = bound<IOrvoGroupsPtr>("orvoaut.OrvoGroups", proxy);
    EXPECT_EQ(groups->GetRootGroupId(), 1);

    std::ofstream(kStopFile).put('\n');
    letTheSwitchBeSeen();
    // Every call of a stream of calls sees it, not only the one that looked at the file.
    for (int i = 0; i < 2000; ++i) {
        ASSERT_EQ(raised([&] { groups->GetRootGroupId(); }), orvoaut::ORVO_E_SERVER_UNAVAILABLE) << i;
        ASSERT_EQ(raised([&] { proxy->GetProp(L"isAlive"); }), orvoaut::ORVO_E_SERVER_UNAVAILABLE) << i;
    }
    EXPECT_EQ(raised([&] { connect(); }), orvoaut::ORVO_E_SERVER_UNAVAILABLE);

    ASSERT_EQ(std::remove(kStopFile.c_str()), 0);
    letTheSwitchBeSeen();
    EXPECT_EQ(groups->GetRootGroupId(), 1);
    EXPECT_TRUE(bool(_variant_t(proxy->GetProp(L"isAlive"))));
    // While the file decides, the in-process switch does not.
    orvoaut::setServerAnswering(false);
    EXPECT_EQ(groups->GetRootGroupId(), 1);
}

}  // namespace
