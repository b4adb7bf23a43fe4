/*
 * Registers the proxy, group, host, virtual server, licence and user classes with the COM class
 * registry. Each gets a factory that returns an injected fault for its ProgID if there is one, and
 * otherwise makes a new object.
 */
#include <mutex>

#include "orvoaut/OrvoObject.h"
#include "orvoaut/OrvoProxy.h"
#include "orvoaut/ServerClasses.h"
#include "platform/com/ClassRegistry.h"

namespace orvoaut {
namespace {

// A factory that honours injected creation faults before making the object.
template <class Make>
void add(const CLSID& clsid, const wchar_t* progId, Make make) {
  // On success, Detach hands the reference to the caller, who must release it.
  qcom::registerClass(clsid, progId, [progId, make](IUnknown** out) -> HRESULT {
    HRESULT hr;
    std::wstring description;
    uint16_t code = 0;
    if (detail::takeCreationFault(progId, &hr, &description, &code)) {
      detail::publishError(hr, description, code, qcom::toUtf8(progId));
      return hr;
    }
    *out = IUnknownPtr(make()).Detach();
    return S_OK;
  });
}

}  // namespace

void registerServerClasses() {
  // This flag is separate from the one in registerClasses, so a direct call and one through there
  // still register the classes once.
  static std::once_flag once;
  std::call_once(once, [] {
    add(CLSID_OrvoProxy, kProgIdOrvoProxy, [] { return IUnknownPtr(newProxy()); });
    add(CLSID_OrvoGroups, kProgIdOrvoGroups, newGroups);
    add(CLSID_OrvoHosts, kProgIdOrvoHosts, newHosts);
    add(CLSID_OrvoVServers, kProgIdOrvoVServers, newVServers);
    add(CLSID_OrvoLicense, kProgIdOrvoLicense, newLicense);
    add(CLSID_OrvoUsers, kProgIdOrvoUsers, newUsers);
  });
}

}  // namespace orvoaut
