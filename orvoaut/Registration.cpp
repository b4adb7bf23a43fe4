/*
 * Registers the two container classes and then the server classes with the COM class registry.
 * Each container factory first asks for an injected fault for its ProgID and, if there is one,
 * publishes that error and makes no object.
 */
#include "orvoaut/Registration.h"

#include <mutex>

#include "orvoaut/ClassIds.h"
#include "orvoaut/Containers.h"
#include "orvoaut/OrvoObject.h"
#include "orvoaut/ServerClasses.h"
#include "platform/com/ClassRegistry.h"

namespace orvoaut {
namespace {

// A factory that honours injected creation faults before making the object.
template <class Make>
qcom::ClassFactory factory(const wchar_t* progId, Make make) {
  // The ProgID is captured as a bare pointer, so its text must outlive the factory; the string
  // literals behind the constants do.
  return [progId, make](IUnknown** out) -> HRESULT {
    HRESULT hr;
    std::wstring description;
    uint16_t code = 0;
    if (detail::takeCreationFault(progId, &hr, &description, &code)) {
      detail::publishError(hr, description, code, qcom::toUtf8(progId));
      return hr;
    }
    *out = make().Detach();
    return S_OK;
  };
}

}  // namespace

void registerClasses() {
  static std::once_flag once;
  std::call_once(once, [] {
    qcom::registerClass(CLSID_OrvoParams, kProgIdOrvoParams, factory(kProgIdOrvoParams, [] { return newParams(); }));
    qcom::registerClass(CLSID_OrvoCollection, kProgIdOrvoCollection,
                        factory(kProgIdOrvoCollection, [] { return newCollection(); }));
    registerServerClasses();
  });
}

}  // namespace orvoaut
