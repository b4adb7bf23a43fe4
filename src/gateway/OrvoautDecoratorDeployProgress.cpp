#include <algorithm>
#include <unordered_map>

#include "frame/TextConversion.h"
#include "gateway/FailureText.h"
#include "gateway/MethodFrame.h"
#include "gateway/RowFill.h"
#include "gateway/TaskHistoryQuery.h"
#include "orvoaut/api/IOrvoTasks.h"
#include "records/AttributeLists.h"

namespace {

// Lower-cased as iBVData::getLowerValue lowers a field, so both sides of a host match agree.
std::wstring lowered(std::wstring text) {
    for (auto& c : text)
        if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    return text;
}

// Whether the host, by its detail row, needs nothing more: not from the unassigned hosts and the
// seventh character of its status mask's text (not bit 6 of the value) is '0'.
bool hostDone(iBVData& row) {
    const std::string mask = toUtf8(row.getLowerValue(L"TQHST_WKS_STATUS_MASK"));
    const std::string unassigned = toUtf8(row.getLowerValue(L"TQHST_WKS_FROM_UNASSIGNED"));
    QLOG_DEBUG << " GetPrivateListTaskInstal:" << toUtf8(row.getLowerValue(L"TQHST_WKS_DN")) << " STATUS_MASK " << mask
               << " len=" << static_cast<uint32_t>(mask.size()) << " TQHST_WKS_FROM_UNASSIGNED = " << unassigned;
    return !unassigned.empty() && unassigned[0] == '0' && mask.size() >= 7 && mask[6] == '0';
}

// The rows by lower-cased host name, each name's rows in vector order; rows done are marked, not
// erased, until the walk ends, so the positions stay valid.
class RowIndex {
public:
    explicit RowIndex(std::vector<iBVData>& rows) : rows_(rows), removed_(rows.size(), false) {
        for (size_t i = 0; i < rows.size(); ++i) byName_[rows[i].getLowerValue(L"TQHST_WKS_HOSTNAME")].push_back(i);
    }
    // The rows of the host still present, first row first.
    std::vector<size_t>* rowsOf(const std::wstring& host) {
        const auto found = byName_.find(lowered(host));
        return found == byName_.end() || found->second.empty() ? nullptr : &found->second;
    }
    void removeFirst(std::vector<size_t>& of) {
        removed_[of.front()] = true;
        of.erase(of.begin());
    }
    void eraseRemoved() {
        size_t at = 0;
        rows_.erase(std::remove_if(rows_.begin(), rows_.end(), [&](const iBVData&) { return removed_[at++]; }),
                    rows_.end());
    }

private:
    std::vector<iBVData>& rows_;
    std::vector<bool> removed_;
    std::unordered_map<std::wstring, std::vector<size_t>> byName_;
};

}  // namespace

void OrvoautDecorator::GetPrivateListTaskInstal(std::set<std::string>* hosts) {
    std::string taskId;
    if (!GetPrivateTaskId(gDeploymentTaskName, &taskId, "0")) return;
    IOrvoCollectionPtr oNewHostEnum;
    GW_CREATE_INSTANCE(oNewHostEnum, "orvoaut.OrvoCollection");
    IOrvoParamsPtr params = GetPrivateTaskParams(gDeploymentTaskName, "TASK_INFO_PARAMS");
    if (!params) return;
    auto hostList = gateway::objectOf<IOrvoCollectionPtr>(params->GetItem(L"HostList"));
    const LONG count = hostList->GetCount();
    for (LONG i = 0; i < count; ++i) {
        const _variant_t item = hostList->GetItem(i);
        auto host = gateway::objectOf<IOrvoParamsPtr>(item);
        const std::string name = toUtf8(_bstr_t(host->GetItem(L"HostName")).wstr());
        std::vector<iBVData> rows;
        try {
            ReadHostInfo(&rows, name, "0");
            if (rows.size() == 1 && hostDone(rows.front())) continue;
        } catch (const _com_error& e) {
            // Only a host the server does not know is dropped; a server that fails to answer keeps it.
            QLOG_DEBUG << " GetPrivateListTaskInstal: host " << name << " could not be read: " << failureText(e);
            if (e.Error() == DISP_E_BADINDEX) continue;
        }
        hosts->insert(name);
        const LONG n = oNewHostEnum->GetCount();
        oNewHostEnum->SetSize(n + 1);
        oNewHostEnum->SetAt(n, _variant_t(static_cast<IDispatch*>(host)));
    }
    const LONG kept = oNewHostEnum->GetCount();
    if (kept == 0) {
        DeleteTask(gDeploymentTaskName, "0");
    } else if (kept != count) {
        params->PutItem(L"HostList", _variant_t(static_cast<IDispatch*>(oNewHostEnum)));
        UpdateTaskDeploySettings(params);
    }
}

bool OrvoautDecorator::isDeployRunning() {
    std::string taskId;
    if (!GetPrivateTaskId(gDeploymentTaskName, &taskId, "0")) return false;
    IOrvoTasksPtr oTasks;
    GW_CREATE_INSTANCE(oTasks, "orvoaut.OrvoTasks");
    bindToMain(oTasks);
    IOrvoParamsPtr statistics = oTasks->GetTaskStatistics(_bstr_t(toWide(taskId).c_str()));
    return static_cast<int32_t>(statistics->GetItem(L"2")) != 0;
}

bool OrvoautDecorator::isDeploySuccess() {
    std::string taskId;
    if (!GetPrivateTaskId(gDeploymentTaskName, &taskId, "0")) return true;
    IOrvoTasksPtr oTasks;
    GW_CREATE_INSTANCE(oTasks, "orvoaut.OrvoTasks");
    bindToMain(oTasks);
    IOrvoParamsPtr statistics = oTasks->GetTaskStatistics(_bstr_t(toWide(taskId).c_str()));
    // Each count on its own: a sum could cancel out (-1 and 1) and report a running task as a success.
    // "4" (hosts done) does not spoil a success.
    for (const wchar_t* name : {L"1", L"2", L"8", L"16", L"32", L"64"})
        if (static_cast<int32_t>(statistics->GetItem(name)) != 0) return false;
    return true;
}

void OrvoautDecorator::DeleteTaskIfDeploySuccess() {
    if (isDeploySuccess()) {
        QLOG_DEBUG << "Task  " << gDeploymentTaskName << " deleted";
        DeleteTask(gDeploymentTaskName, "0");
    } else {
        QLOG_DEBUG << "Task  " << gDeploymentTaskName << " not deleted";
    }
}

void OrvoautDecorator::GetDeployResult(std::vector<iBVData>* rows, bool detailed) {
    std::string taskId;
    if (!GetPrivateTaskId(gDeploymentTaskName, &taskId, "0")) return;
    IOrvoTasksPtr oTasks;
    GW_CREATE_INSTANCE(oTasks, "orvoaut.OrvoTasks");
    bindToMain(oTasks);
    const gateway::TaskHistoryQuery query = GW_TASK_HISTORY_QUERY(
        (std::vector<std::wstring>{L"hostname", L"task_new_state", L"GNRL_EA_DESCRIPTION", L"rise_time"}), L"rise_time",
        true);
    query.filter->PutItem(L"event_type", _variant_t(L"TQPRCI_TaskState"));

    IOrvoResultSetPtr events = gateway::queryTaskHistory(oTasks, taskId, query);
    const LONG count = events->GetCount();
    if (count <= 0) return;
    // The rows are found through an index by lower-cased name (both sides lowered), not by a walk over
    // all rows per event; the first row of a name is the one the walk would meet first.
    RowIndex index(*rows);
    for (LONG i = 0; i < count; ++i) {
        auto event = gateway::objectOf<IOrvoParamsPtr>(events->GetItem(i));
        const int32_t state = static_cast<int32_t>(event->GetItem(L"task_new_state"));
        const std::wstring host = _bstr_t(event->GetItem(L"hostname")).wstr();
        std::vector<size_t>* matching = index.rowsOf(host);
        if (!matching) continue;
        if (state >= 1 && state <= 4) {
            iBVData& row = (*rows)[matching->front()];
            if (detailed) {
                row.addVariantParam(L"ERROR_INSTALL", event->GetItem(L"GNRL_EA_DESCRIPTION"));
                row.addDateParam(L"DATE_INSTALL", event->GetItem(L"rise_time"));
                std::string product;
                GetPrivateTaskDeploymentSettings_ProgramName(gDeploymentTaskName, &product);
                row.addStringParam(L"PRODUCT_NAME_INSTALL", toWide(product));
            } else {
                row.addLongParam(L"STATUS_INSTALL", state);
            }
            if (state == 4) index.removeFirst(*matching);
            continue;
        }
        for (size_t at : *matching) {
            iBVData& row = (*rows)[at];
            bool keep = false;
            if (state == 32) {
                try {
                    keep = !row.getLowerValue(L"STATUS_INSTALL").empty();
                } catch (...) {
                }
            }
            if (!keep) row.addLongParam(L"STATUS_INSTALL", 1);
        }
    }
    index.eraseRemoved();
}

void OrvoautDecorator::GetInstallingHosts(std::vector<iBVData>* rows, std::string) {
    rows->clear();
    std::set<std::string> hosts;
    GetPrivateListTaskInstal(&hosts);
    for (const std::string& name : hosts) AddPrivateHostInfoShort(rows, name, "0");
    GetDeployResult(rows, false);
}

void OrvoautDecorator::GetInstallingHostInfo(std::vector<iBVData>* rows, std::string hostName, std::string key) {
    QLOG_DEBUG << "GetInstallingHostInfo :" << hostName;
    IOrvoCollectionPtr oFileds2Return;
    GW_CREATE_INSTANCE(oFileds2Return, "orvoaut.OrvoCollection");
    putFieldNames(oFileds2Return, getHostInfoFields());
    std::string reason;
    try {
        IOrvoParamsPtr params = getOrvoHostsPtr(key)->GetHostInfo(_bstr_t(hostName.c_str()), oFileds2Return);
        if (!params) return;
        iBVData row = getHostInfoFields();
        fillRow(row, params);
        rows->push_back(std::move(row));
        GetDeployResult(rows, true);
        return;
    } catch (const _com_error& e) {
        reason = failureText(e);
    } catch (const std::exception& e) {
        reason = e.what();
    } catch (...) {
        reason = "unknown failure";
    }
    QLOG_DEBUG << "Host with id=" << hostName << " not found: " << reason;
}
