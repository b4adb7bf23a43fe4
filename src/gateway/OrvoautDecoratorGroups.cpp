/*
 * Turns server groups into rows for a group list and counts the hosts that match a filter. A
 * negative group id yields the two top rows; any other id yields its subgroups, read from the main
 * groups object or from one pointed at the server the key selects. Both of those paths end in
 * AddGroupTree, which builds the rows.
 */
#include "frame/TextConversion.h"
#include "gateway/ComStep.h"
#include "gateway/OrvoautDecorator.h"
#include "gateway/RowFill.h"
#include "records/AttributeLists.h"

void OrvoautDecorator::GetGroups(std::vector<iBVData>* rows, int32_t groupId, std::string key) {
    rows->clear();
    if (groupId < 0) {
        const LONG rootId = gGroups->GetRootGroupId();
        IOrvoParamsPtr rootInfo = gGroups->GetGroupInfo(rootId);
        QLOG_INFO << "GetGroups idGroupManaged=" << rootId;
        iBVData root = getGroupFields();
        fillRow(root, rootInfo);
        root.addLongParam(L"id", rootId);
        root.addLongParam(L"type", 0);
        rows->push_back(std::move(root));

        iBVData unsorted = getGroupFields();
        // No server group is read for this row; its id is the fixed -2. GetHosts_ compares its
        // group id with the text "-2" to switch paging on, so the two must change together.
        unsorted.addLongParam(L"id", -2);
        unsorted.addLongParam(L"parentId", gGroups->GetUnsortedParentId());
        unsorted.addStringParam(L"name", L"");
        unsorted.addLongParam(L"hostsNum", 0);
        unsorted.addLongParam(L"childGroupsNum", 0);
        rows->push_back(std::move(unsorted));
        return;
    }
    const std::string prefix = KeyPrefix(key);
    if (prefix.empty()) {
        AddGroupTree(rows, gGroups->GetSubgroups(groupId), "");
        return;
    }
    QLOG_DEBUG << "oGroupsServer serverID=" << prefix;
    QLOG_DEBUG << "oGroupsServer.CreateInstance(\"orvoaut.OrvoGroups\")";
    IOrvoGroupsPtr oGroupsServer;
    GW_CREATE_INSTANCE(oGroupsServer, "orvoaut.OrvoGroups");
    // The server has to be set before GetSubgroups, since the call is made through this object.
    oGroupsServer->PutAdmServer(ProxyForKey(key));
    AddGroupTree(rows, oGroupsServer->GetSubgroups(groupId), prefix);
}

// Appends one row per item of the collection and does not descend into the items; clearing the
// rows is left to the caller.
void OrvoautDecorator::AddGroupTree(std::vector<iBVData>* rows, IOrvoCollectionPtr subgroups, std::string prefix) {
    const LONG count = subgroups->GetCount();
    for (LONG i = 0; i < count; ++i) {
        IOrvoParamsPtr item(subgroups->GetItem(i));
        const _variant_t id = item->GetItem(L"id");
        IOrvoParamsPtr info = gGroups->GetGroupInfo(static_cast<LONG>(id));
        iBVData row = getGroupFields();
        fillRow(row, info);
        row.setParamValue(L"id", id, _variant_t(false));
        row.addLongParam(L"type", 0);
        // Read back from the row, so it must follow the setParamValue above. With id 12, an empty
        // prefix gives "12" and the prefix "7" gives "7:12".
        const std::wstring idText = row.getValue(L"id");
        row.addStringParam(L"TBV_QLW_GROUP_ID", prefix.empty() ? idText : toWide(prefix) + L":" + idText);
        rows->push_back(std::move(row));
    }
}

// Only the number of matches matters, so a single field is requested and the sort collection stays
// empty. The filter comes from the same function GetHosts_ uses for its by-status list, here with
// an empty critical part.
int OrvoautDecorator::GetCountHosts(std::string groupID, std::string filter) {
    IOrvoCollectionPtr oFileds2Return;
    GW_CREATE_INSTANCE(oFileds2Return, "orvoaut.OrvoCollection");
    IOrvoCollectionPtr oFileds2Order;
    GW_CREATE_INSTANCE(oFileds2Order, "orvoaut.OrvoCollection");
    oFileds2Return->SetSize(1);
    oFileds2Return->SetAt(0, _variant_t(L"TQHST_WKS_HOSTNAME"));
    const _bstr_t text = MakeHostStatusFilter(groupID, filter, "");
    return gHosts->FindHosts(text, oFileds2Return, oFileds2Order)->GetCount();
}
