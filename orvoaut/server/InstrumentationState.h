#pragma once
// The state behind the stand-in's instrumentation (Instrumentation.h), shared with the controls of
// orvoaut/testing that steer it. Internal to the stand-in and its test support.

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "orvoaut/server/Instrumentation.h"

namespace orvoaut {
namespace detail {

struct ClassCounters {
    std::atomic<long> live{0};
    std::atomic<long> made{0};
};

struct CallFault {
    std::string className;
    std::string method;
    int callsLeft;  // the fault fires on the call that brings this to 0
    HRESULT hr;
    std::wstring description;
    uint16_t code;
};

struct CreationFault {
    std::wstring progId;
    HRESULT hr;
    std::wstring description;
    uint16_t code;
    int creationsLeft = 1;  // the fault fires on the creation that brings this to 0
};

// Everything the tests steer, behind one lock; the flags let the hot paths skip the lock.
struct State {
    std::mutex mutex;
    std::map<std::string, std::unique_ptr<ClassCounters>> counters;
    std::vector<JournalEntry> journal;
    std::vector<CallFault> callFaults;
    std::vector<CreationFault> creationFaults;
    std::optional<std::chrono::system_clock::time_point> fixedNow;
    std::atomic<bool> journalOn{false};
    std::atomic<bool> callFaultsArmed{false};
    std::atomic<int> emptyStatisticsCalls{0};
};

// The one state of the process.
State& state();

}  // namespace detail
}  // namespace orvoaut
