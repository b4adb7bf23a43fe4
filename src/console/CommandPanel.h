#pragma once

#include "console/iBVCommand.h"

#include <cstdint>

// "getPanelData": the start panel's counts of the main server, answered with unquoted numbers:
//   "data" : { "Groups" : [ {"name" : "Managed Computers", "id" : <root group id>, "hosts" : n},
//                           {"name" : "Unsorted Computers", "id" : -2, "hosts" : n} ],
//              "Statuses" : [ {"name" : "OK", "hosts" : n}, {"name" : "Warning", ...}, {"name" : "Critical", ...} ] }
// Reads no parameter. A failing count writes nothing.
class CommandPanel : public iBVCommand {
public:
    using iBVCommand::iBVCommand;
    void execute(BVClient& client, std::ostream& out) override;
    void AddResponseData(bvjson::Object& answer, bool policyMode) override;

private:
    int32_t managedCount = 0;
    int32_t unsortedCount = 0;
    int32_t okCount = 0;
    int32_t warningCount = 0;
    int32_t criticalCount = 0;
    int32_t rootGroupId = 0;
    int32_t unsortedGroupId = -2;
};
