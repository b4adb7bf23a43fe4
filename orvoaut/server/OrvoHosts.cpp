/*
 * Serves host searches, host details, deletion and, in the second class, a host's settings
 * storage. The shared methods sit in a template over the COM interface, so both classes behave
 * alike. Lookups take two routes: findHost scans for a position in server.hosts, while
 * hostsWithText uses an index that depends on hostsVersion, so any change of the host list here
 * must raise that version. Unknown hosts end in noSuchHost.
 */
#include "orvoaut/server/Containers.h"
#include "orvoaut/server/MdmData.h"
#include "orvoaut/server/ServerClasses.h"
#include "orvoaut/server/ServerObject.h"

namespace orvoaut {
namespace {

size_t hostNameSlot() { return *model::hostSchema().slotOf(L"TQHST_WKS_HOSTNAME"); }

// The index of the host named `name` (without regard to case), or the server's hosts' count.
size_t findHost(const model::Server& server, const std::wstring& name) {
    // Folded once outside the loop; each host's name is folded as it is compared. If several hosts
    // match, the first one wins.
    const std::wstring wanted = lowerCase(name);
    const size_t slot = hostNameSlot();
    for (size_t i = 0; i < server.hosts.size(); ++i)
        if (lowerCase(model::slotText(*server.hosts[i], slot)) == wanted) return i;
    return server.hosts.size();
}

// Callers use the position as an index straight after their check, so this must not return.
[[noreturn]] void noSuchHost(const std::wstring& name) {
    raise(DISP_E_BADINDEX, L"The server has no host " + name + L".");
}

// The base class depends on I, which is why its members are reached through this->.
template <class I>
class HostsObject : public BoundObject<I> {
public:
    using BoundObject<I>::BoundObject;

    HRESULT raw_FindHosts(BSTR filterText, IOrvoCollection* fields, IOrvoCollection* order,
                          IOrvoResultSet** found) override {
        return this->search("FindHosts", filterText, fields, order, found, model::hostSchema(),
                            [](model::World& world, model::Server& server, const Filter& filter) {
                                // An equality search (a host by its id) looks its candidates up.
                                const auto key = filter.equalityKey();
                                // The key holds a slot of the host schema and the text to match.
                                // Without one, every host is a candidate. The lambda returns its
                                // vector by value, so the search works on its own copy of the
                                // pointers and not on a reference into the index.
                                return key ? model::mdmOf(world).hostsWithText(server, key->first, key->second)
                                           : server.hosts;
                            });
    }

    HRESULT raw_GetHostInfo(BSTR hostName, IOrvoCollection* fields, IOrvoParams** info) override {
        // Converted up front because both lambdas below use it.
        const std::wstring name = qcom::bstrText(hostName);
        return this->call(
            "GetHostInfo", [&] { return "host=" + qcom::toUtf8(name); },
            [&] {
                if (!info) return this->fail(E_POINTER, L"GetHostInfo: no place for the information.");
                *info = nullptr;
                // Read before withServer, so the caller's collection is not called into from
                // inside the callback.
                const std::vector<std::wstring> names = namesOf(fields);
                IOrvoParamsPtr params;
                this->withServer([&](model::World&, model::Server& server, const ProxyState&) {
                    const size_t at = findHost(server, name);
                    if (at == server.hosts.size()) noSuchHost(name);
                    params = paramsOf(*server.hosts[at], model::hostSchema(), names);
                });
                *info = params.Detach();
                return S_OK;
            });
    }

    HRESULT raw_DeleteHost(BSTR hostName) override {
        const std::wstring name = qcom::bstrText(hostName);
        return this->call(
            "DeleteHost", [&] { return "host=" + qcom::toUtf8(name); },
            [&] {
                this->withServer([&](model::World&, model::Server& server, const ProxyState&) {
                    const size_t at = findHost(server, name);
                    if (at == server.hosts.size()) noSuchHost(name);
                    // Moves the later hosts down by one, so a position from findHost is good just
                    // until the next change.
                    server.hosts.erase(server.hosts.begin() + std::ptrdiff_t(at));
                    // Without this hostsWithText would go on finding the deleted host in its old
                    // index.
                    ++server.hostsVersion;
                });
                return S_OK;
            });
    }
};

class OrvoHosts : public HostsObject<IOrvoHosts> {
public:
    OrvoHosts() : HostsObject("orvoaut.OrvoHosts") {}
};

class OrvoHosts2 : public HostsObject<IOrvoHosts2> {
public:
    OrvoHosts2() : HostsObject("orvoaut.OrvoHosts2") {}

    HRESULT raw_GetHostSettings(BSTR hostName, BSTR storageName, IOrvoSettingsStorage** storage) override {
        const std::wstring name = qcom::bstrText(hostName);
        const std::wstring storageText = qcom::bstrText(storageName);
        return call(
            "GetHostSettings", [&] { return "host=" + qcom::toUtf8(name) + " storage=" + qcom::toUtf8(storageText); },
            [&] {
                if (!storage) return fail(E_POINTER, L"GetHostSettings: no place for the storage.");
                *storage = nullptr;
                // An exact, case-sensitive comparison, unlike the host name; "ss_settings" is
                // refused with E_INVALIDARG.
                if (storageText != L"SS_SETTINGS")
                    return fail(E_INVALIDARG, L"GetHostSettings: a host has no storage " + storageText + L".");
                IOrvoSettingsStoragePtr found;
                withServer([&](model::World& world, model::Server& server, const ProxyState&) {
                    const std::wstring folded = lowerCase(name);
                    // Must come before the hostSettings lookup: operator[] there adds an entry for
                    // a missing key, so an unknown name would otherwise leave one behind.
                    if (model::mdmOf(world).hostsWithText(server, hostNameSlot(), folded).empty()) noSuchHost(name);
                    // A host without seeded settings starts with an empty storage, kept from then on.
                    IOrvoSettingsStoragePtr& kept = model::mdmOf(world).of(server.ref).hostSettings[folded];
                    if (!kept) kept = newSettingsStorage();
                    // The kept storage itself is handed out, not a copy: two calls for "PC1" and
                    // "pc1" give the same object, and a change made through one shows in the
                    // other.
                    found = kept;
                });
                *storage = found.Detach();
                return S_OK;
            });
    }
};

}  // namespace

IUnknownPtr newHosts() { return IUnknownPtr(qcom::makeObject<OrvoHosts>()); }
IUnknownPtr newHosts2() { return IUnknownPtr(qcom::makeObject<OrvoHosts2>()); }

}  // namespace orvoaut
