#pragma once
// The stand-in's test support, for tests and benchmarks only: the journal of its calls, fault injection, its
// live-object counters and its clock, steering the instrumentation built into it
// (orvoaut/server/Instrumentation.h). All of it is process-wide and thread-safe; tests reset it with
// resetTestSupport().
//
// Objects are named by class name: the ProgID for creatable classes ("orvoaut.OrvoParams"), else
// "orvoaut.OrvoResultSet", "orvoaut.OrvoSettingsStorage".

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "orvoaut/server/Instrumentation.h"
#include "platform/com/ComTypes.h"

namespace orvoaut {

// The journal records only while enabled (off by default, so that it costs nothing in production).
void enableJournal(bool on);
std::vector<JournalEntry> journal();
void clearJournal();

// The next creation of the class fails with hr (an error information with the description and the
// component's code is published); the fault then disarms itself.
void failCreation(const std::wstring& progId, HRESULT hr, const std::wstring& description = L"", uint16_t code = 0);
// The nth creation of the class (1 = the next one) fails with hr, once; counting starts now.
void failNthCreation(const std::wstring& progId, int nth, HRESULT hr, const std::wstring& description = L"");
// The nth call (1 = the next one) of the method on any object of the class fails with hr, once.
// Counting starts when the fault is armed. Several faults may be armed at once.
void failCall(const std::string& className, const std::string& method, int nth, HRESULT hr,
              const std::wstring& description = L"", uint16_t code = 0);
// Disarms every fault.
void clearFaults();
// The next `calls` statistics queries (IOrvoStatistics::GetStatisticsData) answer no results.
void emptyStatisticsFor(int calls);

// Objects of the class alive now, and ever made.
long liveObjects(const std::string& className);
long createdObjects(const std::string& className);

// The stand-in's clock (now() of Instrumentation.h). System time unless a test fixes it.
void setNow(std::chrono::system_clock::time_point t);      // fixes the clock at t
void advanceClock(std::chrono::system_clock::duration d);  // moves the clock on (fixing it first)
void useSystemClock();

// Journal cleared and off, faults disarmed, system clock. Counters are not reset (objects may be alive).
void resetTestSupport();

}  // namespace orvoaut
