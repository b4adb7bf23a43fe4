#pragma once
// OrvoObject<Interfaces...>: the base of every object of the stand-in. On top of ComObject it counts live
// objects per class, gives each object a serial name for the journal, and runs each method through
// call(), which applies injected faults, publishes error information and journals the call.
// (For the implementation of the stand-in's objects; callers use the interfaces.)

#include <cstddef>
#include <functional>
#include <string>
#include <utility>

#include "orvoaut/api/OrvoErrors.h"
#include "orvoaut/server/Instrumentation.h"
#include "orvoaut/server/ServerBehaviour.h"
#include "platform/com/ComObject.h"

namespace orvoaut {
namespace detail {

struct ClassCounters;
// The counters of a class (created once, never freed).
ClassCounters& countersOf(const std::string& className);
// Counts one object in; returns its serial number.
long objectMade(ClassCounters& counters);
void objectGone(ClassCounters& counters);

// True while any call fault is armed (one atomic read).
bool callFaultsArmed();
bool journalOn();
// When a fault for this call is due: fills hr, description and code, and disarms it.
bool takeCallFault(const std::string& className, const std::string& method, HRESULT* hr, std::wstring* description,
                   uint16_t* code);
bool takeCreationFault(const std::wstring& progId, HRESULT* hr, std::wstring* description, uint16_t* code);
// Registers a class with the process's class registry; its factory first honours an injected creation
// fault for the ProgID (publishing its error), then hands out what `make` makes.
void registerClass(const CLSID& clsid, const wchar_t* progId, std::function<IUnknownPtr()> make);
void record(JournalEntry entry);

// Publishes error information (with the component's code) on this thread and returns hr.
HRESULT publishError(HRESULT hr, const std::wstring& description, uint16_t code, const std::string& source);
// A VARIANT as journal text: "VT_I4 5", "VT_BSTR \"x\"", "VT_DISPATCH".
std::string describe(const VARIANT& value);

}  // namespace detail

template <class... Interfaces>
class OrvoObject : public qcom::ComObject<Interfaces...> {
protected:
    explicit OrvoObject(std::string className)
        : className_(std::move(className)),
          counters_(detail::countersOf(className_)),
          serial_(detail::objectMade(counters_)) {}
    ~OrvoObject() override { detail::objectGone(counters_); }

    // Runs one method. `arguments` (called only when the journal records) renders the arguments; `body`
    // returns the HRESULT and calls fail() for a failure with a description. Exceptions never leave:
    // _com_error gives its HRESULT, std::bad_alloc E_OUTOFMEMORY, anything else E_FAIL.
    template <class Arguments, class Body>
    HRESULT call(const char* method, Arguments&& arguments, Body&& body) {
        SetErrorInfo(0, nullptr);
        HRESULT hr;
        std::wstring description;
        uint16_t code = 0;
        if (detail::callFaultsArmed() && detail::takeCallFault(className_, method, &hr, &description, &code)) {
            hr = fail(hr, description, code);
        } else {
            hr = guarded(std::forward<Body>(body));
        }
        if (detail::journalOn()) detail::record(JournalEntry{objectName(), method, arguments(), boundServer_, hr});
        return hr;
    }

    // Publishes the error information of a failing call and returns hr.
    HRESULT fail(HRESULT hr, const std::wstring& description, uint16_t code = 0) const {
        return detail::publishError(hr, description, code, className_);
    }

    // GetCount of an object holding `size` items.
    HRESULT countCall(LONG* count, std::size_t size) {
        return call(
            "GetCount", [] { return std::string(); },
            [&] {
                if (!count) return fail(E_POINTER, L"GetCount: no place for the count.");
                *count = static_cast<LONG>(size);
                return S_OK;
            });
    }

    std::string objectName() const { return className_ + "#" + std::to_string(serial_); }
    const std::string& className() const { return className_; }

    // The proxy a server object is bound to, as the journal shows it (empty for containers).
    std::string boundServer_;

private:
    template <class Body>
    HRESULT guarded(Body&& body) {
        try {
            return body();
        } catch (const _com_error& e) {
            const uint16_t code = e.Error() == ORVO_E_SERVER_UNAVAILABLE ? ORVO_CODE_SERVER_STOPPED : 0;
            return fail(e.Error(), e.Description().wstr(), code);
        } catch (const std::bad_alloc&) {
            return fail(E_OUTOFMEMORY, L"Out of memory.");
        } catch (const std::exception& e) {
            return fail(E_FAIL, qcom::fromUtf8(e.what()));
        } catch (...) {
            return fail(E_FAIL, L"Unexpected failure.");
        }
    }

    const std::string className_;
    detail::ClassCounters& counters_;
    const long serial_;
};

}  // namespace orvoaut
