/*
 * Prepares a remote installation on a list of hosts and starts it as a server task under the one
 * name gDeploymentTaskName. Hosts and accounts become collections, the settings go into a single
 * parameter object, and the notification rules come from CreatePrivateTaskInfo_EVPNotifications as
 * a nested object inside it. The server then makes a task from the host collection and that
 * object, and the id it returns is what gets run. As the name is shared with the progress methods,
 * which look the task up by it, a new deployment replaces the earlier one.
 */
#include "frame/TextConversion.h"
#include "gateway/AgentProduct.h"
#include "gateway/DecimalText.h"
#include "gateway/ItemSetters.h"
#include "gateway/MethodFrame.h"
#include "orvoaut/api/IOrvoTasks.h"

namespace {

// The five items of a notification descriptor, in their order (after its filter, where it has one).
void putDescriptorItems(IOrvoParamsPtr descriptor, const std::string& eventType) {
    PutIntItem(descriptor, "TQEVP_ND_DAYS_TO_STORE_EVENT", 7);
    PutEventTypeItem(descriptor, eventType);
    PutBoolItem(descriptor, "TQEVP_ND_STORE_AT_CLIENT_LOG", false);
    PutBoolItem(descriptor, "TQEVP_ND_STORE_AT_CLIENT_PRES", false);
    PutBoolItem(descriptor, "TQEVP_ND_STORE_AT_SERVER_LOG", false);
}

// The state is put into the filter before the filter is attached, so the descriptor receives it
// complete. Callers run this ahead of putDescriptorItems, which keeps the filter in front of the
// five common items.
void putStateFilter(IOrvoParamsPtr descriptor, IOrvoParamsPtr filter, int32_t state) {
    filter->PutItem(L"TQPRCI_newState", _variant_t(state, VT_INT));
    PutObjectItem(descriptor, "TQEVP_ND_BODY_FILTER", filter);
}

}  // namespace

// Builds a new object at each call with three keys, ERR, INF and WRN, each holding an array of
// descriptors. ERR and WRN have one descriptor without a filter, so no state is singled out there.
// INF has four: task states 2, 4 and 1 through a body filter, and one for a different event type.
IOrvoParamsPtr OrvoautDecorator::CreatePrivateTaskInfo_EVPNotifications(std::wstring) {
    const std::string taskState = "TQPRCI_TaskState";
    IOrvoParamsPtr oEVPNotifications;
    GW_CREATE_INSTANCE(oEVPNotifications, "orvoaut.OrvoParams");

    IOrvoCollectionPtr oERRArray;
    GW_CREATE_INSTANCE(oERRArray, "orvoaut.OrvoCollection");
    oERRArray->SetSize(1);
    IOrvoParamsPtr oERR;
    GW_CREATE_INSTANCE(oERR, "orvoaut.OrvoParams");
    putDescriptorItems(oERR, taskState);
    // The cast selects the _variant_t constructor for IDispatch*, which stores VT_DISPATCH and
    // takes its own reference, so the variant does not depend on the smart pointer's lifetime.
    oERRArray->SetAt(0, _variant_t(static_cast<IDispatch*>(oERR)));

    IOrvoCollectionPtr oINFArray;
    GW_CREATE_INSTANCE(oINFArray, "orvoaut.OrvoCollection");
    // The size and the SetAt calls further down belong together: four slots, indexes 0 to 3.
    // Another descriptor needs both the larger size and its own SetAt.
    oINFArray->SetSize(4);
    IOrvoParamsPtr oINF1;
    GW_CREATE_INSTANCE(oINF1, "orvoaut.OrvoParams");
    IOrvoParamsPtr oINF1_Filter;
    GW_CREATE_INSTANCE(oINF1_Filter, "orvoaut.OrvoParams");
    putStateFilter(oINF1, oINF1_Filter, 2);
    putDescriptorItems(oINF1, taskState);
    IOrvoParamsPtr oINF2;
    GW_CREATE_INSTANCE(oINF2, "orvoaut.OrvoParams");
    // This descriptor gets no body filter: the other three INF entries filter on TQPRCI_newState
    // for TQPRCI_TaskState, while this one names another event type.
    putDescriptorItems(oINF2, "TQEVP_GroupTaskSyncState");
    IOrvoParamsPtr oINF3;
    GW_CREATE_INSTANCE(oINF3, "orvoaut.OrvoParams");
    IOrvoParamsPtr oINF3_Filter;
    GW_CREATE_INSTANCE(oINF3_Filter, "orvoaut.OrvoParams");
    putStateFilter(oINF3, oINF3_Filter, 4);
    putDescriptorItems(oINF3, taskState);
    IOrvoParamsPtr oINF4;
    GW_CREATE_INSTANCE(oINF4, "orvoaut.OrvoParams");
    IOrvoParamsPtr oINF4_Filter;
    GW_CREATE_INSTANCE(oINF4_Filter, "orvoaut.OrvoParams");
    putStateFilter(oINF4, oINF4_Filter, 1);
    putDescriptorItems(oINF4, taskState);
    oINFArray->SetAt(0, _variant_t(static_cast<IDispatch*>(oINF1)));
    oINFArray->SetAt(1, _variant_t(static_cast<IDispatch*>(oINF2)));
    oINFArray->SetAt(2, _variant_t(static_cast<IDispatch*>(oINF3)));
    oINFArray->SetAt(3, _variant_t(static_cast<IDispatch*>(oINF4)));

    IOrvoCollectionPtr oWRNArray;
    GW_CREATE_INSTANCE(oWRNArray, "orvoaut.OrvoCollection");
    oWRNArray->SetSize(1);
    IOrvoParamsPtr oWRN;
    GW_CREATE_INSTANCE(oWRN, "orvoaut.OrvoParams");
    putDescriptorItems(oWRN, taskState);
    oWRNArray->SetAt(0, _variant_t(static_cast<IDispatch*>(oWRN)));

    // The arrays are attached only once their slots are filled, so the result is the same whether
    // the item keeps a reference or a copy.
    PutObjectItem(oEVPNotifications, "ERR", oERRArray);
    PutObjectItem(oEVPNotifications, "INF", oINFArray);
    PutObjectItem(oEVPNotifications, "WRN", oWRNArray);
    return oEVPNotifications;
}

// Users and passwords are paired by index, and the loop runs over the users. Two users with one
// password throw InvalidRequestError; two users with three passwords pass, and the third is not
// read. No users gives an empty account collection. The three pointers are dereferenced unchecked,
// so callers must pass real vectors. Failures are not caught here and reach the caller.
void OrvoautDecorator::CreateDeploymentTaskForHosts(const std::vector<std::string>* vHosts, std::string sPackageId,
                                                    const std::vector<std::string>* vUsers,
                                                    const std::vector<std::string>* vPasswords) {
    QLOG_DEBUG << "CreateDeploymentTaskForHosts...";
    // Every account needs its password; checked before anything is made or deleted on the server.
    if (vPasswords->size() < vUsers->size())
        BOOST_THROW_EXCEPTION(cgictl::Error::InvalidRequestError() << cgictl::Error::errinfo_message(
                                  "DEPLOYMENT_PASSWORDS holds fewer entries than DEPLOYMENT_USERS"));
    IOrvoDeploymentPtr oDeployment;
    GW_CREATE_INSTANCE(oDeployment, "orvoaut.OrvoDeployment");
    bindToMain(oDeployment);
    // Used here only for ProtectPassword; the task itself is made by oDeployment and started by
    // RunTask.
    IOrvoTasks2Ptr oTask2;
    GW_CREATE_INSTANCE(oTask2, "orvoaut.OrvoTasks2");
    bindToMain(oTask2);

    IOrvoCollectionPtr oHostsArray;
    GW_CREATE_INSTANCE(oHostsArray, "orvoaut.OrvoCollection");
    oHostsArray->SetSize(static_cast<LONG>(vHosts->size()));
    for (size_t i = 0; i < vHosts->size(); ++i) oHostsArray->SetAt(static_cast<LONG>(i), toWide((*vHosts)[i]));

    IOrvoCollectionPtr oTaskAccountArray;
    GW_CREATE_INSTANCE(oTaskAccountArray, "orvoaut.OrvoCollection");
    oTaskAccountArray->SetSize(static_cast<LONG>(vUsers->size()));
    QLOG_DEBUG << "CreateDeploymentTaskForHosts Create User&&Password ...";
    for (size_t i = 0; i < vUsers->size(); ++i) {
        IOrvoParamsPtr oTaskAccount;
        GW_CREATE_INSTANCE(oTaskAccount, "orvoaut.OrvoParams");
        PutStringItem(oTaskAccount, "tqprts-TaskAccountUser", toWide((*vUsers)[i]));
        // The account item stores what ProtectPassword returns, not the text that came in, and the
        // trace lines around the loop print neither users nor passwords.
        oTaskAccount->PutItem(L"tqprts-TaskAccountPassword", oTask2->ProtectPassword(toWide((*vPasswords)[i])));
        oTaskAccountArray->SetAt(static_cast<LONG>(i), _variant_t(static_cast<IDispatch*>(oTaskAccount)));
    }
    QLOG_DEBUG << "...CreateDeploymentTaskForHosts Create User&&Password";

    IOrvoParamsPtr oInfo;
    GW_CREATE_INSTANCE(oInfo, "orvoaut.OrvoParams");
    QLOG_DEBUG << "CreateDeploymentTaskForHosts Create Task ...";
    {
        // These three values are worked out before the first item is put, and well before
        // DeleteTask, so an exception from any of them leaves the server's existing task alone.
        IOrvoParamsPtr notifications = CreatePrivateTaskInfo_EVPNotifications(gDeploymentTaskName);
        const int32_t packageProduct = decimalLong(sPackageId);
        const int32_t rootGroupId = gGroups->GetRootGroupId();
        PutStringItem(oInfo, "DisplayName", gDeploymentTaskName);
        PutLongItem(oInfo, "TQTSK_RI_GROUP_TO_MOVE_HOST", rootGroupId);
        PutIntItem(oInfo, "TQTSKDPL_PACKAGE_PRODUCT", packageProduct);
        PutBoolItem(oInfo, "TQTSK_RI_CHECK_OS", true);
        PutBoolItem(oInfo, "TQTSK_RI_USE_ZUDRIN", true);
        PutBoolItem(oInfo, "TQTSK_RI_USE_SHARE", true);
        PutBoolItem(oInfo, "UseGPO", false);
        PutBoolItem(oInfo, "TQTSK_RU_FORCE_APPS_CLOSED", false);
        PutBoolItem(oInfo, "TQTSK_RU_REBOOT_ASK_FOR_REBOOT", true);
        PutIntItem(oInfo, "TQTSK_RU_REBOOT_ASK_FOR_REBOOT_PERIOD", 10);
        PutIntItem(oInfo, "TQTSK_RU_REBOOT_FORCE_REBOOT_PERIOD", 0);
        PutBoolItem(oInfo, "TQTSK_RU_REBOOT_IMMEDIATELY", false);
        PutObjectItem(oInfo, "tqprts-TaskAccounts", oTaskAccountArray);
        PutObjectItem(oInfo, "TQPRSS_EVPNotifications", notifications);
    }
    QLOG_DEBUG << "CreateDeploymentTaskForHosts sPackageId =" << sPackageId;
    // A package other than the Zudrin one needs a second id beside it, the one found for
    // kAgentProductCode. When the chosen package is itself the Zudrin one, this item is left out
    // and the package is named only by TQTSKDPL_PACKAGE_PRODUCT.
    if (!IsPackageID_Zudrin(sPackageId))
        PutLongItem(oInfo, "TQTSKDPL_PACKAGE_ZUDRIN", GetPrivatePackageID(toUtf8(kAgentProductCode)));
    QLOG_DEBUG << "...CreateDeploymentTaskForHosts Create Task";

    // Only now, with everything the new task needs built, the earlier deployment goes: a failing
    // preparation leaves it running.
    DeleteTask(gDeploymentTaskName, "0");
    // The earlier task is already gone at this point, so any new step that can fail belongs above
    // DeleteTask. The id comes back as a BSTR and is converted to UTF-8 because RunTask takes a
    // narrow string.
    const std::string taskId = toUtf8(oDeployment->CreateInstallTask(oHostsArray, oInfo).wstr());
    QLOG_DEBUG << "CreateDeploymentTaskForHosts Create Start Task";
    RunTask(taskId, "0");
    QLOG_DEBUG << "...CreateDeploymentTaskForHosts";
}
