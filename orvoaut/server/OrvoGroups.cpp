/*
 * Answers questions about a server's group tree from its flat list of groups, where each group
 * names its parent by id. No child lists are stored, so subgroups and counts are found by scanning
 * on every call. The methods reach the server through withServer and build their results in smart
 * pointers, which are detached into the caller's pointer once everything has succeeded.
 */
#include "orvoaut/server/Containers.h"
#include "orvoaut/server/ServerClasses.h"
#include "orvoaut/server/ServerObject.h"

namespace orvoaut {
namespace {

// Turns an unknown id into DISP_E_BADINDEX by raising, so callers need no check of their own. The
// reference points into server.groups and holds while that list is unchanged; use it within the
// same withServer call.
const model::Group& groupOf(const model::Server& server, LONG id) {
    for (const auto& group : server.groups)
        if (group.id == id) return group;
    raise(DISP_E_BADINDEX, L"The server has no group " + std::to_wstring(id) + L".");
}

class OrvoGroups : public BoundObject<IOrvoGroups> {
public:
    OrvoGroups() : BoundObject("orvoaut.OrvoGroups") {}

    HRESULT raw_GetRootGroupId(LONG* id) override {
        return call(
            "GetRootGroupId", [] { return std::string(); },
            [&] {
                if (!id) return fail(E_POINTER, L"GetRootGroupId: no place for the id.");
                // The id is copied out inside the callback, where the server may be used.
                withServer([&](model::World&, model::Server& server, const ProxyState&) { *id = server.rootGroupId; });
                return S_OK;
            });
    }

    HRESULT raw_GetUnsortedParentId(LONG* id) override {
        return call(
            "GetUnsortedParentId", [] { return std::string(); },
            [&] {
                if (!id) return fail(E_POINTER, L"GetUnsortedParentId: no place for the id.");
                withServer(
                    [&](model::World&, model::Server& server, const ProxyState&) { *id = server.unsortedParentId; });
                return S_OK;
            });
    }

    HRESULT raw_GetGroupInfo(LONG id, IOrvoParams** info) override {
        return call(
            "GetGroupInfo", [&] { return "id=" + std::to_string(id); },
            [&] {
                if (!info) return fail(E_POINTER, L"GetGroupInfo: no place for the information.");
                *info = nullptr;
                // Owned locally until Detach: if groupOf raises, the caller's pointer stays null
                // and the container is released.
                IOrvoParamsPtr params = newParams();
                withServer([&](model::World&, model::Server& server, const ProxyState&) {
                    const model::Group& group = groupOf(server, id);
                    const size_t groupSlot = *model::hostSchema().slotOf(L"TQHST_WKS_GROUPID");
                    // Both counts cover direct members alone. If group 5 lies under group 2, a
                    // host in group 5 adds to the hostsNum of 5 but not of 2, and group 5 adds one
                    // to the childGroupsNum of 2.
                    LONG hosts = 0;
                    for (const auto& host : server.hosts)
                        if (model::slotLong(*host, groupSlot) == id) ++hosts;
                    LONG children = 0;
                    for (const auto& g : server.groups)
                        if (g.parentId == id) ++children;
                    params->PutItem(L"id", _variant_t(group.id, VT_I4));
                    params->PutItem(L"parentId", _variant_t(group.parentId, VT_I4));
                    params->PutItem(L"name", _variant_t(group.name));
                    params->PutItem(L"hostsNum", _variant_t(hosts, VT_I4));
                    params->PutItem(L"childGroupsNum", _variant_t(children, VT_I4));
                });
                *info = params.Detach();
                return S_OK;
            });
    }

    HRESULT raw_GetSubgroups(LONG id, IOrvoCollection** subgroups) override {
        return call(
            "GetSubgroups", [&] { return "id=" + std::to_string(id); },
            [&] {
                if (!subgroups) return fail(E_POINTER, L"GetSubgroups: no place for the subgroups.");
                *subgroups = nullptr;
                IOrvoCollectionPtr list = newCollection();
                withServer([&](model::World&, model::Server& server, const ProxyState&) {
                    // Called just for its check; the result is not needed. It separates an unknown
                    // group, which is an error, from a known group without subgroups, which gives
                    // an empty collection.
                    groupOf(server, id);
                    for (const auto& g : server.groups) {
                        if (g.parentId != id) continue;
                        IOrvoParamsPtr item = newParams();
                        item->PutItem(L"id", _variant_t(g.id, VT_I4));
                        item->PutItem(L"name", _variant_t(g.name));
                        item->PutItem(L"parentId", _variant_t(g.parentId, VT_I4));
                        // Appends by growing: with 2 items n is 2, the size becomes 3 and the new
                        // item goes to index 2. SetAt would refuse that index before SetSize.
                        const LONG n = list->GetCount();
                        list->SetSize(n + 1);
                        // Subgroups come out in the order of server.groups, unsorted.
                        list->SetAt(n, _variant_t(item));
                    }
                });
                *subgroups = list.Detach();
                return S_OK;
            });
    }
};

}  // namespace

IUnknownPtr newGroups() { return IUnknownPtr(qcom::makeObject<OrvoGroups>()); }

}  // namespace orvoaut
