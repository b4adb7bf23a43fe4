/*
 * Changes the work data of the model's servers: outcomes by host, events of a task, and generated
 * tasks. Each function makes its whole change within one withWorld call.
 */
#include "orvoaut/Containers.h"
#include "orvoaut/ServerControl.h"
#include "orvoaut/ServerObject.h"
#include "orvoaut/WorkData.h"

namespace orvoaut {

// Applies to the main server and every virtual one. The key is the lower-case name, so a second
// call differing only in case replaces the first outcome.
void setHostOutcome(const std::wstring& hostName, HostOutcome outcome) {
    model::withWorld([&](model::World& world) {
        world.main.work->outcomes[lowerCase(hostName)] = outcome;
        for (auto& [id, server] : world.virtuals) server.work->outcomes[lowerCase(hostName)] = outcome;
    });
}

// Returns false, with nothing changed, when the server name or the task id is not found.
bool appendTaskEvent(const std::string& server, const std::wstring& taskId, const std::wstring& eventType, LONG state,
                     const std::wstring& hostName, const std::wstring& description) {
    bool found = false;
    model::withWorld([&](model::World& world) {
        model::Server* target = server == "main" ? &world.main : nullptr;
        for (auto& [id, s] : world.virtuals)
            if (s.ref.name() == server) target = &s;
        model::Task* task = target ? target->work->task(taskId) : nullptr;
        if (!task) return;
        const int64_t now = model::clockSeconds();
        // The task is brought up to the event's own time first, so anything advance appends stands
        // before the new event.
        model::advance(*task, now);
        task->events.push_back(model::TaskEvent{eventType, state, hostName, description, now});
        found = true;
    });
    return found;
}

void addMainTasks(int count) {
    model::withWorld([&](model::World& world) {
        model::ServerWork& work = *world.main.work;
        // A count of 3 adds "Generated task 1" to "Generated task 3"; zero or less adds none. A
        // later call numbers the names from 1 again, while ids come from newTaskId.
        for (int i = 1; i <= count; ++i) {
            IOrvoParamsPtr params = newParams();
            params->PutItem(L"DisplayName", _variant_t(L"Generated task " + std::to_wstring(i)));
            params->PutItem(L"TASK_NAME", _variant_t(L"tq_generated"));
            model::Task task;
            task.id = work.newTaskId();
            task.groupId = world.main.rootGroupId;
            model::setTaskParams(task, params);
            work.tasks.push_back(std::move(task));
        }
    });
}

}  // namespace orvoaut
