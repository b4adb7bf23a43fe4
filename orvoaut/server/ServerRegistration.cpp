/*
 * Ties each server class id and ProgID to the factory that makes its objects, so that objects can
 * be created by class. Registration happens once per process, however many callers ask for it and
 * from whichever threads.
 */
#include <mutex>

#include "orvoaut/server/OrvoObject.h"
#include "orvoaut/server/OrvoProxy.h"
#include "orvoaut/server/ServerClasses.h"

namespace orvoaut {

void registerServerClasses() {
    static std::once_flag once;
    // Callers that arrive while the first one is still registering wait here, so each caller
    // returns to a complete table. If a registration throws, the flag stays unset and the next
    // call runs the whole list again.
    std::call_once(once, [] {
        // This factory is wrapped because the result of newProxy() has to be turned into an
        // IUnknownPtr; the factories below are handed over as they are.
        detail::registerClass(CLSID_OrvoProxy, kProgIdOrvoProxy, [] { return IUnknownPtr(newProxy()); });
        detail::registerClass(CLSID_OrvoGroups, kProgIdOrvoGroups, newGroups);
        detail::registerClass(CLSID_OrvoHosts, kProgIdOrvoHosts, newHosts);
        detail::registerClass(CLSID_OrvoVServers, kProgIdOrvoVServers, newVServers);
        detail::registerClass(CLSID_OrvoLicense, kProgIdOrvoLicense, newLicense);
        detail::registerClass(CLSID_OrvoUsers, kProgIdOrvoUsers, newUsers);
        detail::registerClass(CLSID_OrvoUserList, kProgIdOrvoUserList, newUserList);
        detail::registerClass(CLSID_OrvoUserDevices, kProgIdOrvoUserDevices, newUserDevices);
        detail::registerClass(CLSID_OrvoHosts2, kProgIdOrvoHosts2, newHosts2);
        detail::registerClass(CLSID_OrvoPackages, kProgIdOrvoPackages, newPackages);
        detail::registerClass(CLSID_OrvoTasks, kProgIdOrvoTasks, newTasks);
        detail::registerClass(CLSID_OrvoTasks2, kProgIdOrvoTasks2, newTasks2);
        detail::registerClass(CLSID_OrvoDeployment, kProgIdOrvoDeployment, newDeployment);
        detail::registerClass(CLSID_OrvoPolicies, kProgIdOrvoPolicies, newPolicies);
        detail::registerClass(CLSID_OrvoPolicies2, kProgIdOrvoPolicies2, newPolicies2);
        detail::registerClass(CLSID_OrvoPolicyProfiles, kProgIdOrvoPolicyProfiles, newPolicyProfiles);
        detail::registerClass(CLSID_OrvoReports, kProgIdOrvoReports, newReports);
        detail::registerClass(CLSID_OrvoStatistics, kProgIdOrvoStatistics, newStatistics);
    });
}

}  // namespace orvoaut
