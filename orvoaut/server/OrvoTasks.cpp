/*
 * Creates, lists, runs and deletes the tasks of the bound server, and builds the task that
 * installs packages on a list of hosts. The operations common to both task classes sit in a
 * template, whose withTask finds a task by id and advances it to the current time before the
 * operation runs. Arguments and output pointers are checked before the server is touched, so a
 * refused call uses up no task id. New tasks from either creating class take their id from the
 * same server work data and are appended to the same list that the other operations search.
 */
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>

#include "orvoaut/server/Containers.h"
#include "orvoaut/server/DeepCopy.h"
#include "orvoaut/server/HistoryRows.h"
#include "orvoaut/server/ServerClasses.h"
#include "orvoaut/server/ServerObject.h"
#include "orvoaut/server/WorkData.h"
#include "platform/com/ByteArray.h"

namespace orvoaut {
namespace {

// Items of a task that its listing shows.
const wchar_t* const kListedItems[] = {L"TASK_NAME", L"DisplayName", L"TASKID_PRODUCT_NAME", L"TASKID_VERSION"};

// Null parameters, a missing item, a value that is not text and empty text all end in the same
// error, so a caller that gets past this knows that `params` is not null.
std::wstring displayNameOf(IOrvoParams* params) {
    const _variant_t name = params ? params->GetItem(L"DisplayName") : _variant_t();
    if (name.vt != VT_BSTR || qcom::bstrText(name.bstrVal).empty())
        raise(E_INVALIDARG, L"The task has no display name.");
    return qcom::bstrText(name.bstrVal);
}

// The display name of a new task: its "DisplayName", else its "TASK_DISPLAY_NAME", else the
// "DisplayName" of its "TASK_INFO_PARAMS" (the console's own tasks carry the last two).
std::wstring newTaskDisplayName(IOrvoParams* params) {
    // Checked here because the loop below uses `params` directly. raw_AddTask relies on this check
    // as its own null test.
    if (!params) raise(E_INVALIDARG, L"The task has no display name.");
    for (const wchar_t* name : {L"DisplayName", L"TASK_DISPLAY_NAME"}) {
        const _variant_t value = params->GetItem(name);
        // Empty text does not count as a name. With DisplayName "" and TASK_DISPLAY_NAME "Scan"
        // the result is "Scan".
        if (value.vt == VT_BSTR && !qcom::bstrText(value.bstrVal).empty()) return qcom::bstrText(value.bstrVal);
    }
    const _variant_t info = params->GetItem(L"TASK_INFO_PARAMS");
    // Stays null when TASK_INFO_PARAMS is absent or not an object; displayNameOf then raises the
    // error for a missing name.
    IOrvoParamsPtr infoParams;
    if (info.vt == VT_DISPATCH && info.pdispVal) infoParams = IOrvoParamsPtr(info);
    return displayNameOf(infoParams);
}

std::string idArgument(BSTR taskId) { return "id=" + qcom::toUtf8(qcom::bstrText(taskId)); }

// The operations of IOrvoTasks, shared by "orvoaut.OrvoTasks" and "orvoaut.OrvoTasks2".
template <class I>
class TasksObject : public BoundObject<I> {
public:
    // Lists short descriptions of tasks rather than their full parameters. The descriptions are
    // gathered inside withServer, and the collection is built from them afterwards.
    HRESULT raw_GetGroupTasks(LONG groupId, IOrvoCollection** tasks) override {
        return this->call(
            "GetGroupTasks", [&] { return "group=" + std::to_string(groupId); },
            [&] {
                if (!tasks) return this->fail(E_POINTER, L"GetGroupTasks: no place for the result.");
                *tasks = nullptr;
                std::vector<IOrvoParamsPtr> listed;
                this->withServer([&](model::World&, model::Server& server, const ProxyState&) {
                    for (const model::Task& task : model::workOf(server).tasks) {
                        // Group -1 selects the tasks of every group. Other values must equal the
                        // task's own group, so tasks of nested groups are not included.
                        if (groupId != -1 && task.groupId != groupId) continue;
                        IOrvoParamsPtr item = newParams();
                        item->PutItem(L"TASK_UNIQUE_ID", _variant_t(task.id));
                        for (const wchar_t* name : kListedItems) {
                            const _variant_t value = task.params->GetItem(name);
                            // An item the task lacks is left out of the listing instead of
                            // appearing as an empty value.
                            if (value.vt != VT_EMPTY) item->PutItem(name, value);
                        }
                        // The id and the group come from the task's own fields, not from its
                        // parameters, so they appear even when the parameters do not carry them.
                        item->PutItem(L"TASK_GROUP_ID", _variant_t(task.groupId, VT_I4));
                        listed.push_back(std::move(item));
                    }
                });
                IOrvoCollectionPtr out = newCollection();
                out->SetSize(LONG(listed.size()));
                for (size_t i = 0; i < listed.size(); ++i)
                    out->SetAt(LONG(i), _variant_t(static_cast<IDispatch*>(listed[i])));
                *tasks = out.Detach();
                return S_OK;
            });
    }

    // The rows are collected while the server is held, then sorted and handed over to the result
    // set, which turns a row into a record when it is read.
    HRESULT raw_GetTaskHistory(BSTR taskId, IOrvoCollection* fields, IOrvoCollection* order, BSTR hostName,
                               IOrvoParams* filter, IOrvoResultSet** events) override {
        return this->call(
            "GetTaskHistory", [&] { return idArgument(taskId) + " host=" + qcom::toUtf8(qcom::bstrText(hostName)); },
            [&] {
                if (!events) return this->fail(E_POINTER, L"GetTaskHistory: no place for the result.");
                *events = nullptr;
                // The requested field names are read before the server is entered, so a bad
                // collection fails before any task is looked for.
                const std::vector<std::wstring> names = namesOf(fields);
                std::shared_ptr<model::HistoryRows> rows;
                withTask(taskId, [&](model::World& world, model::Server& server, model::Task& task) {
                    rows = model::history(server, world, task, qcom::bstrText(hostName), filter);
                });
                // Sorts positions instead of rows: the comparison reads single values by row and
                // slot, and the rows are moved once at the end.
                const auto positions = sortedPositions(rows->size(), model::historySchema(), order,
                                                       [&](size_t i, size_t slot) { return rows->value(i, slot); });
                // An empty list of positions means the rows stay in the order they already have.
                if (!positions.empty()) rows->reorder(positions);
                // Read before the closure below takes `rows` by move; afterwards this pointer is
                // empty and could not be asked for its size.
                const size_t count = rows->size();
                *events = newRecordResultSet(
                              count, [rows = std::move(rows)](size_t i) { return rows->record(i); },
                              model::historySchema(), names)
                              .Detach();
                return S_OK;
            });
    }

    // Going through withTask brings the task up to the clock first, so the figures take in
    // whatever has happened up to the moment of the call.
    HRESULT raw_GetTaskStatistics(BSTR taskId, IOrvoParams** statistics) override {
        return this->call(
            "GetTaskStatistics", [&] { return idArgument(taskId); },
            [&] {
                if (!statistics) return this->fail(E_POINTER, L"GetTaskStatistics: no place for the result.");
                *statistics = nullptr;
                withTask(taskId, [&](model::World&, model::Server&, model::Task& task) {
                    *statistics = model::statistics(task).Detach();
                });
                return S_OK;
            });
    }

    // The start time is the same clock that withTask has just advanced the task to, so a run whose
    // time is already over is dealt with before the new one is started.
    HRESULT raw_RunTask(BSTR taskId) override {
        return this->call(
            "RunTask", [&] { return idArgument(taskId); },
            [&] {
                withTask(taskId, [&](model::World&, model::Server& server, model::Task& task) {
                    model::startRun(server, task, model::clockSeconds());
                });
                return S_OK;
            });
    }

    // Succeeds for any task the server holds, since the outcome of cancelRun is not reported to
    // the caller.
    HRESULT raw_CancelTask(BSTR taskId) override {
        return this->call(
            "CancelTask", [&] { return idArgument(taskId); },
            [&] {
                withTask(taskId, [&](model::World&, model::Server&, model::Task& task) {
                    model::cancelRun(task, model::clockSeconds());
                });
                return S_OK;
            });
    }

protected:
    using BoundObject<I>::BoundObject;

    // Runs f(world, server, task) on the task of the id, brought up to the clock first.
    // ORVO_E_NOT_FOUND for an id the server does not hold.
    template <class F>
    void withTask(BSTR taskId, F&& f) {
        // Copied once, as the id is needed both for the search and for the error text.
        const std::wstring id = qcom::bstrText(taskId);
        this->withServer([&](model::World& world, model::Server& server, const ProxyState&) {
            model::Task* task = model::workOf(server).task(id);
            // raise does not return, so the lines below may use `task` without another check.
            if (!task) raise(ORVO_E_NOT_FOUND, L"The server has no task " + id + L".");
            model::advance(*task, model::clockSeconds());
            // The reference is meant for the length of this call only. A later AddTask or
            // DeleteTask changes the task list, so `f` must copy out what it needs.
            f(world, server, *task);
        });
    }
};

class OrvoTasks : public TasksObject<IOrvoTasks> {
public:
    OrvoTasks() : TasksObject("orvoaut.OrvoTasks") {}
};

// A password in the form a task keeps it: a random salt and a keyed digest of salt and password. The
// key lives in this process only, so nothing can turn the value back into the password.
_variant_t protect(const std::wstring& password) {
    // Made on the first call and shared by later ones. If RAND_bytes fails, the initializer
    // throws, the variable stays uninitialised and the next call tries again.
    static const std::array<unsigned char, 32> key = [] {
        std::array<unsigned char, 32> k{};
        if (RAND_bytes(k.data(), int(k.size())) != 1) throw std::runtime_error("no random key");
        return k;
    }();
    // Layout of the result: 16 bytes of salt, then the digest. The array has room for the largest
    // digest EVP can give; SHA-256 fills 32 bytes of it.
    std::array<unsigned char, 16 + EVP_MAX_MD_SIZE> out{};
    if (RAND_bytes(out.data(), 16) != 1) raise(E_FAIL, L"ProtectPassword: no random salt.");
    const std::string text = qcom::toUtf8(password);
    // The digest covers, in this order, the 32-byte key, the 16-byte salt and the password in
    // UTF-8. A changed order would give other digests for the same input.
    std::string material(reinterpret_cast<const char*>(key.data()), key.size());
    material.append(reinterpret_cast<const char*>(out.data()), 16);
    material += text;
    unsigned int size = 0;
    const int ok = EVP_Digest(material.data(), material.size(), out.data() + 16, &size, EVP_sha256(), nullptr);
    std::fill(material.begin(), material.end(), '\0');
    if (ok != 1) raise(E_FAIL, L"ProtectPassword: the digest failed.");
    // Only the filled part is returned: 16 + 32 = 48 bytes. The fresh salt makes two calls with
    // the same password give different values.
    return qcom::makeByteArray(out.data(), 16 + size);
}

class OrvoTasks2 : public TasksObject<IOrvoTasks2> {
public:
    OrvoTasks2() : TasksObject("orvoaut.OrvoTasks2") {}

    // The caller gets a deep copy with the id added, so editing it does not change the task; a
    // change has to go through raw_UpdateTask.
    HRESULT raw_GetTask(BSTR taskId, IOrvoParams** out) override {
        return call(
            "GetTask", [&] { return idArgument(taskId); },
            [&] {
                if (!out) return fail(E_POINTER, L"GetTask: no place for the result.");
                *out = nullptr;
                withTask(taskId, [&](model::World&, model::Server&, model::Task& task) {
                    IOrvoParamsPtr copy(deepCopy(_variant_t(static_cast<IDispatch*>(task.params))));
                    // Put into the copy, not into the task's own parameters, which need not hold
                    // the id.
                    copy->PutItem(L"TASK_UNIQUE_ID", _variant_t(task.id));
                    *out = copy.Detach();
                });
                return S_OK;
            });
    }

    // Name, id, group and parameters are all settled on a local task, which joins the server's
    // list as the last step. An error on the way therefore leaves no half-made task in the list.
    HRESULT raw_AddTask(IOrvoParams* params, BSTR* taskId) override {
        return call(
            "AddTask", [] { return std::string(); },
            [&] {
                if (!taskId) return fail(E_POINTER, L"AddTask: no place for the result.");
                *taskId = nullptr;
                // Done before the server is entered. It also refuses null parameters, which the
                // lambda below then uses without a check.
                const std::wstring displayName = newTaskDisplayName(params);
                withServer([&](model::World&, model::Server& server, const ProxyState&) {
                    model::Task task;
                    task.id = model::workOf(server).newTaskId();
                    _variant_t group = params->GetItem(L"TASK_GROUP_ID");
                    // Without a group the task goes to the root group. A value of another type is
                    // converted, and one that cannot be converted throws before the task is
                    // stored.
                    task.groupId = group.vt == VT_EMPTY ? server.rootGroupId : static_cast<LONG>(group);
                    model::setTaskParams(task, params);
                    // Must follow setTaskParams, which fills in the task's parameters. It stores
                    // the chosen name under DisplayName even when it came from one of the other
                    // two items, so that the listing and later reads find it there.
                    task.params->PutItem(L"DisplayName", _variant_t(displayName.c_str()));
                    *taskId = SysAllocString(task.id.c_str());
                    model::workOf(server).tasks.push_back(std::move(task));
                });
                return S_OK;
            });
    }

    HRESULT raw_UpdateTask(BSTR taskId, IOrvoParams* params) override {
        return call(
            "UpdateTask", [&] { return idArgument(taskId); },
            [&] {
                // Tested before the search, so null parameters give E_POINTER even when the id is
                // unknown.
                if (!params) return fail(E_POINTER, L"UpdateTask: no parameters.");
                withTask(taskId,
                         [&](model::World&, model::Server&, model::Task& task) { model::setTaskParams(task, params); });
                return S_OK;
            });
    }

    // Searches the list itself instead of using withTask, because erase needs an iterator, and a
    // task about to go need not be advanced.
    HRESULT raw_DeleteTask(BSTR taskId) override {
        return call(
            "DeleteTask", [&] { return idArgument(taskId); },
            [&] {
                const std::wstring id = qcom::bstrText(taskId);
                withServer([&](model::World&, model::Server& server, const ProxyState&) {
                    auto& tasks = model::workOf(server).tasks;
                    const auto it =
                        std::find_if(tasks.begin(), tasks.end(), [&](const model::Task& t) { return t.id == id; });
                    if (it == tasks.end()) raise(ORVO_E_NOT_FOUND, L"The server has no task " + id + L".");
                    tasks.erase(it);
                });
                return S_OK;
            });
    }

    // The password never reaches the journal.
    HRESULT raw_ProtectPassword(BSTR password, VARIANT* out) override {
        return call(
            "ProtectPassword", [] { return std::string("password=<hidden>"); },
            [&] {
                if (!out) return fail(E_POINTER, L"ProtectPassword: no place for the result.");
                // The output is treated as raw memory: it is initialised, not cleared, so a value
                // the caller left in it is not released.
                VariantInit(out);
                *out = protect(qcom::bstrText(password)).Detach();
                return S_OK;
            });
    }
};

class OrvoDeployment : public BoundObject<IOrvoDeployment> {
public:
    OrvoDeployment() : BoundObject("orvoaut.OrvoDeployment") {}

    HRESULT raw_CreateInstallTask(IOrvoCollection* hosts, IOrvoParams* info, BSTR* taskId) override {
        return call(
            "CreateInstallTask", [] { return std::string(); },
            [&] {
                if (!taskId) return fail(E_POINTER, L"CreateInstallTask: no place for the result.");
                *taskId = nullptr;
                // Stricter than raw_AddTask: only DisplayName is accepted here. It also raises the
                // error for null `info`, which installTaskParams goes on to use.
                const std::wstring displayName = displayNameOf(info);
                const std::vector<std::wstring> names = namesOf(hosts);
                // Built in full before the server is entered, so a bad host list or package id
                // stops the call before a task id is taken.
                IOrvoParamsPtr params = installTaskParams(displayName, names, info);
                withServer([&](model::World&, model::Server& server, const ProxyState&) {
                    model::Task task;
                    task.id = model::workOf(server).newTaskId();
                    // An install task goes to the root group whatever `info` says.
                    task.groupId = server.rootGroupId;
                    model::setTaskParams(task, params);
                    *taskId = SysAllocString(task.id.c_str());
                    model::workOf(server).tasks.push_back(std::move(task));
                });
                return S_OK;
            });
    }

private:
    // Builds the parameters in two levels: the identifying items on top, and below them the
    // caller's `info` with the host list as TASK_INFO_PARAMS and the package ids as
    // TASK_ADDITIONAL_PARAMS. `info` must not be null.
    static IOrvoParamsPtr installTaskParams(const std::wstring& displayName, const std::vector<std::wstring>& hosts,
                                            IOrvoParams* info) {
        // Copied because the host list is added to it below; the caller's own container stays as
        // it was.
        IOrvoParamsPtr taskInfo(deepCopy(_variant_t(static_cast<IDispatch*>(info))));
        IOrvoCollectionPtr hostList = newCollection();
        hostList->SetSize(LONG(hosts.size()));
        for (size_t i = 0; i < hosts.size(); ++i) {
            IOrvoParamsPtr host = newParams();
            host->PutItem(L"HostName", _variant_t(hosts[i]));
            hostList->SetAt(LONG(i), _variant_t(static_cast<IDispatch*>(host)));
        }
        taskInfo->PutItem(L"HostList", _variant_t(static_cast<IDispatch*>(hostList)));

        IOrvoCollectionPtr packageIds = newCollection();
        for (const wchar_t* name : {L"TQTSKDPL_PACKAGE_PRODUCT", L"TQTSKDPL_PACKAGE_ZUDRIN"}) {
            _variant_t id = info->GetItem(name);
            // A missing or negative id means that package is not chosen. With a product id of 12
            // and the other at -1, the list holds just 12; with neither, it is empty.
            if (id.vt == VT_EMPTY || static_cast<LONG>(id) < 0) continue;
            const LONG at = packageIds->GetCount();
            // The collection grows one place at a time, since how many ids will pass the test
            // above is not known beforehand.
            packageIds->SetSize(at + 1);
            packageIds->SetAt(at, _variant_t(static_cast<LONG>(id), VT_INT));
        }
        IOrvoParamsPtr additional = newParams();
        additional->PutItem(L"TQTSK_RI_PACKAGES_IDS", _variant_t(static_cast<IDispatch*>(packageIds)));

        IOrvoParamsPtr params = newParams();
        params->PutItem(L"DisplayName", _variant_t(displayName));
        // This and the next two items, together with DisplayName, are what raw_GetGroupTasks shows
        // of a task, so an install task is listed with all four.
        params->PutItem(L"TASK_NAME", _variant_t(L"tq_install"));
        params->PutItem(L"TASKID_PRODUCT_NAME", _variant_t(L"1103"));
        params->PutItem(L"TASKID_VERSION", _variant_t(L"1.0.0.0"));
        const _variant_t notifications = info->GetItem(L"TQPRSS_EVPNotifications");
        // Repeated at the top level when given; the copy inside TASK_INFO_PARAMS keeps it as well.
        if (notifications.vt != VT_EMPTY) params->PutItem(L"TQPRSS_EVPNotifications", notifications);
        params->PutItem(L"TASK_INFO_PARAMS", _variant_t(static_cast<IDispatch*>(taskInfo)));
        params->PutItem(L"TASK_ADDITIONAL_PARAMS", _variant_t(static_cast<IDispatch*>(additional)));
        return params;
    }
};

}  // namespace

// Each call makes a new object. The tasks belong to the server, so objects bound to the same
// server work on the same list.
IUnknownPtr newTasks() { return IUnknownPtr(qcom::makeObject<OrvoTasks>()); }
IUnknownPtr newTasks2() { return IUnknownPtr(qcom::makeObject<OrvoTasks2>()); }
IUnknownPtr newDeployment() { return IUnknownPtr(qcom::makeObject<OrvoDeployment>()); }

}  // namespace orvoaut
