/*
 * Keeps one process-wide table of object factories and serves the COM creation and look-up
 * functions from it. A ProgID resolves to a CLSID, the CLSID finds a factory, and CoCreateInstance
 * runs that factory and asks the new object for the requested interface. Registration takes the
 * lock exclusively while look-ups share it. The thread set-up calls touch none of this and only
 * keep a count per thread.
 */
#include "platform/com/ClassRegistry.h"

#include <cwctype>
#include <map>
#include <mutex>
#include <shared_mutex>

namespace {

std::wstring folded(const std::wstring& text) {
    std::wstring out(text);
    for (auto& c : out) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    return out;
}

// The process's classes: filled at start-up, read by every creation.
class Registry {
public:
    static Registry& instance() {
        static Registry registry;
        return registry;
    }

    void add(const CLSID& clsid, const std::wstring& progId, qcom::ClassFactory factory) {
        std::unique_lock lock(mutex_);
        // Dropping the old entry first also drops its ProgID. Otherwise a class registered again
        // under another ProgID would still be found by the old one.
        eraseLocked(clsid);
        classes_[clsid] = Entry{progId, std::move(factory)};
        if (!progId.empty()) progIds_[folded(progId)] = clsid;
    }

    bool remove(const CLSID& clsid) {
        std::unique_lock lock(mutex_);
        return eraseLocked(clsid);
    }

    bool clsidOf(const std::wstring& progId, CLSID* out) const {
        std::shared_lock lock(mutex_);
        const auto it = progIds_.find(folded(progId));
        if (it == progIds_.end()) return false;
        *out = it->second;
        return true;
    }

    // A copy of the factory, so that it runs without the lock held (it may register or create in turn).
    bool factoryOf(const CLSID& clsid, qcom::ClassFactory* out) const {
        std::shared_lock lock(mutex_);
        const auto it = classes_.find(clsid);
        if (it == classes_.end()) return false;
        *out = it->second.factory;
        return true;
    }

private:
    struct Entry {
        std::wstring progId;
        qcom::ClassFactory factory;
    };

    // The caller must hold mutex_ exclusively. The ProgID goes first because its text lives in the
    // entry that the second erase destroys. A class without a ProgID removes nothing from
    // progIds_, since add never stores an empty key.
    bool eraseLocked(const CLSID& clsid) {
        const auto it = classes_.find(clsid);
        if (it == classes_.end()) return false;
        progIds_.erase(folded(it->second.progId));
        classes_.erase(it);
        return true;
    }

    mutable std::shared_mutex mutex_;
    std::map<CLSID, Entry> classes_;
    std::map<std::wstring, CLSID> progIds_;
};

thread_local int threadInitCount = 0;

}  // namespace

namespace qcom {
void registerClass(const CLSID& clsid, const std::wstring& progId, ClassFactory factory) {
    Registry::instance().add(clsid, progId, std::move(factory));
}
bool unregisterClass(const CLSID& clsid) { return Registry::instance().remove(clsid); }
}  // namespace qcom

// The count before the increment decides: the first call gives S_OK, the second S_FALSE, and after
// two CoUninitialize calls the next gives S_OK again.
HRESULT CoInitializeEx(void*, uint32_t) { return threadInitCount++ == 0 ? S_OK : S_FALSE; }

HRESULT CoInitialize(void* reserved) { return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED); }

void CoUninitialize() {
    // Stopping at zero keeps surplus calls from making a later first call return S_FALSE.
    if (threadInitCount > 0) --threadInitCount;
}

HRESULT CoInitializeSecurity(void*, LONG, void*, void*, uint32_t, uint32_t, void*, uint32_t, void*) { return S_OK; }

HRESULT CLSIDFromProgID(const OLECHAR* progId, CLSID* clsid) {
    if (!progId || !clsid) return E_INVALIDARG;
    return Registry::instance().clsidOf(progId, clsid) ? S_OK : CO_E_CLASSSTRING;
}

HRESULT CLSIDFromString(const OLECHAR* text, CLSID* clsid) {
    if (!text || !clsid) return E_INVALIDARG;
    return qcom::guidFromString(text, clsid) ? S_OK : CO_E_CLASSSTRING;
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, uint32_t, REFIID riid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    qcom::ClassFactory factory;
    if (!Registry::instance().factoryOf(clsid, &factory)) return REGDB_E_CLASSNOTREG;
    IUnknown* object = nullptr;
    HRESULT hr = factory(&object);
    if (FAILED(hr)) return hr;
    if (!object) return E_UNEXPECTED;
    hr = object->QueryInterface(riid, out);
    // QueryInterface took its own reference on success, so the factory's one is given back either
    // way. After a failed query this keeps the object from leaking.
    object->Release();
    return hr;
}

HRESULT OleRun(IUnknown* object) { return object ? S_OK : E_INVALIDARG; }
