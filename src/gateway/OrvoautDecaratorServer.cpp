/*
 * Connects virtual servers and routes a group key to the connection that serves it. ConnectServer
 * stores a proxy under a key such as "2:7"; ProxyForKey later cuts a group key down to its prefix
 * and looks that up. The getters for groups and hosts build on this lookup. A completed Connect
 * must come first, because the address, port and logon used here are the ones it kept.
 */
#include "frame/TextConversion.h"
#include "gateway/ComStep.h"
#include "gateway/ItemSetters.h"
#include "gateway/OrvoautDecorator.h"
#include "gateway/ServerAddress.h"

int OrvoautDecorator::ConnectServer(const std::string& key, const std::string& vServerName) {
    IOrvoParamsPtr oSrvConnectionProps;
    GW_CREATE_INSTANCE(oSrvConnectionProps, "orvoaut.OrvoParams");
    const std::wstring address = gateway::serverAddress(gServerAddress, vServerName, gServerPort);
    QLOG_DEBUG << "Connect address: " << address;
    QLOG_DEBUG << "Standard com object init.";
    PutStringItem(
        PutStringItem(PutUseSsl(PutStringItem(oSrvConnectionProps, "Address", address)), "User", toWide(gUserName)),
        "Password", toWide(gPassword));

    IOrvoProxyPtr oAdmServerChild;
    GW_CREATE_INSTANCE(oAdmServerChild, "orvoaut.OrvoProxy");
    gateway::guardedStep<cgictl::Error::AuthenticationError>("oAdmServerChild->Connect(oSrvConnectionProps)",
                                                             BOOST_CURRENT_LOCATION, [&] {
                                                                 oAdmServerChild->Connect(oSrvConnectionProps);
                                                                 return S_OK;
                                                             });
    // Stored only once the connection has succeeded, so a refused logon leaves an earlier proxy
    // under this key in place.
    gServerProxies[key] = oAdmServerChild;
    return -1;
}

std::string OrvoautDecorator::KeyPrefix(std::string key) {
    // "2:7:15" gives "2:7", "0:12" gives "0", and "15", having no colon, gives "0" too.
    const size_t colon = key.rfind(':');
    return colon == std::string::npos ? "0" : key.substr(0, colon);
}

IOrvoProxyPtr OrvoautDecorator::ProxyForKey(std::string key) {
    const std::string prefix = KeyPrefix(key);
    // The main server's own subgroups ("0:" + id) work on the main connection.
    if (key == "0" || prefix == "0") return gAdmServer;
    // The bare key "2:7" is cut to "2" and so does not find the proxy stored under "2:7"; a group
    // part must follow.
    const auto it = gServerProxies.find(prefix);
    return it == gServerProxies.end() ? IOrvoProxyPtr() : it->second;
}

IOrvoGroupsPtr OrvoautDecorator::getOrvoGroupsPtr(std::string key) {
    // Only the exact key "0" shares the cached object; "0:12" gets a new one bound to gAdmServer.
    if (key == "0") return gGroups;
    IOrvoGroupsPtr oGroups;
    GW_CREATE_INSTANCE(oGroups, "orvoaut.OrvoGroups");
    oGroups->PutAdmServer(ProxyForKey(key));
    return oGroups;
}

IOrvoHostsPtr OrvoautDecorator::getOrvoHostsPtr(std::string key) {
    if (key == "0") return gHosts;
    IOrvoHostsPtr oHosts;
    GW_CREATE_INSTANCE(oHosts, "orvoaut.OrvoHosts");
    oHosts->PutAdmServer(ProxyForKey(key));
    return oHosts;
}
