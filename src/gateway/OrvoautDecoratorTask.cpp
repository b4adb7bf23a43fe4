/*
 * Works with the server's tasks and policies: it lists and changes them, reads task histories, and
 * looks after private tasks, found by display name, for deployment, mailed reports and PDF export.
 * UpdateTaskReportSettings and CreateReportPDF fill new tasks through the same two item helpers,
 * each under a process-wide lock of its own. CreateReportPDF adds a task, lets runExportTask start
 * and poll it, and removes it again after success or failure. Both GetTaskHistory overloads get
 * their events from taskHistoryEvents and differ in how they store the rows.
 */
#include <algorithm>
#include <optional>
#include <utility>

#include <boost/chrono/duration.hpp>
#include <boost/thread/condition_variable.hpp>
#include <boost/thread/locks.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>

#include "appfolder/SessionFileProblem.h"
#include "appfolder/TraceablePath.h"
#include "frame/TextConversion.h"
#include "frame/UniqueId.h"
#include "gateway/AgentProduct.h"
#include "gateway/BareFileName.h"
#include "gateway/DecimalText.h"
#include "gateway/ItemSetters.h"
#include "gateway/MethodFrame.h"
#include "gateway/RowFill.h"
#include "gateway/TaskDates.h"
#include "gateway/TaskHistoryQuery.h"
#include "orvoaut/api/IOrvoPackages.h"
#include "orvoaut/api/IOrvoPolicies.h"
#include "orvoaut/api/IOrvoReports.h"
#include "orvoaut/api/IOrvoTasks.h"
#include "records/AttributeLists.h"

namespace {

namespace E = cgictl::Error;

// An item taken as text: numbers become their decimal text; a null string gives an empty text.
std::wstring textOf(const _variant_t& value) { return _bstr_t(value).wstr(); }

// How long a private task's lock and the PDF export's wait may take.
constexpr std::chrono::seconds kPrivateTaskBound{300};

// A lock that a caller waits for at most kPrivateTaskBound. (Built on a condition variable: the
// sanitizers do not follow std::timed_mutex's timed locking.) The wait is an interruption point: a
// stopping service ends the exports queued behind a running one at once.
class BoundedLock {
public:
    // Whoever has this token has the lock until the token is destroyed, also when an exception
    // unwinds the scope. Callers must keep it in a named variable; a discarded return value would
    // release the lock at once.
    class Held {
    public:
        explicit Held(BoundedLock& lock) : lock_(&lock) {}
        // The moved-from token is left with a null pointer, so only one of the two destructors
        // calls leave.
        Held(Held&& other) noexcept : lock_(std::exchange(other.lock_, nullptr)) {}
        Held(const Held&) = delete;
        Held& operator=(const Held&) = delete;
        Held& operator=(Held&&) = delete;
        ~Held() {
            if (lock_) lock_->leave();
        }

    private:
        BoundedLock* lock_;
    };

    // cgictl::Error::InternalServerError naming `what` when the lock stays taken for the whole bound.
    Held enter(const std::string& what) {
        // mutex_ guards only the flag and is given back on return, so the caller's long work runs
        // with taken_ set but mutex_ free. Others therefore wait on the condition, where the bound
        // and the interruption apply, and not on the mutex.
        boost::unique_lock<boost::mutex> guard(mutex_);
        // The predicate is tested before the first wait, so a free lock is taken without delay,
        // and again after each wake-up, so a spurious one does no harm. The lock is not recursive:
        // a thread that enters twice waits out the 300 s and gets the error.
        if (!free_.wait_for(guard, boost::chrono::seconds(kPrivateTaskBound.count()), [this] { return !taken_; }))
            BOOST_THROW_EXCEPTION(E::InternalServerError() << E::errinfo_message(what + " stayed busy for 300 s"));
        taken_ = true;
        return Held(*this);
    }

private:
    void leave() {
        {
            // The flag changes under the mutex; otherwise a waiter could see it taken, miss the
            // notification before it sleeps, and wait on although the lock is free.
            boost::lock_guard<boost::mutex> guard(mutex_);
            taken_ = false;
        }
        // Waking one waiter is enough, as only one can take the lock. The inner scope has already
        // released mutex_, so the woken thread need not wait for it.
        free_.notify_one();
    }

    boost::mutex mutex_;
    boost::condition_variable free_;
    bool taken_ = false;
};

// The console's private tasks are known on the server by their display names alone, the same for every
// gateway of the process: their lookup and creation must not interleave.
BoundedLock& reportTaskLock() {
    // Created on first use, once for the process; concurrent first calls wait for the
    // initialisation.
    static BoundedLock lock;
    return lock;
}
BoundedLock& exportLock() {
    // Separate from reportTaskLock, so an export that runs for minutes does not hold up a change
    // to the e-mail report task.
    static BoundedLock lock;
    return lock;
}

// The history filter items that narrow a history without a host to one kind of result.
struct ResultTypeFilter {
    // Compared with the caller's typeResult. The values in the table are distinct, so at most one
    // row applies: 16 asks for TQPRCI_TaskState with state 3, while a number that is not listed,
    // such as 8, adds none of these items.
    int32_t typeResult;
    const char* eventType;
    bool needReboot;  // "TQEVP_EVENT_RI_NEED_REBOOT" = 0 before the state
    int32_t state;
};
constexpr ResultTypeFilter kResultTypeFilters[] = {
    {1, "TQEVP_GroupTaskSyncState", false, 1},   {2, "TQPRCI_TaskState", true, 1},
    {4, "TQPRCI_TaskState", false, 4},           {16, "TQPRCI_TaskState", false, 3},
    {32, "TQEVP_GroupTaskSyncState", false, 32}, {64, "TQPRCI_TaskState", false, 2},
};

// The items of a new private task from "TASK_NAME" to "TASKSCH_FIRST_EXECUTION_TIME_SEC".
void putTaskItems(IOrvoParamsPtr task, const std::wstring& displayName, const std::string& uid) {
    // The smart pointer is passed by value but refers to the caller's object, so the items land
    // there. The callers put the date items themselves, since the first execution time differs
    // between the two kinds of task.
    setTaskParamString(task, "TASK_NAME", "TQSRV_TSK_EMAIL_REPORT");
    PutStringItem(task, "TASK_DISPLAY_NAME", displayName);
    setTaskParamBool(task, "TASK_ENABLED_FLAG", true);
    setTaskParamLong(task, "PRTS_TASK_GROUPID", -1);
    setTaskParamLong(task, "TASK_START_DELTA", 0);
    setTaskParamBool(task, "TASKSCH_RUN_MISSED_FLAG", false);
    setTaskParamLong(task, "TASKSCH_MS_PERIOD", 86400);
    setTaskParamLong(task, "TASKSCH_TYPE", 5);
    // Both callers hand the same uid to putTaskInfoItems, so this item and
    // TQEVP_NOTIFICATION_DESCR_ID agree.
    setTaskParamString(task, "TASK_UNIQUE_ID", uid);
    PutStringItem(task, "TASKID_PRODUCT_NAME", kServerProductCode);
    setTaskParamString(task, "TASKID_VERSION", "1.0.0.0");
    setTaskParamString(task, "TASKID_COMPONENT_NAME", "87");
    setTaskParamString(task, "TASKID_INSTANCE_ID", "");
    setTaskParamString(task, "EVENT_TYPE", "PRTS_EVENT_NONE");
    setTaskParamString(task, "FILTER_EVENTS_COMPONENT_NAME", "");
    setTaskParamString(task, "FILTER_EVENTS_INSTANCE_ID", "");
    setTaskParamString(task, "FILTER_EVENTS_PRODUCT_NAME", "");
    setTaskParamString(task, "FILTER_EVENTS_VERSION", "");
    setTaskParamLong(task, "TASK_CLASS_ID", 0);
    setTaskParamLong(task, "TASK_PRIORITY", 1);
    setTaskParamLong(task, "TASK_MAX_EXEC_TIME", 0);
    setTaskParamBool(task, "TASK_DEL_AFTER_RUN_FLAG", false);
    setTaskParamLong(task, "TASK_LAST_EXEC_TIME_SEC", 0);
    setTaskParamLong(task, "TASKSCH_FIRST_EXECUTION_TIME_SEC", 0);
}

// The task info items from "DisplayName" to "tqprts-TaskScheduleSubtypeEx".
void putTaskInfoItems(IOrvoParamsPtr info, const std::wstring& displayName, const std::string& uid,
                      IOrvoParamsPtr& notifications, int32_t scheduleSubtype) {
    PutStringItem(info, "DisplayName", displayName);
    setTaskParamString(info, "TQEVP_NOTIFICATION_DESCR_ID", uid);
    setTaskParamObject(info, "TQPRSS_EVPNotifications", notifications);
    setTaskParamBool(info, "PRTS_TASK_ENABLED", true);
    setTaskParamLong(info, "PRTS_TASK_GROUPID", -1);
    setTaskParamLong(info, "tqprts-TaskMaxRunningTime", 0);
    // The callers differ here: 8 for the e-mail report task, 256 for the PDF export.
    setTaskParamLong(info, "tqprts-TaskScheduleSubtype", scheduleSubtype);
    setTaskParamLong(info, "tqprts-TaskScheduleSubtypeEx", 0);
}

// An address reaches the server's mail headers: a line break in it would add headers of its own.
void checkAddresses(const std::vector<std::string>& emails) {
    // Taking the byte as unsigned char matters: where char is signed, the UTF-8 byte 0xC3 would be
    // -61, below 0x20, and an address with an accented letter would be refused. As unsigned it is
    // 195 and passes, while a line feed, 0x0A, does not.
    const auto control = [](unsigned char c) { return c < 0x20 || c == 0x7F; };
    for (const std::string& address : emails)
        if (std::any_of(address.begin(), address.end(), control))
            BOOST_THROW_EXCEPTION(E::InvalidRequestError()
                                  << E::errinfo_message("An e-mail address holds a control character"));
}

// A failed export must not leave its task on the server: stopped and deleted, best effort.
void discardTask(IOrvoTasks2Ptr& tasks, const std::string& taskId) noexcept {
    // CreateReportPDF calls this while it handles an exception that it then rethrows. As the
    // function is noexcept, an error escaping from here would end the process, so failures are
    // logged instead.
    try {
        const _bstr_t id(toWide(taskId).c_str());
        try {
            tasks->CancelTask(id);
        } catch (const _com_error&) {
            // A task that does not run cannot be stopped; deleting it is what counts.
        }
        // Also reached when CancelTask failed with a _com_error; another type of exception there
        // skips the deletion and goes to the last handler.
        tasks->DeleteTask(id);
    } catch (const _com_error& e) {
        QLOG_WARNING << "The export task " << taskId << " could not be deleted: " << toUtf8(e.ErrorMessage());
    } catch (...) {
        QLOG_WARNING << "The export task " << taskId << " could not be deleted";
    }
}

}  // namespace

IOrvoParamsPtr OrvoautDecorator::GetPrivateTaskParams(std::wstring taskDisplayName, std::string itemName) {
    IOrvoTasks2Ptr oTask2;
    GW_CREATE_INSTANCE(oTask2, "orvoaut.OrvoTasks2");
    bindToMain(oTask2);
    IOrvoParamsPtr oTaskParams;
    GW_CREATE_INSTANCE(oTaskParams, "orvoaut.OrvoParams");
    std::string taskId;
    // Without a task of that name the caller gets an empty parameter object, not a null pointer.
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
    // Tells whether a name has been written yet. The index would not do, because packages with the
    // agent's product code are skipped: for agent, A, B a test on i would put a separator before
    // A, while this gives A;B. The names are appended to the caller's text, which is not cleared.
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
    // Cleared before the lookup, so a missing task reads as no reports and no addresses.
    reportIds->clear();
    reportEmails->clear();
    std::string taskId;
    if (!GetPrivateTaskId(gSendReportTaskName, &taskId, "0")) return;
    IOrvoParamsPtr task = oTask2->GetTask(_bstr_t(toWide(taskId).c_str()));
    auto additional = gateway::objectOf<IOrvoParamsPtr>(task->GetItem(L"TASK_ADDITIONAL_PARAMS"));
    auto ids = gateway::objectOf<IOrvoCollectionPtr>(additional->GetItem(L"TQSRV_TP_EMAIL_REPORT_IDS"));
    const std::wstring emails = textOf(additional->GetItem(L"TQSRV_TP_EMAIL_REPORT_EMAIL"));
    // The ids keep the order of the stored collection. reportEmails is set last, so a failure in
    // this loop leaves it empty.
    for (LONG i = 0; i < ids->GetCount(); ++i) reportIds->push_back(toUtf8(textOf(ids->GetItem(i))));
    *reportEmails = emails;
}

void OrvoautDecorator::UpdateTaskDeploySettings(IOrvoParamsPtr taskInfo) {
    IOrvoTasks2Ptr oTask2;
    GW_CREATE_INSTANCE(oTask2, "orvoaut.OrvoTasks2");
    bindToKey(oTask2, "0");
    const std::wstring displayName = gDeploymentTaskName;
    // Asked before the cancel below can change the answer; it decides whether the task is stopped
    // and started around the write or only written.
    const bool running = isDeployRunning();
    std::string taskId;
    // Without a deployment task the method returns quietly: the settings are not stored and no
    // task is created.
    if (!GetPrivateTaskId(displayName, &taskId, "0")) return;
    const _bstr_t id(toWide(taskId).c_str());
    // The whole task is read and only TASK_INFO_PARAMS is exchanged, so its other items go back as
    // they were read.
    IOrvoParamsPtr params = oTask2->GetTask(id);
    params->PutItem(L"TASK_INFO_PARAMS", _variant_t(static_cast<IDispatch*>(taskInfo)));
    IOrvoTasks2Ptr oTasks2;
    GW_CREATE_INSTANCE(oTasks2, "orvoaut.OrvoTasks2");
    bindToMain(oTasks2);
    if (!running) {
        oTask2->UpdateTask(id, params);
        return;
    }
    // Outside the try: if the cancel itself throws, nothing has been written yet and the caller
    // gets that error without a restart being attempted.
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
        // Sends on the error of the write. A _com_error from the restart has only been logged, and
        // its handler has ended by now, so it does not take the place of the first one.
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
        // Rows are added behind those the caller already has; the list is not cleared.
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
    // 0 and 1 are passed through as the active flag, while 2 has a server call of its own. Another
    // value changes nothing and gives false, the same answer as a refusal by the server.
    switch (status) {
        case 0:
        case 1:
            // VARIANT_TRUE is -1, so the result is compared with VARIANT_FALSE; a test against 1
            // would take success for failure.
            return oPolicies->SetPolicyActive(policyId, status) != VARIANT_FALSE;
        case 2:
            return oPolicies->SetPolicyStatus2(policyId) != VARIANT_FALSE;
        default:
            return false;
    }
}

void OrvoautDecorator::GetTaskList(std::vector<iBVData>* rows, int32_t groupId, std::string groupKey) {
    IOrvoTasksPtr oTasks;
    GW_CREATE_INSTANCE(oTasks, "orvoaut.OrvoTasks");
    bindToKey(oTasks, groupKey);
    IOrvoGroupsPtr groups = getOrvoGroupsPtr(groupKey);
    // Group 0 stands for the root group. It is looked up with the same groupKey the task object is
    // bound with, so the group and the tasks come from the same place.
    const int32_t group = groupId == 0 ? groups->GetRootGroupId() : groupId;
    IOrvoCollectionPtr tasks = oTasks->GetGroupTasks(group);
    // Built once before the loop, so the field list is not made anew for each task.
    const RowFiller filler(getTaskFieldsList());
    const LONG count = tasks->GetCount();
    for (LONG i = 0; i < count; ++i) {
        auto task = gateway::objectOf<IOrvoParamsPtr>(tasks->GetItem(i));
        rows->push_back(filler.filled(task));
    }
}

IOrvoResultSetPtr OrvoautDecorator::taskHistoryEvents(const iBVData& rowTemplate, const std::string& taskId,
                                                      int32_t typeResult, const std::string& hostName,
                                                      const std::string& sortField, bool sortDescending,
                                                      const std::string& groupKey, LONG& count) {
    IOrvoTasksPtr oTasks;
    GW_CREATE_INSTANCE(oTasks, "orvoaut.OrvoTasks");
    bindToKey(oTasks, groupKey);
    // The query takes the names from the row template, so the fields asked for and the fields
    // stored come from one list. The last argument is the opposite of sortDescending.
    const gateway::TaskHistoryQuery query =
        GW_TASK_HISTORY_QUERY(rowTemplate.getParamNames(), toWide(sortField), !sortDescending);
    // With a host name, typeResult has no effect here and EVP_LAST_EVENTS_ONLY is not set either.
    if (hostName.empty()) {
        setTaskParamBool(query.filter, "EVP_LAST_EVENTS_ONLY", true);
        for (const ResultTypeFilter& f : kResultTypeFilters) {
            if (f.typeResult != typeResult) continue;
            setTaskParamString(query.filter, "event_type", f.eventType);
            if (f.needReboot) setTaskParamLong(query.filter, "TQEVP_EVENT_RI_NEED_REBOOT", 0);
            setTaskParamLong(query.filter, "task_new_state", f.state);
        }
    }
    setTaskParamBool(query.filter, "EVP_INCL_GNRL_EVENTS", false);

    IOrvoResultSetPtr events = gateway::queryTaskHistory(oTasks, taskId, query, hostName);
    // Handed back beside the events, so the callers can reserve room and loop without asking the
    // result set again.
    count = events->GetCount();
    QLOG_DEBUG << "GetTaskHistory nCount=" << static_cast<uint32_t>(count);
    return events;
}

void OrvoautDecorator::GetTaskHistory(std::vector<iBVData>* rows, std::string taskId, int32_t typeResult,
                                      std::string hostName, std::string sortField, bool sortDescending,
                                      std::string groupKey) {
    const RowFiller filler(getTaskHistoryFieldsList());
    LONG count = 0;
    IOrvoResultSetPtr events = taskHistoryEvents(filler.rowTemplate(), taskId, typeResult, hostName, sortField,
                                                 sortDescending, groupKey, count);
    // The test guards the cast: with an empty list, a count of -1 would become the largest size_t
    // and make reserve throw. The loop needs no such test, as it does not run for zero or less.
    if (count > 0) rows->reserve(rows->size() + static_cast<size_t>(count));
    for (LONG i = 0; i < count; ++i) {
        auto event = gateway::objectOf<IOrvoParamsPtr>(events->GetItem(i));
        rows->push_back(filler.filled(event));
    }
}

void OrvoautDecorator::GetTaskHistory(TextRows* rows, std::string taskId, int32_t typeResult, std::string hostName,
                                      std::string sortField, bool sortDescending, std::string groupKey) {
    const RowFiller filler(getTaskHistoryFieldsList());
    // Columns are set only for a table that has none, so a second call adds its rows below those
    // of the first.
    if (rows->names().empty()) *rows = TextRows(filler.rowTemplate());
    LONG count = 0;
    IOrvoResultSetPtr events = taskHistoryEvents(filler.rowTemplate(), taskId, typeResult, hostName, sortField,
                                                 sortDescending, groupKey, count);
    // One row is filled again and again; only its texts are kept.
    iBVData row = filler.rowTemplate();
    for (LONG i = 0; i < count; ++i) {
        auto event = gateway::objectOf<IOrvoParamsPtr>(events->GetItem(i));
        filler.refill(row, event);
        rows->append(row);
        // Comes after the first append, so there is a last row to go by. With i at 0 the count is
        // at least 1, so count - 1 cannot go below zero; for 500 events it asks for 499 more.
        if (i == 0) rows->reserveLikeLast(static_cast<size_t>(count - 1));
    }
}

void OrvoautDecorator::UpdateTaskReportSettings(std::vector<std::string>* reportIds, std::vector<std::string>* emails) {
    // Runs before the server is reached, so a refused address leaves the stored task untouched.
    checkAddresses(*emails);
    IOrvoTasks2Ptr oTask2;
    GW_CREATE_INSTANCE(oTask2, "orvoaut.OrvoTasks2");
    bindToMain(oTask2);
    IOrvoCollectionPtr oReportId;
    GW_CREATE_INSTANCE(oReportId, "orvoaut.OrvoCollection");
    oReportId->SetSize(static_cast<LONG>(reportIds->size()));
    for (size_t i = 0; i < reportIds->size(); ++i)
        oReportId->SetAt(static_cast<LONG>(i), _variant_t(decimalLong((*reportIds)[i]), VT_INT));
    std::string addresses;
    // A semicolon follows each address, the last one too: a and b give "a;b;", and an empty list
    // gives an empty text.
    for (const std::string& address : *emails) addresses += address + ";";

    const std::wstring displayName = gSendReportTaskName;
    // Held until the method returns, on both ways out. Without it two calls could both find no
    // task and both add one, leaving two under the same display name. The ids and addresses are
    // prepared before, so that work does not lengthen the wait of others.
    const auto held = reportTaskLock().enter("The e-mail report task");
    std::string taskId;
    if (GetPrivateTaskId(displayName, &taskId, "0")) {
        const _bstr_t id(toWide(taskId).c_str());
        // An existing task keeps its schedule and its other settings; only the addresses and the
        // report ids are replaced in what was read back.
        IOrvoParamsPtr task = oTask2->GetTask(id);
        auto settings = gateway::objectOf<IOrvoParamsPtr>(task->GetItem(L"TASK_ADDITIONAL_PARAMS"));
        setTaskParamString(settings, "TQSRV_TP_EMAIL_REPORT_EMAIL", addresses);
        setTaskParamObject(settings, "TQSRV_TP_EMAIL_REPORT_IDS", oReportId);
        setTaskParamObject(task, "TASK_ADDITIONAL_PARAMS", settings);
        oTask2->UpdateTask(id, task);
        return;
    }

    IOrvoParamsPtr oInfo;
    GW_CREATE_INSTANCE(oInfo, "orvoaut.OrvoParams");
    // One reading of the clock serves the creation date, the last execution and the first run, so
    // they cannot contradict each other.
    const auto now = taskNow();
    const gateway::FirstRunTime firstRun = gateway::firstRunTime(now);
    QLOG_DEBUG << " Set Hour =" << firstRun.hour;
    const _variant_t nowDate(gateway::localOleDate(now), VT_DATE);
    const std::string uid = newUniqueId(toUtf8(displayName));
    oInfo->PutItem(L"TASKSCH_LIFETIME", _variant_t(-1.0, VT_DATE));
    oInfo->PutItem(L"TASK_LAST_EXEC_TIME", nowDate);
    oInfo->PutItem(L"TASKSCH_FIRST_EXECUTION_TIME", _variant_t(firstRun.date, VT_DATE));
    oInfo->PutItem(L"TASK_CREATION_DATE", nowDate);
    putTaskItems(oInfo, displayName, uid);

    IOrvoParamsPtr oTaskInfoParams;
    GW_CREATE_INSTANCE(oTaskInfoParams, "orvoaut.OrvoParams");
    oTaskInfoParams->PutItem(L"PRTS_TASK_CREATION_DATE", nowDate);
    {
        IOrvoParamsPtr notifications = CreatePrivateTaskInfo_EVPNotifications(displayName);
        putTaskInfoItems(oTaskInfoParams, displayName, uid, notifications, 8);
    }

    IOrvoParamsPtr oTaskAdditionalParams;
    GW_CREATE_INSTANCE(oTaskAdditionalParams, "orvoaut.OrvoParams");
    setTaskParamLong(oTaskAdditionalParams, "TQSRV_TP_EMAIL_REPORT_ATTACHMENT_TYPE", 2);
    setTaskParamString(oTaskAdditionalParams, "TQSRV_TP_EMAIL_REPORT_ESMTPUSER", "");
    setTaskParamString(oTaskAdditionalParams, "TQSRV_TP_EMAIL_REPORT_FOLDER", "");
    setTaskParamLong(oTaskAdditionalParams, "TQSRV_TP_EMAIL_REPORT_FORMAT", 0);
    setTaskParamBool(oTaskAdditionalParams, "TQSRV_TP_EMAIL_REPORT_SAVE", false);
    // Mailing is on and saving is off; CreateReportPDF sets the two the other way round and names
    // a folder.
    setTaskParamBool(oTaskAdditionalParams, "TQSRV_TP_EMAIL_REPORT_SEND_MAIL", true);
    setTaskParamLong(oTaskAdditionalParams, "TQSRV_TP_EMAIL_REPORT_SMTPPORT", 25);
    setTaskParamString(oTaskAdditionalParams, "TQSRV_TP_EMAIL_REPORT_SMTPSERVER", "");
    PutStringItem(oTaskAdditionalParams, "TQSRV_TP_EMAIL_REPORT_SUBJECT", gReportTaskName);
    setTaskParamBool(oTaskAdditionalParams, "TQSRV_TP_EMAIL_REPORT_USE_SERVER_SETTINGS", true);
    setTaskParamString(oTaskAdditionalParams, "TQSRV_TP_EMAIL_REPORT_EMAIL", addresses);
    setTaskParamObject(oTaskAdditionalParams, "TQSRV_TP_EMAIL_REPORT_IDS", oReportId);

    setTaskParamObject(oInfo, "TASK_INFO_PARAMS", oTaskInfoParams);
    setTaskParamObject(oInfo, "TASK_ADDITIONAL_PARAMS", oTaskAdditionalParams);
    // The returned id is not kept, because later calls find the task by its display name.
    oTask2->AddTask(oInfo);
}

void OrvoautDecorator::CreateReportPDF(std::string reportId, std::string folder, std::wstring* reportName) {
    QLOG_DEBUG << "sReportID=" << reportId << " path=" << cgictl::traceablePath(folder);
    // Held through the whole export: all exports share one task name, and the next step deletes
    // the task that bears it, so a second export would remove the first one's running task. A
    // caller queued behind a long export may itself give up after 300 s.
    const auto held = exportLock().enter("The PDF export");
    const std::wstring displayName = gExportPdfTaskName;
    // Removes a task that an earlier export left behind, for instance because its process ended
    // midway.
    DeleteTask(displayName, "0");
    IOrvoTasks2Ptr oTask2;
    GW_CREATE_INSTANCE(oTask2, "orvoaut.OrvoTasks2");
    bindToMain(oTask2);
    const int32_t report = decimalLong(reportId);
    IOrvoCollectionPtr oReportId;
    GW_CREATE_INSTANCE(oReportId, "orvoaut.OrvoCollection");
    oReportId->SetSize(1);
    oReportId->SetAt(0, _variant_t(report, VT_INT));

    IOrvoParamsPtr oInfo;
    GW_CREATE_INSTANCE(oInfo, "orvoaut.OrvoParams");
    const _variant_t now(gateway::localOleDate(taskNow()), VT_DATE);
    const std::string uid = newUniqueId(toUtf8(displayName));
    oInfo->PutItem(L"TASK_CREATION_DATE", now);
    oInfo->PutItem(L"TASKSCH_LIFETIME", _variant_t(-1.0, VT_DATE));
    // The first execution is set to now, yet the export does not rely on the schedule:
    // runExportTask starts the task itself.
    oInfo->PutItem(L"TASKSCH_FIRST_EXECUTION_TIME", now);
    oInfo->PutItem(L"TASK_LAST_EXEC_TIME", now);
    putTaskItems(oInfo, displayName, uid);

    IOrvoParamsPtr oTaskInfoParams;
    GW_CREATE_INSTANCE(oTaskInfoParams, "orvoaut.OrvoParams");
    oTaskInfoParams->PutItem(L"PRTS_TASK_CREATION_DATE", now);
    {
        IOrvoParamsPtr notifications = CreatePrivateTaskInfo_EVPNotifications(displayName);
        putTaskInfoItems(oTaskInfoParams, displayName, uid, notifications, 256);
        setTaskParamString(oTaskInfoParams, "tqprts-TaskStorageId", uid);
    }
    IOrvoCollectionPtr oTaskAccountArray;
    GW_CREATE_INSTANCE(oTaskAccountArray, "orvoaut.OrvoCollection");
    // The accounts item is present but holds an empty collection.
    oTaskAccountArray->SetSize(0);
    setTaskParamObject(oTaskInfoParams, "tqprts-TaskAccounts", oTaskAccountArray);

    IOrvoParamsPtr oTaskAdditionalParams;
    GW_CREATE_INSTANCE(oTaskAdditionalParams, "orvoaut.OrvoParams");
    setTaskParamLong(oTaskAdditionalParams, "TQSRV_TP_EMAIL_REPORT_ATTACHMENT_TYPE", 2);
    setTaskParamString(oTaskAdditionalParams, "TQSRV_TP_EMAIL_REPORT_FOLDER", folder);
    setTaskParamLong(oTaskAdditionalParams, "TQSRV_TP_EMAIL_REPORT_FORMAT", 2);
    // The report is saved to the folder and not mailed, which is why the address item below stays
    // empty.
    setTaskParamBool(oTaskAdditionalParams, "TQSRV_TP_EMAIL_REPORT_SAVE", true);
    setTaskParamBool(oTaskAdditionalParams, "TQSRV_TP_EMAIL_REPORT_SEND_MAIL", false);
    setTaskParamLong(oTaskAdditionalParams, "TQSRV_TP_EMAIL_REPORT_SMTPPORT", 25);
    setTaskParamString(oTaskAdditionalParams, "TQSRV_TP_EMAIL_REPORT_SMTPSERVER", "");
    PutStringItem(oTaskAdditionalParams, "TQSRV_TP_EMAIL_REPORT_SUBJECT", gReportTaskName);
    setTaskParamBool(oTaskAdditionalParams, "TQSRV_TP_EMAIL_REPORT_USE_SERVER_SETTINGS", true);
    setTaskParamString(oTaskAdditionalParams, "TQSRV_TP_EMAIL_REPORT_EMAIL", "");
    setTaskParamObject(oTaskAdditionalParams, "TQSRV_TP_EMAIL_REPORT_IDS", oReportId);

    setTaskParamObject(oInfo, "TASK_INFO_PARAMS", oTaskInfoParams);
    setTaskParamObject(oInfo, "TASK_ADDITIONAL_PARAMS", oTaskAdditionalParams);
    QLOG_DEBUG << "add task";
    // runExportTask and discardTask work with this id, while the deletions at the start and the
    // end of the method go by display name.
    const std::string taskId = toUtf8(oTask2->AddTask(oInfo).wstr());
    try {
        *reportName = runExportTask(taskId, report);
    } catch (...) {
        // Comes before the rethrow and, being noexcept, cannot replace the error that is being
        // handled.
        discardTask(oTask2, taskId);
        // The server tells only that its task failed; the folder may tell why.
        cgictl::journalUnwritableSessionFolder("can't write the PDF report into", folder);
        throw;
    }
    // Reached only after success; reportName is already set, so it keeps its value even if this
    // deletion throws.
    DeleteTask(displayName, "0");
}

std::wstring OrvoautDecorator::runExportTask(const std::string& taskId, int32_t reportId) {
    RunTask(taskId, "0");
    QLOG_DEBUG << "exportPDF->startTAsk taskID=" << taskId;
    // No result yet is not finished: only a result of a state other than running ends the wait.
    std::chrono::milliseconds waited{0}, pause{5000};
    std::optional<int32_t> state;
    // The loop's step shortens the pause after the first round: 5 s once, then 1 s each time.
    for (bool running = true; running; pause = std::chrono::milliseconds(1000)) {
        // Tested before sleeping, so the pauses never add up to more than 300 s: one of 5 s and
        // 295 of 1 s, which makes 296 polls. Only the pauses are counted; the time the server
        // calls take comes on top.
        if (waited + pause > kPrivateTaskBound)
            BOOST_THROW_EXCEPTION(E::InternalServerError()
                                  << E::errinfo_message("The PDF export task did not finish within 300 s"));
        taskSleep(pause);
        waited += pause;
        state = lastTaskState(taskId);
        // States 1 and 32 count as still running, just like a missing result.
        running = !state || *state == 1 || *state == 32;
        QLOG_DEBUG << "exportPDF->isTaskRun:" << (running ? 1 : 0);
    }
    QLOG_DEBUG << "exportPDF->finishTAsk";
    // The loop ends only once state holds a value, so it can be dereferenced here. 4 alone counts
    // as success; a state of 3, for example, throws, and CreateReportPDF then discards the task.
    if (*state != 4)
        BOOST_THROW_EXCEPTION(E::InternalServerError()
                              << E::errinfo_message("The PDF export task ended in state " + std::to_string(*state)));

    QLOG_DEBUG << "oReports.CreateInstance(\"orvoaut.OrvoReports\")";
    IOrvoReportsPtr oReports;
    GW_CREATE_INSTANCE(oReports, "orvoaut.OrvoReports");
    bindToMain(oReports);
    IOrvoParamsPtr info = oReports->GetReportInfo(reportId);
    const std::wstring name = textOf(info->GetItem(L"RPT_DN"));
    QLOG_DEBUG << "bName=" << toUtf8(name);
    // The name becomes a file name in the caller's folder.
    if (!gateway::isBareFileName(name))
        BOOST_THROW_EXCEPTION(E::InternalServerError()
                              << E::errinfo_message("The report's name is no file name: " + toUtf8(name)));
    // The report's name as the server gives it, with no folder or extension added.
    return name;
}

std::optional<int32_t> OrvoautDecorator::lastTaskState(const std::string& taskId) {
    IOrvoParamsPtr event = GetPrivateLastTaskResult(taskId, "0");
    // An empty optional keeps "no result yet" apart from the real states; a made-up number could
    // be mistaken for one of them.
    if (!event) return std::nullopt;
    return static_cast<int32_t>(event->GetItem(L"task_new_state"));
}

// Waiting and telling the time both go through gClock, so another clock there changes the polling
// pauses and the task dates together. The 300 s bound holds even with a clock that does not really
// wait, because runExportTask adds up its pauses instead of measuring them.
void OrvoautDecorator::taskSleep(std::chrono::milliseconds duration) { gClock->sleep(duration); }

std::chrono::system_clock::time_point OrvoautDecorator::taskNow() { return gClock->now(); }
