#pragma once
// IOrvoTasks ("orvoaut.OrvoTasks") and IOrvoTasks2 ("orvoaut.OrvoTasks2", which also answers IOrvoTasks):
// the tasks of the bound server, their history and statistics. Task ids are texts (TASK_UNIQUE_ID).
// raw_* return the HRESULT; the wrappers throw _com_error. One thread at a time.
//
// A task's history holds events, each with the attributes event_type, task_new_state, hostname, hostdn,
// GNRL_EA_DESCRIPTION, GNRL_EA_SEVERITY, rise_time, registration_time, event_type_display_name,
// group_name, TQVSRV_DN and TQEVP_EVENT_RI_NEED_REBOOT. Running a task raises "TQPRCI_TaskState" events:
// per host state 1 (running), then 4 (done), 3 or 2 (failed, with a description). An e-mail report task
// ("TQSRV_TSK_EMAIL_REPORT") runs on the server's own host and makes its reports at its end
// (EmailReportRun.h).

#include "orvoaut/api/IOrvoCollection.h"
#include "orvoaut/api/IOrvoParams.h"
#include "orvoaut/api/IOrvoResultSet.h"
#include "orvoaut/api/IOrvoServerObject.h"

struct IOrvoTasks;
QCOM_SMARTPTR_TYPEDEF(IOrvoTasks);
struct IOrvoTasks2;
QCOM_SMARTPTR_TYPEDEF(IOrvoTasks2);

struct IOrvoTasks : IOrvoServerObject {
    using Base = IOrvoServerObject;
    static constexpr IID iid{0x6A1F3C20, 0x5B7E, 0x4C21, {0x9D, 0x41, 0x0E, 0x3B, 0x51, 0x70, 0x30, 0x12}};

    // A new collection of new containers, one per task of the group (-1: of every group) in creation
    // order: TASK_UNIQUE_ID, TASK_NAME, DisplayName, TASKID_PRODUCT_NAME, TASKID_VERSION, TASK_GROUP_ID.
    virtual HRESULT raw_GetGroupTasks(LONG groupId, IOrvoCollection** tasks) = 0;
    // The task's events with the attributes of `fields` (null: none), sorted by the containers
    // ("Name", "Asc") of `order`. Filter items: "event_type" and any other event attribute match by
    // equality; "EVP_LAST_EVENTS_ONLY" true keeps only the newest event per host of the events of the
    // asked type (before the other items are applied); "EVP_INCL_GNRL_EVENTS" is accepted (the task
    // history holds no general events). A non-empty `hostName` keeps that host's events (letter case
    // ignored). E_INVALIDARG for a filter item or sort attribute the history does not know, a flag that
    // is no boolean, an "event_type" that is no text, or a value no attribute can equal (an object,
    // an array, an empty value); ORVO_E_NOT_FOUND for an unknown task.
    virtual HRESULT raw_GetTaskHistory(BSTR taskId, IOrvoCollection* fields, IOrvoCollection* order, BSTR hostName,
                                       IOrvoParams* filter, IOrvoResultSet** events) = 0;
    // A new container with VT_INT counts of the task's hosts by their current state: "1" not started,
    // "2" running, "4" done, "16" failed (state 3), "64" failed (state 2), "8" and "32" always 0.
    virtual HRESULT raw_GetTaskStatistics(BSTR taskId, IOrvoParams** statistics) = 0;
    // Starts the task (a running task goes on unchanged). ORVO_E_NOT_FOUND for an unknown task.
    virtual HRESULT raw_RunTask(BSTR taskId) = 0;
    // Stops the task: hosts still running get a state-2 event. A task not running: nothing happens.
    // ORVO_E_NOT_FOUND for an unknown task.
    virtual HRESULT raw_CancelTask(BSTR taskId) = 0;

    inline IOrvoCollectionPtr GetGroupTasks(LONG groupId) {
        IOrvoCollectionPtr tasks;
        qcom::checkCall(raw_GetGroupTasks(groupId, &tasks), this, iid);
        return tasks;
    }
    inline IOrvoResultSetPtr GetTaskHistory(const _bstr_t& taskId, IOrvoCollection* fields, IOrvoCollection* order,
                                            const _bstr_t& hostName, IOrvoParams* filter) {
        IOrvoResultSetPtr events;
        qcom::checkCall(raw_GetTaskHistory(taskId.GetBSTR(), fields, order, hostName.GetBSTR(), filter, &events), this,
                        iid);
        return events;
    }
    inline IOrvoParamsPtr GetTaskStatistics(const _bstr_t& taskId) {
        IOrvoParamsPtr statistics;
        qcom::checkCall(raw_GetTaskStatistics(taskId.GetBSTR(), &statistics), this, iid);
        return statistics;
    }
    inline void RunTask(const _bstr_t& taskId) { qcom::checkCall(raw_RunTask(taskId.GetBSTR()), this, iid); }
    inline void CancelTask(const _bstr_t& taskId) { qcom::checkCall(raw_CancelTask(taskId.GetBSTR()), this, iid); }
};
inline constexpr const IID& IID_IOrvoTasks = IOrvoTasks::iid;

struct IOrvoTasks2 : IOrvoTasks {
    using Base = IOrvoTasks;
    static constexpr IID iid{0x6A1F3C20, 0x5B7E, 0x4C21, {0x9D, 0x41, 0x0E, 0x3B, 0x51, 0x70, 0x30, 0x13}};

    // A new copy of the task's parameters (DisplayName, TASK_INFO_PARAMS, TASK_ADDITIONAL_PARAMS,
    // TQPRSS_EVPNotifications, ...) with its TASK_UNIQUE_ID. ORVO_E_NOT_FOUND for an unknown task.
    virtual HRESULT raw_GetTask(BSTR taskId, IOrvoParams** task) = 0;
    // Creates a task from a copy of the parameters in the group TASK_GROUP_ID (default the root group);
    // returns its new id. Its display name is the text "DisplayName", else "TASK_DISPLAY_NAME", else the
    // "DisplayName" of "TASK_INFO_PARAMS" (E_INVALIDARG when none is a non-empty text); the task keeps it
    // as its "DisplayName".
    virtual HRESULT raw_AddTask(IOrvoParams* task, BSTR* taskId) = 0;
    // The task's parameters become a copy of the container's. ORVO_E_NOT_FOUND for an unknown task.
    virtual HRESULT raw_UpdateTask(BSTR taskId, IOrvoParams* task) = 0;
    // Deletes the task and its history. ORVO_E_NOT_FOUND for an unknown task.
    virtual HRESULT raw_DeleteTask(BSTR taskId) = 0;
    // The form in which a task keeps an account's password: an opaque byte array, never the clear text.
    virtual HRESULT raw_ProtectPassword(BSTR password, VARIANT* protectedPassword) = 0;

    inline IOrvoParamsPtr GetTask(const _bstr_t& taskId) {
        IOrvoParamsPtr task;
        qcom::checkCall(raw_GetTask(taskId.GetBSTR(), &task), this, iid);
        return task;
    }
    inline _bstr_t AddTask(IOrvoParams* task) {
        BSTR id = nullptr;
        qcom::checkCall(raw_AddTask(task, &id), this, iid);
        return _bstr_t(id, false);
    }
    inline void UpdateTask(const _bstr_t& taskId, IOrvoParams* task) {
        qcom::checkCall(raw_UpdateTask(taskId.GetBSTR(), task), this, iid);
    }
    inline void DeleteTask(const _bstr_t& taskId) { qcom::checkCall(raw_DeleteTask(taskId.GetBSTR()), this, iid); }
    inline _variant_t ProtectPassword(const _bstr_t& password) {
        _variant_t out;
        qcom::checkCall(raw_ProtectPassword(password.GetBSTR(), &out), this, iid);
        return out;
    }
};
inline constexpr const IID& IID_IOrvoTasks2 = IOrvoTasks2::iid;

struct IOrvoDeployment;
QCOM_SMARTPTR_TYPEDEF(IOrvoDeployment);

// IOrvoDeployment ("orvoaut.OrvoDeployment"): installation tasks of the bound server.
struct IOrvoDeployment : IOrvoServerObject {
    using Base = IOrvoServerObject;
    static constexpr IID iid{0x6A1F3C20, 0x5B7E, 0x4C21, {0x9D, 0x41, 0x0E, 0x3B, 0x51, 0x70, 0x30, 0x14}};

    // Creates an installation task for the host names of `hosts` (texts) from the parameters `info`
    // ("DisplayName" required; TQTSKDPL_PACKAGE_PRODUCT and TQTSKDPL_PACKAGE_ZUDRIN name the packages,
    // TQPRSS_EVPNotifications the events to keep). The task holds "TASK_INFO_PARAMS" (the items of
    // `info` and "HostList", one container {"HostName"} per host) and "TASK_ADDITIONAL_PARAMS" with
    // "TQTSK_RI_PACKAGES_IDS" (the package ids). Returns the new id; ids are never reused.
    // E_INVALIDARG for a host name that is no text or a missing display name.
    virtual HRESULT raw_CreateInstallTask(IOrvoCollection* hosts, IOrvoParams* info, BSTR* taskId) = 0;

    inline _bstr_t CreateInstallTask(IOrvoCollection* hosts, IOrvoParams* info) {
        BSTR id = nullptr;
        qcom::checkCall(raw_CreateInstallTask(hosts, info, &id), this, iid);
        return _bstr_t(id, false);
    }
};
