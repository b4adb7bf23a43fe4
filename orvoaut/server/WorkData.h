#pragma once
// The installation packages and the tasks of one stand-in server, and the deterministic task engine that
// runs tasks on the stand-in's clock (internal; every function runs under the world's lock).
//
// A run of a task: host i of the task's host list starts (a "TQPRCI_TaskState" event of state 1)
// kTaskHostStagger * i after the run began and ends kTaskInstallDuration after its start, with the
// outcome the tests chose for it (HostOutcome, ServerBehaviour.h): state 4 done, 3 or 2 failed with a description, or
// no end. Events are raised lazily, at their own time, whenever the task is looked at.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "orvoaut/api/IOrvoParams.h"
#include "orvoaut/server/EmailReportRun.h"
#include "orvoaut/server/ServerBehaviour.h"
#include "orvoaut/server/ServerData.h"

namespace orvoaut {
namespace model {

struct ExecutablePackage {
    LONG id = 0;
    LONGLONG size = 0;  // its bytes are made from the position (packageByte), never stored
    RecordPtr record;
};

struct Package {
    LONG id = 0;
    RecordPtr record;
    std::vector<ExecutablePackage> executables;
};

// The type of the event that a host entered a new task state.
inline constexpr const wchar_t* kTaskStateEvent = L"TQPRCI_TaskState";

struct TaskEvent {
    std::wstring type;
    LONG state = 0;
    std::wstring host;
    std::wstring description;
    int64_t riseSeconds = 0;  // since 1970
};

// One host's way through the current run.
struct HostRun {
    std::wstring host;
    HostOutcome outcome = HostOutcome::Succeeds;
    int64_t startAt = 0;
    int64_t endAt = 0;
    bool started = false;
    bool ended = false;
};

// How long the events of a type (and state) are kept, from the task's "TQPRSS_EVPNotifications".
struct KeepRule {
    std::wstring eventType;
    std::optional<LONG> state;  // none: every state
    LONG days = 0;
};

struct Task {
    std::wstring id;
    LONG groupId = 0;
    IOrvoParamsPtr params;                      // the task's own copy, without its id
    std::optional<std::vector<KeepRule>> keep;  // none: no notification settings, events kept for ever
    std::vector<TaskEvent> events;              // in the order raised
    std::vector<HostRun> run;                   // empty when the task does not run
    std::shared_ptr<const EmailReportJob> job;  // an e-mail report task's current run: done at its end

    bool running() const;
};

struct ServerWork {
    std::vector<Package> packages;
    std::vector<Task> tasks;  // in creation order
    LONG nextTaskNumber = 1;
    std::map<std::wstring, HostOutcome> outcomes;  // by lower-case host name
    int64_t reportRunSeconds = kReportRunSeconds;

    Task* task(const std::wstring& id);  // null when unknown
    const ExecutablePackage* executable(LONG id) const;
    // A new id, never one used before on this server.
    std::wstring newTaskId();
};

// The server's packages and tasks (made empty for a server loaded without them).
ServerWork& workOf(Server& server);

// The stand-in's clock in seconds since 1970.
int64_t clockSeconds();

// The items of package and executable package records (those of a package row).
const Schema& packageSchema();

// Keeps a deep copy of the parameters and reads their notification settings; a run goes on only for
// the hosts still in the host list (an e-mail report task's run goes on).
void setTaskParams(Task& task, IOrvoParams* params);
// The host names of TASK_INFO_PARAMS "HostList" ({"HostName"} containers), in order.
std::vector<std::wstring> taskHosts(const Task& task);
// Raises the events that are due by `now` and drops those older than their kept days.
void advance(Task& task, int64_t now);
// Starts a run unless one goes on. An e-mail report task runs on the server's own host for
// reportRunSeconds; its job is prepared now and done when its end is due (a failing job ends the run
// in state 3 with the reason).
void startRun(const Server& server, Task& task, int64_t now);
// Ends the run: hosts still running get a state-2 event; hosts not started never start.
void cancelRun(Task& task, int64_t now);
// Counts of the hosts by state, the items "1" to "64" (VT_INT).
IOrvoParamsPtr statistics(const Task& task);
class HistoryRows;
// The task's events as history rows, with the host and filter of a history query applied (see
// IOrvoTasks::GetTaskHistory). Raises E_INVALIDARG for a filter item the history does not know.
std::shared_ptr<HistoryRows> history(const Server& server, const World& world, const Task& task,
                                     const std::wstring& host, IOrvoParams* filter);

// Loads the packages and tasks of every server from the seed files' contents (typed JSON objects
// keyed "main" and "vserver:<id>"). Throws std::runtime_error for malformed seeds.
void loadWork(World& world, const _variant_t& packagesSeed, const _variant_t& tasksSeed, int64_t now);

}  // namespace model
}  // namespace orvoaut
