// A stop with many live sessions: the session manager's teardown over the real console clients and the embedded
// administration server, then the application folder's owner removing the session storage at exit within its budget
// and moving the rest aside.
#include "tests/support/SessionOptions.h"
#include "tests/support/StandInSetUp.h"
#include "tests/support/TempDirectory.h"

#include "appfolder/ApplicationFolderOwner.h"
#include "appfolder/StaleStorage.h"
#include "cctool/UniqueFd.h"
#include "commands/SessionCommands.h"
#include "console/BVClient.h"
#include "frame/TextConversion.h"
#include "pipeline/CGI.h"
#include "pipeline/SessionManager.h"
#include "tests/support/Requests.h"

#include <benchmark/benchmark.h>

#include <boost/make_shared.hpp>

#include <fcntl.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <string>

namespace {

const wchar_t kPassword[] = L"bench-only-Secret";

std::unique_ptr<cgictl::SessionManager> buildManager(const quillon_test::SessionOptions& options,
                                                     const cgictl::ApplicationFolderOwner& owner) {
    cgictl::PipelineServices services;
    services.sessionFolders = &owner;
    services.makeClient = [] { return boost::make_shared<BVClient>(); };
    cgictl::addSessionCommands(services.commands);
    return std::make_unique<cgictl::SessionManager>(&options, &options, std::move(services));
}

void logIn(cgictl::SessionManager& manager) {
    cgictl::CGI request =
        quillon_test::makeRequest({{"action", "userLogin"}, {"username", "admin"}, {"password", toUtf8(kPassword)}});
    std::ostringstream answer;
    manager.runSession(request, answer);
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The time from the stop's teardown of the session manager with state.range(0) logged-in sessions until the session
// storage's owner is gone; the counters split it into the teardown and the storage's removal.
void BM_StopWithLiveSessions(benchmark::State& state) {
    const auto sessions = static_cast<int>(state.range(0));
    quillon_test::StandInSetUp standIn(kPassword);
    double teardownSeconds = 0;
    double removalSeconds = 0;
    int storageLeft = 0;
    for (auto _ : state) {
        quillon_test::TempDirectory folder;
        quillon_test::SessionOptions options;
        options.applicationFolder = toWide(folder.path().string());
        auto owner = std::make_unique<cgictl::ApplicationFolderOwner>(options);
        auto manager = buildManager(options, *owner);
        for (int i = 0; i < sessions; ++i) logIn(*manager);
        if (manager->storage().size() != static_cast<std::size_t>(sessions)) {
            state.SkipWithError("not every login made a session");
            break;
        }
        const auto start = std::chrono::steady_clock::now();
        manager.reset();
        teardownSeconds = secondsSince(start);
        const auto removal = std::chrono::steady_clock::now();
        owner.reset();
        removalSeconds = secondsSince(removal);
        const cctool::UniqueFd parent(::open(folder.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        storageLeft = static_cast<int>(cgictl::staleStorageNames(parent.get(), "SidStorage").size());
        state.SetIterationTime(secondsSince(start));
    }
    state.counters["teardown_s"] = teardownSeconds;
    state.counters["storage_removal_s"] = removalSeconds;
    // 1 when the budget ran out first: the rest of the storage was moved aside for the next start.
    state.counters["storage_left"] = storageLeft;
    state.counters["us_per_session"] = (teardownSeconds + removalSeconds) * 1e6 / sessions;
}
// The small size is the smoke run's (see CMakeLists.txt); the large one the stop's bound is measured at.
BENCHMARK(BM_StopWithLiveSessions)->Arg(1000)->Arg(100000)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
