/*
 * Prepares tasks, run outcomes and histories for tests, each change inside model::withWorld.
 * Outcomes and run times are written to the main server and to each virtual server loaded, while
 * history events go to one server found by name through withTaskOf.
 */
#include <functional>

#include "orvoaut/server/Containers.h"
#include "orvoaut/server/ServerObject.h"
#include "orvoaut/server/WorkData.h"
#include "orvoaut/testing/ServerControl.h"

namespace orvoaut {

void setHostOutcome(const std::wstring& hostName, HostOutcome outcome) {
    model::withWorld([&](model::World& world) {
        // The key must be in lower case, as the map is kept that way. Setting a host again
        // replaces its earlier outcome.
        model::workOf(world.main).outcomes[lowerCase(hostName)] = outcome;
        for (auto& [id, server] : world.virtuals) model::workOf(server).outcomes[lowerCase(hostName)] = outcome;
    });
}

void setReportRunSeconds(int64_t seconds) {
    model::withWorld([&](model::World& world) {
        model::workOf(world.main).reportRunSeconds = seconds;
        for (auto& [id, server] : world.virtuals) model::workOf(server).reportRunSeconds = seconds;
    });
}

namespace {

// Runs f(task) on the server's task brought up to the clock; false when either is unknown.
bool withTaskOf(const std::string& server, const std::wstring& taskId, const std::function<void(model::Task&)>& f) {
    bool found = false;
    model::withWorld([&](model::World& world) {
        // Any name but "main" starts as null and is looked up among the virtual servers; if none
        // matches, the task stays null and the caller gets false.
        model::Server* target = server == "main" ? &world.main : nullptr;
        for (auto& [id, s] : world.virtuals)
            if (s.ref.name() == server) target = &s;
        model::Task* task = target ? model::workOf(*target).task(taskId) : nullptr;
        if (!task) return;
        // Due events must be raised before f adds its own, since the list is kept in the order
        // raised: an event due at second 100 has to stand before one appended at 130.
        model::advance(*task, model::clockSeconds());
        f(*task);
        found = true;
    });
    return found;
}

}  // namespace

bool appendTaskEvent(const std::string& server, const std::wstring& taskId, const std::wstring& eventType, LONG state,
                     const std::wstring& hostName, const std::wstring& description) {
    return appendTaskEvents(server, taskId, 1, eventType, state, hostName, description);
}

bool appendTaskEvents(const std::string& server, const std::wstring& taskId, int count, const std::wstring& eventType,
                      LONG state, const std::wstring& hostName, const std::wstring& description) {
    return withTaskOf(server, taskId, [&](model::Task& task) {
        // Read once, so the whole batch carries the same second. A count of 0 or less appends
        // nothing but still gives true for a known task.
        const int64_t now = model::clockSeconds();
        for (int i = 0; i < count; ++i)
            task.events.push_back(model::TaskEvent{eventType, state, hostName, description, now});
    });
}

void addMainTasks(int count) {
    model::withWorld([&](model::World& world) {
        model::ServerWork& work = model::workOf(world.main);
        // Numbering starts at 1 on each call, so names can repeat between calls; the ids from
        // newTaskId() do not.
        for (int i = 1; i <= count; ++i) {
            IOrvoParamsPtr params = newParams();
            params->PutItem(L"DisplayName", _variant_t(L"Generated task " + std::to_wstring(i)));
            params->PutItem(L"TASK_NAME", _variant_t(L"tq_generated"));
            model::Task task;
            task.id = work.newTaskId();
            task.groupId = world.main.rootGroupId;
            model::setTaskParams(task, params);
            // Growing the vector may move its tasks, so a Task pointer obtained earlier must not
            // be used after this.
            work.tasks.push_back(std::move(task));
        }
    });
}

}  // namespace orvoaut
