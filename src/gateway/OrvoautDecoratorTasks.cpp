/*
 * Finds, starts, stops, deletes and inspects server tasks through COM components, each created for
 * the one call and bound to the caller's key before its first use. Starting or cancelling a task
 * goes through keepLastTaskResult, which stores the newest history event in gOldTaskResult, the
 * state shared here. GetPrivateLastTaskResult supplies that event and also serves isTaskRun.
 */
#include "frame/TextConversion.h"
#include "gateway/MethodFrame.h"
#include "gateway/TaskHistoryQuery.h"
#include "orvoaut/api/IOrvoTasks.h"

// Compares the whole name, case included, and takes the first match in collection order, so a
// later task of the same name is not reached. On false *taskId is left as it was; check the result
// before using it.
bool OrvoautDecorator::GetPrivateTaskId(std::wstring displayName, std::string* taskId, std::string key) {
    IOrvoTasksPtr oTasks;
    GW_CREATE_INSTANCE(oTasks, "orvoaut.OrvoTasks");
    bindToKey(oTasks, key);
    IOrvoCollectionPtr tasks = oTasks->GetGroupTasks(-1);
    const LONG count = tasks->GetCount();
    for (LONG i = 0; i < count; ++i) {
        auto task = gateway::objectOf<IOrvoParamsPtr>(tasks->GetItem(i));
        const _variant_t name = task->GetItem(L"DisplayName");
        const _variant_t id = task->GetItem(L"TASK_UNIQUE_ID");
        // A task without a display name matches nothing; a match without an id gives an empty one.
        if (name.vt == VT_EMPTY || name.vt == VT_NULL || _bstr_t(name).wstr() != displayName) continue;
        *taskId = id.vt == VT_EMPTY || id.vt == VT_NULL ? std::string() : toUtf8(_bstr_t(id).wstr());
        return true;
    }
    return false;
}

// A task with no usable event counts as not running. States 1 and 32 count as running; another
// value, 2 for example, does not.
bool OrvoautDecorator::isTaskRun(std::string taskId, std::string key) {
    QLOG_DEBUG << "isTaskRun ...........";
    IOrvoParamsPtr event = GetPrivateLastTaskResult(taskId, key);
    if (!event) return false;
    const int32_t state = static_cast<int32_t>(event->GetItem(L"task_new_state"));
    QLOG_DEBUG << "isTaskRun !!!! state=" << state;
    if (state == 1 || state == 32) {
        QLOG_DEBUG << "Task is running state=" << state;
        return true;
    }
    QLOG_DEBUG << "Task is not running";
    return false;
}

void OrvoautDecorator::DeleteTask(std::wstring displayName, std::string key) {
    std::string taskId;
    if (!GetPrivateTaskId(displayName, &taskId, key)) return;
    IOrvoTasks2Ptr oTasks2;
    GW_CREATE_INSTANCE(oTasks2, "orvoaut.OrvoTasks2");
    bindToKey(oTasks2, key);
    const _bstr_t id(toWide(taskId));
    oTasks2->CancelTask(id);  // a failing stop keeps the task
    oTasks2->DeleteTask(id);
}

// Deletes by id without cancelling first, unlike DeleteTask.
void OrvoautDecorator::DeleteTaskId(std::string taskId, std::string key) {
    IOrvoTasks2Ptr oTask;
    GW_CREATE_INSTANCE(oTask, "orvoaut.OrvoTasks2");
    bindToKey(oTask, key);
    oTask->DeleteTask(toWide(taskId));
}

void OrvoautDecorator::RunTask(std::string taskId, std::string key) {
    QLOG_DEBUG << "RunTask....";
    // The snapshot must precede the start: taken afterwards, it could already hold an event of the
    // new run.
    keepLastTaskResult(taskId, key);
    IOrvoTasksPtr oTasks;
    GW_CREATE_INSTANCE(oTasks, "orvoaut.OrvoTasks");
    bindToKey(oTasks, key);
    oTasks->RunTask(toWide(taskId));
    QLOG_DEBUG << "....RunTask";
}

void OrvoautDecorator::CancelTask(std::string taskId, std::string key) {
    keepLastTaskResult(taskId, key);
    IOrvoTasksPtr oTasks;
    GW_CREATE_INSTANCE(oTasks, "orvoaut.OrvoTasks");
    bindToKey(oTasks, key);
    oTasks->CancelTask(toWide(taskId));
}

void OrvoautDecorator::keepLastTaskResult(const std::string& taskId, const std::string& key) {
    IOrvoParamsPtr last = GetPrivateLastTaskResult(taskId, key);
    // With no earlier event an empty container is stored in place of null. There is one slot for
    // all tasks, so the next run or cancel replaces it.
    if (!last) GW_CREATE_INSTANCE(last, "orvoaut.OrvoParams");
    gOldTaskResult = last;
}

IOrvoParamsPtr OrvoautDecorator::GetPrivateLastTaskResult(std::string taskId, std::string key) {
    IOrvoTasksPtr oTasks;
    GW_CREATE_INSTANCE(oTasks, "orvoaut.OrvoTasks");
    bindToKey(oTasks, key);
    // Only task_new_state is requested, the item isTaskRun reads; a caller needing another item
    // must add it to this list.
    const gateway::TaskHistoryQuery query = GW_TASK_HISTORY_QUERY({L"task_new_state"}, L"rise_time", false);
    query.filter->PutItem(L"event_type", _variant_t(L"TQPRCI_TaskState"));
    query.filter->PutItem(L"EVP_LAST_EVENTS_ONLY", _variant_t(true));

    IOrvoResultSetPtr events = gateway::queryTaskHistory(oTasks, taskId, query);
    const LONG count = events->GetCount();
    QLOG_DEBUG << "GetPrivateLastTaskResult nCount=" << static_cast<uint32_t>(count);
    if (count == 0) return nullptr;
    // Sorted by rise_time descending: the first is the newest. An item of another kind gives null.
    const _variant_t newest = events->GetItem(0);
    if (newest.vt != VT_DISPATCH && newest.vt != VT_UNKNOWN) return nullptr;
    return gateway::objectOf<IOrvoParamsPtr>(newest);
}

void OrvoautDecorator::GetTaskStatistics(std::string taskId, BVAdvancedParams* record, std::string key) {
    IOrvoTasksPtr oTasks;
    GW_CREATE_INSTANCE(oTasks, "orvoaut.OrvoTasks");
    bindToKey(oTasks, key);
    // Creation and binding stand outside the try, so only the statistics call and the copying have
    // their _com_error turned into InternalServerError.
    try {
        IOrvoParamsPtr statistics = oTasks->GetTaskStatistics(toWide(taskId));
        const _variant_t unlocked(false);
        // The record's own field names decide what is read. A failure part way leaves the fields
        // already set with their new values.
        for (const std::wstring& name : record->getParamNames())
            record->setParamValue(name, statistics->GetItem(_variant_t(name)), unlocked);
    } catch (const _com_error& e) {
        BOOST_THROW_EXCEPTION(cgictl::Error::InternalServerError(e));
    }
}
