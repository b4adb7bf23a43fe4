#pragma once
// Server-level commands that act on one managed mobile device: its host's recovery code, the command
// library, the device's commands, posting, recalling and deleting a command, deleting the device.
// Each is made for one request and run once (iBVCommand); the request must outlive the run. The group
// key is "TBV_QLW_GROUP_ID" ("0"). "deviceID" is decimal digits within 32 bits, else
// cgictl::Error::InvalidRequestError before any server call.

#include "console/iBVCommand.h"

// "getAntiTheftRecoveryCode": "data" is {"code" : the recovery code of host "hostID" (required)},
// empty when no single host matches. The answer holds a secret.
class CommandGetAntiTheftRecoveryCode : public iBVCommand {
public:
    using iBVCommand::iBVCommand;
    void execute(BVClient& client, std::ostream& out) override;
};

// "getCommandsLibrary": one row per command devices can be sent.
class CommandGetCommandsLibraryMDM : public iBVCommand {
public:
    using iBVCommand::iBVCommand;
    void execute(BVClient& client, std::ostream& out) override;
};

// "getDeviceCommands": the commands of "deviceID" (required).
class CommandGetDeviceCommandsMDM : public iBVCommand {
public:
    using iBVCommand::iBVCommand;
    void execute(BVClient& client, std::ostream& out) override;
};

// "postCommandMDM": posts "commandType" (required) with "commandGuid" (empty), "DeliverFlags" and
// "ProcessFlags" ("1") to "deviceID" (required); answers the device's commands.
class CommandPostCommandMDM : public iBVCommand {
public:
    using iBVCommand::iBVCommand;
    void execute(BVClient& client, std::ostream& out) override;
};

// "recallCommandMDM": recalls "commandGuid" of "commandType" (all required); answers the device's
// commands.
class CommandRecallCommandMDM : public iBVCommand {
public:
    using iBVCommand::iBVCommand;
    void execute(BVClient& client, std::ostream& out) override;
};

// "deleteCommandMDM": deletes "commandGuid" (required); answers the device's commands.
class CommandDeleteCommandMDM : public iBVCommand {
public:
    using iBVCommand::iBVCommand;
    void execute(BVClient& client, std::ostream& out) override;
};

// "deleteDevice": removes "deviceID" (required); "data" is an empty array.
class CommandDeleteDeviceMDM : public iBVCommand {
public:
    using iBVCommand::iBVCommand;
    void execute(BVClient& client, std::ostream& out) override;
};
