#include "console/CommandHostInfo.h"

#include "console/BVClient.h"
#include "pipeline/CGI.h"
#include "trace/Log.h"

void CommandGetHostInfo::execute(BVClient& client, std::ostream& out) {
    rowsAsArray = false;
    const std::string groupKey = params->getParamOr("TBV_QLW_GROUP_ID", "0");
    const std::string hostName = params->getParam("TQHST_WKS_HOSTNAME");
    client.decorator.GetHostInfo(&rows, hostName, groupKey);
    writeAnswer(out);
}

void CommandGetInstallingHostInfo::execute(BVClient& client, std::ostream& out) {
    rowsAsArray = false;
    const std::string groupKey = params->getParamOr("TBV_QLW_GROUP_ID", "0");
    const std::string hostName = params->getParam("TQHST_WKS_HOSTNAME");
    client.decorator.GetInstallingHostInfo(&rows, hostName, groupKey);
    writeAnswer(out);
}

void CommandGetHostAppInfo::execute(BVClient& client, std::ostream& out) {
    const std::string groupKey = params->getParamOr("TBV_QLW_GROUP_ID", "0");
    const std::string hostName = params->getParam("TQHST_WKS_HOSTNAME");
    client.decorator.GetHostAppInfo(&rows, hostName, groupKey);
    writeAnswer(out);
}

void CommandRemoveHost::execute(BVClient& client, std::ostream& out) {
    const std::string hostName = params->getParam("TQHST_WKS_HOSTNAME");
    QLOG_DEBUG << "CommandRemoveHost<" << hostName << ">";
    client.decorator.RemoveHost(hostName);
    QLOG_DEBUG << "CommandRemoveHost ok";
    writeAnswer(out);
    QLOG_DEBUG << "response created";
}
