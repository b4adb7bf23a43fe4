/*
 * Both commands read their parameters, let the gateway fill a row list and then answer the rows
 * together with their number. The parameters are read first, so a malformed one stops the command
 * before the server is asked.
 */
#include "console/CommandTaskList.h"

#include "console/BVClient.h"
#include "console/RequestIds.h"
#include "pipeline/CGI.h"

#include <string>

void CommandGetTasks::execute(BVClient& client, std::ostream& out) {
    const int32_t groupId = readNonNegativeId(*params);
    const std::string key = params->getParamOr("TBV_QLW_GROUP_ID", "0");
    client.decorator.GetTaskList(&rows, groupId, key);
    // The count is taken after the gateway call, as the list is filled there; an empty list
    // answers 0.
    advancedParams.addLongParam(L"count", static_cast<int32_t>(rows.size()));
    writeRowsAnswer(out);
}

void CommandGetTaskHistory::execute(BVClient& client, std::ostream& out) {
    const std::string key = params->getParamOr("TBV_QLW_GROUP_ID", "0");
    // Only the first character counts: "1", "10" and "1x" sort descending; "", "0" and "true" ascending.
    const bool descending = params->param("sortOrder").compare(0, 1, "1") == 0;
    const std::string sortBy = params->getParam("sortBy");
    const std::string host = params->getParamOr("host", "");
    const int32_t typeResult = params->getIntParamOr("typeResult", 0);
    const std::string taskId = params->getParam("id");
    client.decorator.GetTaskHistory(&textRows, taskId, typeResult, host, sortBy, descending, key);
    // The events arrive in textRows, not in rows, so the count must come from that list.
    advancedParams.addLongParam(L"count", static_cast<int32_t>(textRows.size()));
    writeRowsAnswer(out);
}
