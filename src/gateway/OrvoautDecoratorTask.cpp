#include "frame/TextConversion.h"
#include "gateway/AgentProduct.h"
#include "gateway/MethodFrame.h"
#include "gateway/RowFill.h"
#include "orvoaut/IOrvoPackages.h"
#include "orvoaut/IOrvoPolicies.h"
#include "orvoaut/IOrvoTasks.h"
#include "records/AttributeLists.h"

namespace {

// An item taken as text: numbers become their decimal text; a null string gives an empty text.
std::wstring textOf(const _variant_t& value) { return _bstr_t(value).wstr(); }

}  // namespace

IOrvoParamsPtr OrvoautDecorator::GetPrivateTaskParams(std::wstring taskDisplayName, std::string itemName) {
    IOrvoTasks2Ptr oTask2;
    GW_CREATE_INSTANCE(oTask2, "orvoaut.OrvoTasks2");
    bindToMain(oTask2);
    IOrvoParamsPtr oTaskParams;
    GW_CREATE_INSTANCE(oTaskParams, "orvoaut.OrvoParams");
    std::string taskId;
    if (!GetPrivateTaskId(taskDisplayName, &taskId, "0")) return oTaskParams;
    IOrvoParamsPtr task = oTask2->GetTask(_bstr_t(toWide(taskId).c_str()));
    return gateway::objectOf<IOrvoParamsPtr>(task->GetItem(_variant_t(toWide(itemName).c_str())));
}

void OrvoautDecorator::GetPrivateTaskDeploymentSettings_ProgramName(std::wstring taskDisplayName,
                                                                    std::string* programNames) {
    IOrvoParamsPtr additional = GetPrivateTaskParams(taskDisplayName, "TASK_ADDITIONAL_PARAMS");
    if (!additional) return;
    auto ids = gateway::objectOf<IOrvoCollectionPtr>(additional->GetItem(L"TQTSK_RI_PACKAGES_IDS"));
    IOrvoPackagesPtr oPackage;
    GW_CREATE_INSTANCE(oPackage, "orvoaut.OrvoPackages");
    bindToMain(oPackage);
    const LONG count = ids->GetCount();
    bool first = true;
    for (LONG i = 0; i < count; ++i) {
        const int32_t packageId = static_cast<int32_t>(ids->GetItem(i));
        IOrvoParamsPtr package = oPackage->GetPackageInfo(packageId);
        if (textOf(package->GetItem(L"TQHST_WKS_PRODUCT_NAME")) == kAgentProductCode) continue;
        if (!first) *programNames += ";";
        *programNames += toUtf8(textOf(package->GetItem(L"TQPKG_DN")));
        first = false;
    }
}

void OrvoautDecorator::GetTaskReportSettings(std::vector<std::string>* reportIds, std::wstring* reportEmails) {
    IOrvoTasks2Ptr oTask2;
    GW_CREATE_INSTANCE(oTask2, "orvoaut.OrvoTasks2");
    bindToMain(oTask2);
    reportIds->clear();
    reportEmails->clear();
    std::string taskId;
    if (!GetPrivateTaskId(gSendReportTaskName, &taskId, "0")) return;
    IOrvoParamsPtr task = oTask2->GetTask(_bstr_t(toWide(taskId).c_str()));
    auto additional = gateway::objectOf<IOrvoParamsPtr>(task->GetItem(L"TASK_ADDITIONAL_PARAMS"));
    auto ids = gateway::objectOf<IOrvoCollectionPtr>(additional->GetItem(L"TQSRV_TP_EMAIL_REPORT_IDS"));
    const std::wstring emails = textOf(additional->GetItem(L"TQSRV_TP_EMAIL_REPORT_EMAIL"));
    for (LONG i = 0; i < ids->GetCount(); ++i) reportIds->push_back(toUtf8(textOf(ids->GetItem(i))));
    *reportEmails = emails;
}

void OrvoautDecorator::UpdateTaskDeploySettings(IOrvoParamsPtr taskInfo) {
    IOrvoTasks2Ptr oTask2;
    GW_CREATE_INSTANCE(oTask2, "orvoaut.OrvoTasks2");
    bindToKey(oTask2, "0");
    const std::wstring displayName = gDeploymentTaskName;
    const bool running = isDeployRunning();
    std::string taskId;
    if (!GetPrivateTaskId(displayName, &taskId, "0")) return;
    const _bstr_t id(toWide(taskId).c_str());
    IOrvoParamsPtr params = oTask2->GetTask(id);
    params->PutItem(L"TASK_INFO_PARAMS", _variant_t(static_cast<IDispatch*>(taskInfo)));
    IOrvoTasks2Ptr oTasks2;
    GW_CREATE_INSTANCE(oTasks2, "orvoaut.OrvoTasks2");
    bindToMain(oTasks2);
    if (!running) {
        oTask2->UpdateTask(id, params);
        return;
    }
    oTasks2->CancelTask(id);
    try {
        oTask2->UpdateTask(id, params);
    } catch (...) {
        // A failed write must not leave a deployment stopped that was running.
        try {
            oTasks2->RunTask(id);
        } catch (const _com_error& e) {
            QLOG_ERROR << "UpdateTaskDeploySettings: the task could not be started again: " << toUtf8(e.ErrorMessage());
        }
        throw;
    }
    oTasks2->RunTask(id);
}

void OrvoautDecorator::GetPolicyList(std::vector<iBVData>* rows, int32_t groupId, std::string key) {
    IOrvoPoliciesPtr oPolicies;
    GW_CREATE_INSTANCE(oPolicies, "orvoaut.OrvoPolicies");
    bindToKey(oPolicies, key);
    IOrvoCollectionPtr policies = oPolicies->GetPolicies(groupId);
    const LONG count = policies->GetCount();
    for (LONG i = 0; i < count; ++i) {
        auto policy = gateway::objectOf<IOrvoParamsPtr>(policies->GetItem(i));
        iBVData row = getPolicyFieldsList();
        fillRow(row, policy);
        rows->push_back(std::move(row));
    }
}

void OrvoautDecorator::DeletePolicy(int32_t policyId, std::string key) {
    IOrvoPoliciesPtr oPolicies;
    GW_CREATE_INSTANCE(oPolicies, "orvoaut.OrvoPolicies");
    bindToKey(oPolicies, key);
    oPolicies->DeletePolicy(policyId);
}

bool OrvoautDecorator::SetPolicyStatus(int32_t policyId, int32_t status, std::string key) {
    IOrvoPoliciesPtr oPolicies;
    GW_CREATE_INSTANCE(oPolicies, "orvoaut.OrvoPolicies");
    bindToKey(oPolicies, key);
    switch (status) {
        case 0:
        case 1:
            return oPolicies->SetPolicyActive(policyId, status) != VARIANT_FALSE;
        case 2:
            return oPolicies->SetPolicyStatus2(policyId) != VARIANT_FALSE;
        default:
            return false;
    }
}
