#pragma once
// Server-level commands of the console's host, group and licence tables. Each is made for one
// request and run once (iBVCommand); the request must outlive the run.
//
// The four host lists read "page" (1), "pageSize" (20), "start", "finish" (0), "pageNumQuery" (-1),
// "sortOrder" ("1" descending, "0" ascending; required), "sortBy" (required), "criticalFilter" and
// "TBV_QLW_GROUP_ID" ("0"), and answer "itemStart", "count", "pageNumQuery" (only when above 0)
// and the rows as "items". The gateway pages only the group "-2" and the licences; it reads a page
// below 1 as the first page and a negative size as 0, so no negative index reaches the server.

#include "console/iBVCommand.h"

// "getHosts": the hosts of the group "id" (required; "-2" the unassigned hosts, paged; "-1" all
// managed hosts) with the status "TQHST_WKS_STATUS_ID" ("-1": any).
class CommandGetHosts : public iBVCommand {
public:
    using iBVCommand::iBVCommand;
    void execute(BVClient& client, std::ostream& out) override;
};

// "getAVBasesHosts": managed hosts by the age of their anti-virus bases ("TQHST_WKS_AV_BASES").
class CommandGetAVBasesHosts : public iBVCommand {
public:
    using iBVCommand::iBVCommand;
    void execute(BVClient& client, std::ostream& out) override;
};

// "getRTPStateHosts": managed hosts by real-time protection state ("TQHST_WKS_RTP_STATE").
class CommandGetRTPStateHosts : public iBVCommand {
public:
    using iBVCommand::iBVCommand;
    void execute(BVClient& client, std::ostream& out) override;
};

// "getVirusHosts": managed hosts on which viruses were found.
class CommandGetVirusHosts : public iBVCommand {
public:
    using iBVCommand::iBVCommand;
    void execute(BVClient& client, std::ostream& out) override;
};

// "getGroups": the group rows below "id" (integer; negative: the main server's tree from its root)
// on the connection of "TBV_QLW_GROUP_ID"; "data" is the array of rows.
class CommandGetGroups : public iBVCommand {
public:
    using iBVCommand::iBVCommand;
    void execute(BVClient& client, std::ostream& out) override;
};

// "getLicenses": one page of the main server's licence records with their "count".
class CommandGetLicenses : public iBVCommand {
public:
    using iBVCommand::iBVCommand;
    void execute(BVClient& client, std::ostream& out) override;
};
