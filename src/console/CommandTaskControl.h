#pragma once
// Server-level commands that read the state counts of one task and start, stop and delete it, on
// the connection of "TBV_QLW_GROUP_ID" (default "0"). The task is the request's "id" (required).
// Each is made for one request and run once (iBVCommand); the request must outlive the run.

#include "console/iBVCommand.h"

// "getTaskStat": "data" holds the counts of the seven states "1", "2", "4", "8", "16", "32" and "64",
// all of them whatever the server reports, in the record's name order ("1", "16", "2", ...).
class CommandGetTaskStat : public iBVCommand {
public:
    using iBVCommand::iBVCommand;
    void execute(BVClient& client, std::ostream& out) override;
};

// "startTask", "stopTask", "deleteTaskId": "data" is an empty array once the server call returned.
class CommandStartTask : public iBVCommand {
public:
    using iBVCommand::iBVCommand;
    void execute(BVClient& client, std::ostream& out) override;
};

class CommandStopTask : public iBVCommand {
public:
    using iBVCommand::iBVCommand;
    void execute(BVClient& client, std::ostream& out) override;
};

class CommandDeleteTaskId : public iBVCommand {
public:
    using iBVCommand::iBVCommand;
    void execute(BVClient& client, std::ostream& out) override;
};
