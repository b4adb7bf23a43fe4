#pragma once
// Server-level commands of the console's e-mail report task on the main server: the task that sends
// chosen reports to chosen addresses, found by its display name (the first of the console's task
// names). Each is made for one request and run once (iBVCommand); the request must outlive the run.

#include "console/iBVCommand.h"

#include <string>
#include <vector>

// "getTaskReport": "data" : { "reportsId" : [ the report ids as texts ], "address" : the address text,
// each address followed by ";" }. Without the task both are empty.
class CommandGetTaskReportSettings : public iBVCommand {
public:
    using iBVCommand::iBVCommand;
    void execute(BVClient& client, std::ostream& out) override;
    void AddResponseData(bvjson::Object& answer, bool policyMode) override;

private:
    std::vector<std::string> reportIds_;
    std::wstring addresses_;
};

// "updateTaskReport": rewrites (or creates) the task with every value of "reportsId" and of "emails"
// (both required). An id that is not decimal digits, or an address holding ";" or a control
// character, raises cgictl::Error::InvalidRequestError before anything is sent.
class CommandUpdateTaskReportSettings : public iBVCommand {
public:
    using iBVCommand::iBVCommand;
    void execute(BVClient& client, std::ostream& out) override;
};

// "deleteTaskReport": stops and deletes the task; no task is no error.
class CommandDeleteTaskReportSettings : public iBVCommand {
public:
    using iBVCommand::iBVCommand;
    void execute(BVClient& client, std::ostream& out) override;
};
