/*
 * Reads or deletes one managed host through the gateway. The three queries share readHostRows,
 * which receives the gateway method as a member pointer and fills `rows`. Removal goes its own
 * way, as it takes no group key and returns no rows.
 */
#include "console/CommandHostInfo.h"

#include "console/BVClient.h"
#include "pipeline/CGI.h"
#include "trace/Log.h"

namespace {

using HostRowsOperation = void (OrvoautDecorator::*)(std::vector<iBVData>*, std::string, std::string);

// The rows `operation` reads for the host, on the connection of "TBV_QLW_GROUP_ID".
void readHostRows(BVClient& client, const cgictl::CGI& request, std::vector<iBVData>& rows,
                  HostRowsOperation operation) {
    const std::string groupKey = request.getParamOr("TBV_QLW_GROUP_ID", "0");
    const std::string hostName = request.getParam("TQHST_WKS_HOSTNAME");
    (client.decorator.*operation)(&rows, hostName, groupKey);
}

}  // namespace

void CommandGetHostInfo::execute(BVClient& client, std::ostream& out) {
    // Set before writeAnswer, so that the fields of the single host form one object.
    rowsAsArray = false;
    readHostRows(client, *params, rows, &OrvoautDecorator::GetHostInfo);
    writeAnswer(out);
}

void CommandGetInstallingHostInfo::execute(BVClient& client, std::ostream& out) {
    rowsAsArray = false;
    readHostRows(client, *params, rows, &OrvoautDecorator::GetInstallingHostInfo);
    writeAnswer(out);
}

void CommandGetHostAppInfo::execute(BVClient& client, std::ostream& out) {
    // rowsAsArray keeps its inherited value here, because a host can have several products.
    readHostRows(client, *params, rows, &OrvoautDecorator::GetHostAppInfo);
    writeAnswer(out);
}

void CommandRemoveHost::execute(BVClient& client, std::ostream& out) {
    const std::string hostName = params->getParam("TQHST_WKS_HOSTNAME");
    QLOG_DEBUG << "CommandRemoveHost<" << hostName << ">";
    client.decorator.RemoveHost(hostName);
    // Reached only when the deletion did not throw, so a log with the host name but without this
    // line points to a failed call.
    QLOG_DEBUG << "CommandRemoveHost ok";
    writeAnswer(out);
    QLOG_DEBUG << "response created";
}
