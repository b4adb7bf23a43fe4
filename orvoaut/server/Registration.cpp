/*
 * Wraps the makers of the creatable classes so that a pending creation fault for a ProgID is
 * reported in place of making the object, and registers them once per process.
 */
#include "orvoaut/server/Registration.h"

#include <mutex>

#include "orvoaut/api/ClassIds.h"
#include "orvoaut/server/Containers.h"
#include "orvoaut/server/OrvoObject.h"
#include "orvoaut/server/ServerClasses.h"
#include "platform/com/ClassRegistry.h"

namespace orvoaut {
namespace detail {

// The lambda keeps the progId pointer, not a copy of the text, so the text must live as long as
// the registration.
void registerClass(const CLSID& clsid, const wchar_t* progId, std::function<IUnknownPtr()> make) {
    qcom::registerClass(clsid, progId, [progId, make = std::move(make)](IUnknown** out) -> HRESULT {
        HRESULT hr;
        std::wstring description;
        uint16_t code = 0;
        if (takeCreationFault(progId, &hr, &description, &code)) {
            publishError(hr, description, code, qcom::toUtf8(progId));
            return hr;
        }
        *out = make().Detach();
        return S_OK;
    });
}

}  // namespace detail

void registerClasses() {
    static std::once_flag once;
    // If the body throws, the flag stays unset and the next call runs it again.
    std::call_once(once, [] {
        detail::registerClass(CLSID_OrvoParams, kProgIdOrvoParams, [] { return IUnknownPtr(newParams()); });
        detail::registerClass(CLSID_OrvoCollection, kProgIdOrvoCollection, [] { return IUnknownPtr(newCollection()); });
        registerServerClasses();
    });
}

}  // namespace orvoaut
