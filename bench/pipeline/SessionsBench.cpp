// Polls of held commands and the session lookup with its lock, under many client threads.
#include "tests/support/CommandDoubles.h"
#include "tests/support/Pipeline.h"

#include "pipeline/CommandManager.h"
#include "pipeline/SessionLookup.h"

#include <benchmark/benchmark.h>

#include <boost/make_shared.hpp>
#include <boost/thread/locks.hpp>

#include <chrono>
#include <memory>
#include <mutex>
#include <sstream>
#include <vector>

namespace {

// The same number sizes the queue and the pool, counts the commands started and bounds the ids
// polled (0 to 49), so these have to change together.
constexpr int kHeldCommands = 50;
constexpr int kClientThreads = 20;
const char kSid[] = "0123456789ABCDEF0123456789ABCDEF";

// 50 commands held and unfinished (waiting at a closed gate), as while a browser polls.
struct HeldCommands {
    HeldCommands() {
        quillon_test::SessionOptions options;
        options.maxCommandsInQueue = kHeldCommands;
        options.maxThreadsInPool = kHeldCommands;
        pipeline = std::make_unique<quillon_test::Pipeline>(options, gate);
        manager = boost::make_shared<cgictl::AsyncPoolCommandManager>(pipeline->creator, nullptr, kHeldCommands,
                                                                      kHeldCommands, false, std::chrono::hours(1),
                                                                      [](const std::string&) { return true; });
        std::ostringstream out;
        // These requests carry no action_id, so each starts a command; the polls send the same
        // action and SID with an id added.
        for (int i = 0; i < kHeldCommands; ++i) {
            cgictl::CGI request = quillon_test::makeRequest({{"action", "gated"}, {"SID", kSid}});
            manager->howAreYouCommand(request, out);
        }
    }
    // The gate opens first so that the waiting commands can finish before the manager is dropped.
    // The pipeline, whose creator the manager was given, is destroyed after it.
    ~HeldCommands() {
        gate->open();
        manager.reset();
    }
    boost::shared_ptr<quillon_test::Gate> gate = boost::make_shared<quillon_test::Gate>();
    std::unique_ptr<quillon_test::Pipeline> pipeline;
    boost::shared_ptr<cgictl::AsyncPoolCommandManager> manager;
};

// Built by the first caller, while other threads arriving here wait for the static's
// initialisation, and kept for later runs, so starting the 50 commands stays outside the timed
// loop.
HeldCommands& heldCommands() {
    static HeldCommands held;
    return held;
}

void BM_PollHeldCommand(benchmark::State& state) {
    HeldCommands& held = heldCommands();
    std::ostringstream out;
    int id = static_cast<int>(state.thread_index()) % kHeldCommands;
    for (auto _ : state) {
        cgictl::CGI poll =
            quillon_test::makeRequest({{"action", "gated"}, {"action_id", std::to_string(id)}, {"SID", kSid}});
        benchmark::DoNotOptimize(held.manager->howAreYouCommand(poll, out));
        // 7 has no common factor with 50, so a thread passes through all 50 ids before repeating
        // one: from 0 it goes to 7, 14 and so on up to 49, then 6.
        id = (id + 7) % kHeldCommands;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PollHeldCommand)->Threads(1)->Threads(kClientThreads)->UseRealTime();

// 20 logged-in sessions.
struct Sessions {
    Sessions() {
        pipeline = std::make_unique<quillon_test::Pipeline>();
        for (int i = 0; i < kClientThreads; ++i) {
            sids.push_back(pipeline->login("user" + std::to_string(i)));
        }
    }
    std::unique_ptr<quillon_test::Pipeline> pipeline;
    std::vector<std::string> sids;
};

Sessions& sessions() {
    static Sessions all;
    return all;
}

// What a session command does before and after its server call: the shared storage lock, the
// lookup, the session guard (stops the expiry timer) and its release (re-arms it).
void lookupAndLock(Sessions& all, const cgictl::CGI& request) {
    boost::shared_lock<cgictl::SessionStorageLock> shared(all.pipeline->storageLock);
    std::string sid;
    const auto session = cgictl::getCheckedSession(request, sid, &all.pipeline->storage, &all.pipeline->options);
    cgictl::CommandInterfaceLock guard(session, all.pipeline->options.sessionTimeout);
    benchmark::DoNotOptimize(session->second.get());
}

void BM_LookupAndLockOwnSession(benchmark::State& state) {
    Sessions& all = sessions();
    // With 20 threads and 20 sids, thread 19 takes sids[19]: no two threads guard the same
    // session, and they meet only at what the sessions share, such as the storage lock.
    const cgictl::CGI request = quillon_test::makeRequest({{"SID", all.sids[state.thread_index() % all.sids.size()]}});
    for (auto _ : state) {
        lookupAndLock(all, request);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LookupAndLockOwnSession)->Threads(1)->Threads(kClientThreads)->UseRealTime();

void BM_LookupAndLockOneSharedSession(benchmark::State& state) {
    Sessions& all = sessions();
    const cgictl::CGI request = quillon_test::makeRequest({{"SID", all.sids[0]}});
    for (auto _ : state) {
        lookupAndLock(all, request);
    }
    state.SetItemsProcessed(state.iterations());
}
// A single-thread run would repeat BM_LookupAndLockOwnSession, whose thread 0 already uses
// sids[0].
BENCHMARK(BM_LookupAndLockOneSharedSession)->Threads(kClientThreads)->UseRealTime();

}  // namespace
