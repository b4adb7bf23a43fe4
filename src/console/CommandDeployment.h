#pragma once
// Server-level commands of the console's remote deployment: the deployment task, its removal, and the hosts by
// installation state. Each is made for one request and run once (iBVCommand); the request must outlive the run.

#include "console/iBVCommand.h"

#include <string>
#include <vector>

// "deploymentHosts": replaces the deployment task by one that installs "PACKAGE_PRODUCT_ID" on the
// "DEPLOYMENT_HOSTS" with the accounts "DEPLOYMENT_USERS" / "DEPLOYMENT_PASSWORDS" (paired by position, both
// optional); "data" is the array of host names. Fewer passwords than users: Error::InvalidRequestError before
// the server is asked.
class CommandDeploymentHosts : public iBVCommand {
public:
    using iBVCommand::iBVCommand;
    void execute(BVClient& client, std::ostream& out) override;
    void AddResponseData(bvjson::Object& answer, bool policyMode) override;

private:
    std::vector<std::string> deploymentHostNames;
};

// "autoDeleteTask": deletes the deployment task once it has succeeded; "data" is empty.
class CommandAutoDeleteInstallTask : public iBVCommand {
public:
    using iBVCommand::iBVCommand;
    void execute(BVClient& client, std::ostream& out) override;
};

// "deleteTask": stops and deletes the task named "TASK_NAME" on the server of "TBV_QLW_GROUP_ID" ("0").
class CommandDeleteTask : public iBVCommand {
public:
    using iBVCommand::iBVCommand;
    void execute(BVClient& client, std::ostream& out) override;
};

// "getNotInstallingHosts" (the unassigned hosts, paged by the server, with their installation state),
// "getInstallingHosts" (every host the deployment task targets, with the window of "page" / "pageSize" (5))
// and "getCountInstallingHosts" (the target hosts counted: "16" installed, "2" the others, "1", "4", "8",
// "32", "64" zero). The first two answer "count", "end", "page" (from 0), "pageSize", "start" (from 1) and the
// rows as "items".
class CommandInstallHosts : public iBVCommand {
public:
    using iBVCommand::iBVCommand;
    void execute(BVClient& client, std::ostream& out) override;
};
