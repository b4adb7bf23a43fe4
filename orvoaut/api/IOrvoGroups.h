#pragma once
// IOrvoGroups ("orvoaut.OrvoGroups"): the administration group tree of the bound server.
// raw_* return the HRESULT; the wrappers throw _com_error. One thread at a time.

#include "orvoaut/api/IOrvoCollection.h"
#include "orvoaut/api/IOrvoParams.h"
#include "orvoaut/api/IOrvoServerObject.h"

struct IOrvoGroups;
QCOM_SMARTPTR_TYPEDEF(IOrvoGroups);

struct IOrvoGroups : IOrvoServerObject {
    using Base = IOrvoServerObject;
    static constexpr IID iid{0x6A1F3C20, 0x5B7E, 0x4C21, {0x9D, 0x41, 0x0E, 0x3B, 0x51, 0x70, 0x30, 0x02}};

    // The group of managed hosts at the top of the tree.
    virtual HRESULT raw_GetRootGroupId(LONG* id) = 0;
    // The group the unsorted hosts hang under (the parent of the root group).
    virtual HRESULT raw_GetUnsortedParentId(LONG* id) = 0;
    // A new container: "id", "parentId", "name", "hostsNum" (hosts directly in the group) and
    // "childGroupsNum" (direct subgroups). DISP_E_BADINDEX for a group the server does not hold.
    virtual HRESULT raw_GetGroupInfo(LONG id, IOrvoParams** info) = 0;
    // A new collection of containers ("id", "name", "parentId"), one per direct subgroup, by id.
    virtual HRESULT raw_GetSubgroups(LONG id, IOrvoCollection** subgroups) = 0;

    inline LONG GetRootGroupId() {
        LONG id = 0;
        qcom::checkCall(raw_GetRootGroupId(&id), this, iid);
        return id;
    }
    inline LONG GetUnsortedParentId() {
        LONG id = 0;
        qcom::checkCall(raw_GetUnsortedParentId(&id), this, iid);
        return id;
    }
    inline IOrvoParamsPtr GetGroupInfo(LONG id) {
        IOrvoParamsPtr info;
        qcom::checkCall(raw_GetGroupInfo(id, &info), this, iid);
        return info;
    }
    inline IOrvoCollectionPtr GetSubgroups(LONG id) {
        IOrvoCollectionPtr subgroups;
        qcom::checkCall(raw_GetSubgroups(id, &subgroups), this, iid);
        return subgroups;
    }
};
