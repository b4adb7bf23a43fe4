#pragma once
// Server-level commands that list the tasks of a group and the event history of one task, on the
// connection of "TBV_QLW_GROUP_ID" (default "0"). Each is made for one request and run once
// (iBVCommand); the request must outlive the run. Both answer "count" and, with rows, "items".

#include "console/iBVCommand.h"

// "getTasks": the tasks of the group "id" (integer, default 0, negative: 0; 0 is the root group).
class CommandGetTasks : public iBVCommand {
public:
    using iBVCommand::iBVCommand;
    void execute(BVClient& client, std::ostream& out) override;
};

// "getTaskHistory": the events of the task "id" (required), sorted by "sortBy" (required), descending
// when "sortOrder" (required) starts with '1'; "host" (default empty) narrows them to one host,
// "typeResult" (a task state, default 0: any) to the hosts of that state.
class CommandGetTaskHistory : public iBVCommand {
public:
    using iBVCommand::iBVCommand;
    void execute(BVClient& client, std::ostream& out) override;
};
