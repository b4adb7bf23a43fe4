#pragma once
// Server-level commands of the console's mobile-device pages: the users, a user's devices and
// objects, the device and user-list searches and one device's record. Each is made for one request
// and run once (iBVCommand); the request must outlive the run. The group key is "TBV_QLW_GROUP_ID"
// ("0") where a command reads one.

#include "console/iBVCommand.h"

// "getUsersMDM": "data" is the array of the key's mobile-device users.
class CommandGetUsersMDM : public iBVCommand {
public:
    using iBVCommand::iBVCommand;
    void execute(BVClient& client, std::ostream& out) override;
};

// "getDevicesMDM": the devices of "USER_ID" (empty: every device of the key's server); "data" holds
// "devices" and "commands", the commands of every device in one list, each row with its "deviceID".
// The answer holds recovery codes.
class CommandGetDevicesMDM : public iBVCommand {
public:
    using iBVCommand::iBVCommand;
    void execute(BVClient& client, std::ostream& out) override;
    void AddResponseData(bvjson::Object& answer, bool policyMode) override;

private:
    std::vector<iBVData> devices;
    std::vector<iBVData> commands;
};

// "findDevicesMDM": every device of the main server sorted by "sortBy" ("sortOrder" "1" descending,
// "0" ascending; both required), whatever window the request names; "data" holds "devices",
// "commands", then "count", "itemStart" (always 0) and "pageNumQuery" (only when above 0).
class CommandFindDevicesMDM : public iBVCommand {
public:
    using iBVCommand::iBVCommand;
    void execute(BVClient& client, std::ostream& out) override;
    void AddResponseData(bvjson::Object& answer, bool policyMode) override;

private:
    std::vector<iBVData> devices;
    std::vector<iBVData> commands;
};

// "findUsersMDM": the user-list search of "filter" (default: every display name), sorted as
// "findDevicesMDM"; the standard answer with "count", "itemStart", "pageNumQuery" and "items".
class CommandFindUsersMDM : public iBVCommand {
public:
    using iBVCommand::iBVCommand;
    void execute(BVClient& client, std::ostream& out) override;
};

// "getDeviceInfoMDM": "data" is one object, the record of device "deviceID" ("1") with the fields of
// its "type" ("tep"); empty when no device has that id.
class CommandFindDevicesInfoMDM : public iBVCommand {
public:
    using iBVCommand::iBVCommand;
    void execute(BVClient& client, std::ostream& out) override;
};

// "getUserObjects": "data" holds "devices", "commands" and "packages" of "USER_ID". The answer
// holds recovery codes and enrollment-package passwords, shown to the administrator.
class CommandGetObjectsMDM : public iBVCommand {
public:
    using iBVCommand::iBVCommand;
    void execute(BVClient& client, std::ostream& out) override;
    void AddResponseData(bvjson::Object& answer, bool policyMode) override;

private:
    std::vector<iBVData> devices;
    std::vector<iBVData> commands;
    std::vector<iBVData> packages;
};
