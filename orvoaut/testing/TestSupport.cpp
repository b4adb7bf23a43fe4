#include "orvoaut/testing/TestSupport.h"

#include "orvoaut/server/InstrumentationState.h"
#include "orvoaut/server/OrvoObject.h"

namespace orvoaut {

void enableJournal(bool on) { detail::state().journalOn.store(on, std::memory_order_release); }

std::vector<JournalEntry> journal() {
    auto& s = detail::state();
    std::lock_guard lock(s.mutex);
    // The copy is made while the lock is held, so the caller gets a snapshot that later calls do
    // not change.
    return s.journal;
}

void clearJournal() {
    auto& s = detail::state();
    std::lock_guard lock(s.mutex);
    s.journal.clear();
}

void failCreation(const std::wstring& progId, HRESULT hr, const std::wstring& description, uint16_t code) {
    auto& s = detail::state();
    std::lock_guard lock(s.mutex);
    s.creationFaults.push_back({progId, hr, description, code});
}

void failNthCreation(const std::wstring& progId, int nth, HRESULT hr, const std::wstring& description) {
    auto& s = detail::state();
    std::lock_guard lock(s.mutex);
    // An nth below 1 counts as 1, the next creation. The 0 before it is the component's code,
    // which this function does not take.
    s.creationFaults.push_back({progId, hr, description, 0, nth < 1 ? 1 : nth});
}

void failCall(const std::string& className, const std::string& method, int nth, HRESULT hr,
              const std::wstring& description, uint16_t code) {
    auto& s = detail::state();
    std::lock_guard lock(s.mutex);
    s.callFaults.push_back({className, method, nth < 1 ? 1 : nth, hr, description, code});
    // Set after the fault is in the list, so that whoever sees the flag finds the fault there.
    s.callFaultsArmed.store(true, std::memory_order_release);
}

void clearFaults() {
    auto& s = detail::state();
    std::lock_guard lock(s.mutex);
    s.callFaults.clear();
    s.creationFaults.clear();
    // Lowered under the same lock as the clearing; otherwise a fault armed in between would stay
    // in the list with its flag off.
    s.callFaultsArmed.store(false, std::memory_order_release);
}

long liveObjects(const std::string& className) {
    return detail::countersOf(className).live.load(std::memory_order_relaxed);
}

long createdObjects(const std::string& className) {
    return detail::countersOf(className).made.load(std::memory_order_relaxed);
}

void setNow(std::chrono::system_clock::time_point t) {
    auto& s = detail::state();
    std::lock_guard lock(s.mutex);
    s.fixedNow = t;
}

void advanceClock(std::chrono::system_clock::duration d) {
    auto& s = detail::state();
    std::lock_guard lock(s.mutex);
    // With the clock fixed at 12:00:00, five seconds give 12:00:05. Without a fixed time it starts
    // from the system time, and the clock then stands still until it is moved again.
    s.fixedNow = s.fixedNow.value_or(std::chrono::system_clock::now()) + d;
}

void useSystemClock() {
    auto& s = detail::state();
    std::lock_guard lock(s.mutex);
    s.fixedNow.reset();
}

void emptyStatisticsFor(int calls) { detail::state().emptyStatisticsCalls.store(calls); }

void resetTestSupport() {
    emptyStatisticsFor(0);
    enableJournal(false);
    clearJournal();
    clearFaults();
    useSystemClock();
}

}  // namespace orvoaut
