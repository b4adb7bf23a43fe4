/*
 * Holds the process-wide state behind object counting, injected faults, the call journal and the
 * clock, all in the one State that state() returns. Its mutex guards the counter map, the fault
 * lists, the journal and the fixed time, while atomics let flags and counters be used without
 * locking. The take functions consume an armed fault and report whether it applies to the current
 * call; publishError() hands an error to COM, and describe() renders a variant as text.
 */
#include "orvoaut/server/Instrumentation.h"

#include "orvoaut/api/OrvoErrors.h"
#include "orvoaut/server/InstrumentationState.h"
#include "orvoaut/server/OrvoObject.h"
#include "platform/com/ErrorInfoObject.h"
#include "platform/com/VariantConvert.h"

namespace orvoaut {
namespace detail {

// Built on first use, so it is ready even for callers that run during static initialization.
State& state() {
    static State s;
    return s;
}

namespace {

// The component's extended error: IErrorInfo plus the component's own code.
class OrvoErrorObject : public qcom::ErrorInfoObject<IOrvoErrorInfo> {
public:
    OrvoErrorObject(std::wstring description, std::wstring source, uint16_t code)
        : ErrorInfoObject(std::move(description), std::move(source), GUID_NULL), code_(code) {}

    HRESULT GetModule(BSTR* out) override { return text(L"orvoaut", out); }
    HRESULT GetCode(USHORT* out) override { return out ? (*out = code_, S_OK) : E_POINTER; }

private:
    const uint16_t code_;
};

// Null for any type not listed, including those with array or by-reference flags; describe() then
// prints the number, as "vt=8209" for a byte array (8192 + 17).
const char* typeName(VARTYPE vt) {
    switch (vt) {
        case VT_EMPTY:
            return "VT_EMPTY";
        case VT_NULL:
            return "VT_NULL";
        case VT_I1:
            return "VT_I1";
        case VT_UI1:
            return "VT_UI1";
        case VT_I2:
            return "VT_I2";
        case VT_UI2:
            return "VT_UI2";
        case VT_I4:
            return "VT_I4";
        case VT_UI4:
            return "VT_UI4";
        case VT_INT:
            return "VT_INT";
        case VT_UINT:
            return "VT_UINT";
        case VT_I8:
            return "VT_I8";
        case VT_UI8:
            return "VT_UI8";
        case VT_R4:
            return "VT_R4";
        case VT_R8:
            return "VT_R8";
        case VT_DATE:
            return "VT_DATE";
        case VT_BOOL:
            return "VT_BOOL";
        case VT_BSTR:
            return "VT_BSTR";
        case VT_ERROR:
            return "VT_ERROR";
        case VT_DISPATCH:
            return "VT_DISPATCH";
        case VT_UNKNOWN:
            return "VT_UNKNOWN";
        default:
            return nullptr;
    }
}

}  // namespace

ClassCounters& countersOf(const std::string& className) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    // The counters live on the heap, so the returned reference survives growth of the map and can
    // be used after the lock is released.
    auto& slot = s.counters[className];
    if (!slot) slot = std::make_unique<ClassCounters>();
    return *slot;
}

long objectMade(ClassCounters& counters) {
    counters.live.fetch_add(1, std::memory_order_relaxed);
    // fetch_add returns the former value, so the first object of a class gets 1. Unlike `live`,
    // this count does not drop when an object goes.
    return counters.made.fetch_add(1, std::memory_order_relaxed) + 1;
}

void objectGone(ClassCounters& counters) { counters.live.fetch_sub(1, std::memory_order_relaxed); }

bool callFaultsArmed() { return state().callFaultsArmed.load(std::memory_order_acquire); }
bool journalOn() { return state().journalOn.load(std::memory_order_acquire); }

bool takeCallFault(const std::string& className, const std::string& method, HRESULT* hr, std::wstring* description,
                   uint16_t* code) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    bool fired = false;
    for (auto it = s.callFaults.begin(); it != s.callFaults.end();) {
        if (it->className != className || it->method != method) {
            ++it;
            continue;
        }
        // The countdown comes before the test of `fired`, so every matching fault counts this call
        // though only one fires. Two faults with one call left: the first fires now, the second
        // drops to 0, stays, and fires on the next matching call.
        if (--it->callsLeft > 0 || fired) {
            ++it;
            continue;
        }
        *hr = it->hr;
        *description = it->description;
        *code = it->code;
        fired = true;
        it = s.callFaults.erase(it);
    }
    // Updated under the lock, so the flag callFaultsArmed() reads agrees with the list left
    // behind.
    s.callFaultsArmed.store(!s.callFaults.empty(), std::memory_order_release);
    return fired;
}

bool takeCreationFault(const std::wstring& progId, HRESULT* hr, std::wstring* description, uint16_t* code) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    for (auto it = s.creationFaults.begin(); it != s.creationFaults.end(); ++it) {
        // The search ends at the first fault that fires, so later ones for the same progId do not
        // count this creation, unlike in takeCallFault().
        if (it->progId != progId || --it->creationsLeft > 0) continue;
        *hr = it->hr;
        *description = it->description;
        *code = it->code;
        s.creationFaults.erase(it);
        return true;
    }
    return false;
}

void record(JournalEntry entry) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    // The flag is read again under the lock: an entry is dropped if the journal is off by now,
    // whatever journalOn() told the caller.
    if (s.journalOn.load(std::memory_order_relaxed)) s.journal.push_back(std::move(entry));
}

HRESULT publishError(HRESULT hr, const std::wstring& description, uint16_t code, const std::string& source) {
    IErrorInfoPtr info(qcom::makeObject<OrvoErrorObject>(description, qcom::fromUtf8(source), code));
    // COM keeps the error object per thread, so this must run on the thread that returns `hr`.
    SetErrorInfo(0, info);
    return hr;
}

std::string describe(const VARIANT& value) {
    const char* name = typeName(value.vt);
    if (!name) return "vt=" + std::to_string(value.vt);
    std::string text = name;
    // Stops before the conversion, which for an object could call its default property.
    if (value.vt == VT_DISPATCH || value.vt == VT_UNKNOWN || value.vt == VT_EMPTY || value.vt == VT_NULL) return text;
    VARIANT shown;
    VariantInit(&shown);
    // A LONG 5 gives "VT_I4 5", the text abc gives VT_BSTR "abc" in quotes; if the conversion
    // fails, the type name stands alone.
    if (SUCCEEDED(VariantChangeType(&shown, &value, VARIANT_ALPHABOOL, VT_BSTR))) {
        const std::string body = qcom::toUtf8(qcom::bstrText(shown.bstrVal));
        text += value.vt == VT_BSTR ? " \"" + body + "\"" : " " + body;
    }
    VariantClear(&shown);
    return text;
}

bool takeEmptyStatistics() {
    std::atomic<int>& calls = state().emptyStatisticsCalls;
    int left = calls.load();
    // A failed exchange reloads `left`, so the loop ends with either the value this call lowered
    // or one not above 0. With one call left, only one of two racing threads gets true.
    while (left > 0 && !calls.compare_exchange_weak(left, left - 1)) {
    }
    return left > 0;
}

}  // namespace detail

std::chrono::system_clock::time_point now() {
    auto& s = detail::state();
    {
        std::lock_guard lock(s.mutex);
        if (s.fixedNow) return *s.fixedNow;
    }
    return std::chrono::system_clock::now();
}

}  // namespace orvoaut
