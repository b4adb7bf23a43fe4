#pragma once
// Server-level commands that connect and disconnect a console client, change its user's password
// and answer the small questions about the server. Each is made for one request and run once
// (iBVCommand); the request must outlive the run.

#include "console/iBVCommand.h"

// "userLogin": connects the client's gateway with the request's "ServerAddress", "ServerPort",
// "password" (required), "vServerName", "username", "isNegotiate" and "ThroughGw" (true only for
// the exact text "true"); sets the request's "USER_ID" to "1" when the server reports a user id
// other than 0, else "0", and answers it as the field "USER_ID".
class CommandConnect : public iBVCommand {
public:
    using iBVCommand::iBVCommand;
    void execute(BVClient& client, std::ostream& out) override;
};

// "userLogout": disconnects; a COM error of the disconnection is logged and the answer written.
class CommandDisconnect : public iBVCommand {
public:
    using iBVCommand::iBVCommand;
    void execute(BVClient& client, std::ostream& out) override;
};

// "GetBrivaneVersion": the server version with the request's "username" and "USER_ID".
class CommandGetBVVersion : public iBVCommand {
public:
    using iBVCommand::iBVCommand;
    void execute(BVClient& client, std::ostream& out) override;
};

// "GetBrivaneInfo": the details of the administration server's own host, as one object.
class CommandGetBVID : public iBVCommand {
public:
    using iBVCommand::iBVCommand;
    void execute(BVClient& client, std::ostream& out) override;
};

// "checkUpdateAgent": always answers "isUpdateAgentInstalled" 1, without asking the server.
class CommandCheckUpdateAgent : public iBVCommand {
public:
    using iBVCommand::iBVCommand;
    void execute(BVClient& client, std::ostream& out) override;
};

// "getVirtualServerID": the bare decimal id of the connection's virtual server; no head, no JSON.
class CommandGetVirtualServerID : public iBVCommand {
public:
    using iBVCommand::iBVCommand;
    void execute(BVClient& client, std::ostream& out) override;
};

// "getProductVersion": "data" is {"version" : the request's "version"} (required).
class CommandGetVersion : public iBVCommand {
public:
    using iBVCommand::iBVCommand;
    void execute(BVClient& client, std::ostream& out) override;
    void AddResponseData(bvjson::Object& answer, bool policyMode) override;
};

// "changePassword": changes the connected user's password from "oldPassword" (default "-") to
// "newPassword" (required).
class CommandChangePassword : public iBVCommand {
public:
    using iBVCommand::iBVCommand;
    void execute(BVClient& client, std::ostream& out) override;
};

// "getVServers": the virtual servers, each with its "TBV_QLW_GROUP_ID" key; connects each of them.
class CommandGetVServers : public iBVCommand {
public:
    using iBVCommand::iBVCommand;
    void execute(BVClient& client, std::ostream& out) override;
};
