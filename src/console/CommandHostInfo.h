#pragma once
// Server-level commands on one managed host, named by "TQHST_WKS_HOSTNAME" (required). Each is made for
// one request and run once (iBVCommand); the request must outlive the run. A missing host name raises
// cgictl::Error::InvalidRequestError before the gateway is called; gateway failures pass through with
// nothing written.

#include "console/iBVCommand.h"

// "getHostInfo": "data" is one object holding the host's detail fields, looked up on the connection of
// "TBV_QLW_GROUP_ID" ("0", the main server, by default); an empty object for a host the server cannot read.
class CommandGetHostInfo : public iBVCommand {
public:
    using iBVCommand::iBVCommand;
    void execute(BVClient& client, std::ostream& out) override;
};

// "getInstallingHostInfo": as "getHostInfo", with the host's result of the console's installation task.
class CommandGetInstallingHostInfo : public iBVCommand {
public:
    using iBVCommand::iBVCommand;
    void execute(BVClient& client, std::ostream& out) override;
};

// "getHostAppInfo": "data" is an array of one row per product of the maker the host has (possibly empty).
class CommandGetHostAppInfo : public iBVCommand {
public:
    using iBVCommand::iBVCommand;
    void execute(BVClient& client, std::ostream& out) override;
};

// "removeHost": deletes the host on the main server, whatever group key the request carries; answers no
// data. A refused deletion writes nothing.
class CommandRemoveHost : public iBVCommand {
public:
    using iBVCommand::iBVCommand;
    void execute(BVClient& client, std::ostream& out) override;
};
