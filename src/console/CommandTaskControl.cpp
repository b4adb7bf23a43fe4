/*
 * Each command reads the same pair from the request, the connection key and the task id, hands it
 * to one gateway call and then writes the answer. An exception from the gateway therefore leaves
 * the output unwritten.
 */
#include "console/CommandTaskControl.h"

#include "console/BVClient.h"
#include "pipeline/CGI.h"

#include <string>

namespace {

const wchar_t* const kTaskStates[] = {L"1", L"2", L"4", L"8", L"16", L"32", L"64"};

struct TaskRef {
    std::string key;
    std::string id;
};

// The key falls back to "0", while the id is read without a default.
TaskRef readTaskRef(const cgictl::CGI& request) {
    TaskRef task;
    task.key = request.getParamOr("TBV_QLW_GROUP_ID", "0");
    task.id = request.getParam("id");
    return task;
}

}  // namespace

void CommandGetTaskStat::execute(BVClient& client, std::ostream& out) {
    // Every state is answered, also one the server does not count.
    for (const wchar_t* state : kTaskStates) advancedParams.addLongParam(state, 0);
    // The zeros are in the record before the gateway gets it, so a state it leaves alone is
    // answered as 0.
    const TaskRef task = readTaskRef(*params);
    client.decorator.GetTaskStatistics(task.id, &advancedParams, task.key);
    writeAnswer(out);
}

void CommandStartTask::execute(BVClient& client, std::ostream& out) {
    const TaskRef task = readTaskRef(*params);
    client.decorator.RunTask(task.id, task.key);
    writeAnswer(out);
}

void CommandStopTask::execute(BVClient& client, std::ostream& out) {
    const TaskRef task = readTaskRef(*params);
    client.decorator.CancelTask(task.id, task.key);
    writeAnswer(out);
}

void CommandDeleteTaskId::execute(BVClient& client, std::ostream& out) {
    const TaskRef task = readTaskRef(*params);
    client.decorator.DeleteTaskId(task.id, task.key);
    writeAnswer(out);
}
