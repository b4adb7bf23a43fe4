/*
 * Lists the virtual servers of the bound server as a collection of parameter items, one per entry
 * in world.vservers that passes the id test. The list is built inside the withServer callback and
 * handed to the caller afterwards.
 */
#include "orvoaut/server/Containers.h"
#include "orvoaut/server/ServerClasses.h"
#include "orvoaut/server/ServerObject.h"

namespace orvoaut {
namespace {

class OrvoVServers : public BoundObject<IOrvoVServers> {
public:
    OrvoVServers() : BoundObject("orvoaut.OrvoVServers") {}

    HRESULT raw_GetVServers(LONG id, IOrvoCollection** servers) override {
        return call(
            "GetVServers", [&] { return "id=" + std::to_string(id); },
            [&] {
                if (!servers) return fail(E_POINTER, L"GetVServers: no place for the list.");
                *servers = nullptr;
                IOrvoCollectionPtr list = newCollection();
                withServer([&](model::World& world, model::Server& server, const ProxyState&) {
                    // Leaves the list empty, and the call still returns S_OK.
                    if (server.ref.vsId >= 0) return;  // a virtual server has no virtual servers of its own
                    for (const auto& vs : world.vservers) {
                        // A negative id selects every virtual server; an id that matches none
                        // gives an empty list.
                        if (id >= 0 && vs.id != id) continue;
                        IOrvoParamsPtr item = newParams();
                        item->PutItem(L"TQVSRV_ID", _variant_t(vs.id, VT_I4));
                        item->PutItem(L"TQVSRV_DN", _variant_t(vs.name));
                        item->PutItem(L"TQVSRV_GROUPS", _variant_t(vs.groups, VT_I4));
                        item->PutItem(L"TQVSRV_UNASSIGNED", _variant_t(vs.unassigned, VT_I4));
                        // The old count is the new item's index: with two items, n is 2, the size
                        // becomes 3 and the item goes into slot 2.
                        const LONG n = list->GetCount();
                        list->SetSize(n + 1);
                        list->SetAt(n, _variant_t(item));
                    }
                });
                *servers = list.Detach();
                return S_OK;
            });
    }
};

}  // namespace

IUnknownPtr newVServers() { return IUnknownPtr(qcom::makeObject<OrvoVServers>()); }

}  // namespace orvoaut
