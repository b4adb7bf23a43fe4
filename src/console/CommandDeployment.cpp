/*
 * Creates and removes remote deployment tasks and reports hosts by installation state. An execute
 * reads the request, calls the server through the client's decorator and ends in writeAnswer. The
 * answer is built from what was stored in the command's members before that, so rows,
 * advancedParams and deploymentHostNames must be complete by then. The host listing class serves
 * three actions and looks at the action name again to choose its branch.
 */
#include "console/CommandDeployment.h"

#include "console/BVClient.h"
#include "frame/Error.h"
#include "frame/TextConversion.h"
#include "pipeline/CGI.h"

#include <boost/lexical_cast.hpp>

#include <algorithm>

namespace {

// The values of a list parameter, empty when the request has none.
std::vector<std::string> optionalValues(const cgictl::CGI& request, const std::string& name) {
    const auto found = request.paramMap.find(name);
    return found == request.paramMap.end() ? std::vector<std::string>() : found->second;
}

// One page of a host listing. In getInstallingHosts, page counts from 1, start from 0, and finish
// lies one past the last row: page 2 of size 5 over 12 rows has start 5 and finish 10.
struct Window {
    int page;
    int pageSize;
    int start;
    int finish;
    int count;
};

// GetDeployResult works on the rows GetHosts_ has filled, so it has to come second. A sort by
// STATUS_INSTALL is not handed to GetHosts_, which gets another column instead; execute then sorts
// the rows by status itself.
void listNotInstallingHosts(BVClient& client, const cgictl::CGI& request, std::vector<iBVData>& rows, Window& window) {
    const std::string sortBy = request.getParam("sortBy");
    const bool sortByStatus = sortBy == "STATUS_INSTALL";
    // The cast takes "0" or "1"; a word such as "true" raises boost::bad_lexical_cast.
    const bool sortOrder = boost::lexical_cast<bool>(request.getParam("sortOrder"));
    client.decorator.GetHosts_(&rows, window.page, window.pageSize, window.count, window.start, window.finish, "-2",
                               "0", request.getParamOr("TBV_QLW_GROUP_ID", "0"),
                               request.getParamOr("criticalFilter", ""), sortByStatus ? "TQHST_WKS_DN" : sortBy,
                               sortOrder, 0);
    client.decorator.GetDeployResult(&rows, false);
}

}  // namespace

void CommandDeploymentHosts::execute(BVClient& client, std::ostream& out) {
    const std::vector<std::string> hosts = params->params("DEPLOYMENT_HOSTS");
    const std::vector<std::string> users = optionalValues(*params, "DEPLOYMENT_USERS");
    const std::vector<std::string> passwords = optionalValues(*params, "DEPLOYMENT_PASSWORDS");
    // Two users with one password stop here. Equal counts, two empty lists or surplus passwords go
    // on.
    if (passwords.size() < users.size()) {
        BOOST_THROW_EXCEPTION(cgictl::Error::InvalidRequestError() << cgictl::Error::errinfo_message(
                                  "CGI param DEPLOYMENT_PASSWORDS has fewer values than DEPLOYMENT_USERS"));
    }
    client.decorator.CreateDeploymentTaskForHosts(&hosts, params->getParam("PACKAGE_PRODUCT_ID"), &users, &passwords);
    // Names are kept only once the task call has returned, so AddResponseData lists hosts whose
    // task was accepted.
    deploymentHostNames.insert(deploymentHostNames.end(), hosts.begin(), hosts.end());
    writeAnswer(out);
}

void CommandDeploymentHosts::AddResponseData(bvjson::Object& answer, bool /*policyMode*/) {
    bvjson::Value names(rapidjson::kArrayType);
    // The strings and the array take their memory from the answer's own allocator, as rapidjson
    // needs for values that become part of it.
    for (const std::string& name : deploymentHostNames)
        names.PushBack(answer.makeString(toWide(name)), answer.allocator());
    answer.append(L"data", names);
}

void CommandAutoDeleteInstallTask::execute(BVClient& client, std::ostream& out) {
    client.decorator.DeleteTaskIfDeploySuccess();
    writeAnswer(out);
}

void CommandDeleteTask::execute(BVClient& client, std::ostream& out) {
    const std::string groupKey = params->getParamOr("TBV_QLW_GROUP_ID", "0");
    client.decorator.DeleteTask(toWide(params->getParam("TASK_NAME")), groupKey);
    writeAnswer(out);
}

void CommandInstallHosts::execute(BVClient& client, std::ostream& out) {
    // These defaults serve getNotInstallingHosts. The getInstallingHosts branch reads the page
    // size again with its own default and computes start, finish and count itself.
    Window window{params->getIntParamOr("page", 1), params->getIntParamOr("pageSize", 20),
                  params->getIntParamOr("start", 0), params->getIntParamOr("finish", 0), 0};
    clearData();
    const std::string action = params->getParam("action");
    if (action == "getNotInstallingHosts") {
        listNotInstallingHosts(client, *params, rows, window);
        if (params->getParam("sortBy") == "STATUS_INSTALL") {
            sortRows("STATUS_INSTALL", boost::lexical_cast<bool>(params->getParam("sortOrder")));
        }
    } else if (action == "getInstallingHosts") {
        client.decorator.GetInstallingHosts(&rows, "0");
        window.page = params->getIntParamOr("page", 1);
        window.pageSize = params->getIntParamOr("pageSize", 5);
        window.count = static_cast<int>(rows.size());
        // A page past the end falls back to the first: with 12 rows of size 5, page 3 starts at 10
        // and stays, page 4 would start at 15 and becomes 1. The product is taken in 64 bits so
        // that a large page number cannot overflow int.
        if (static_cast<long long>(window.page - 1) * window.pageSize > window.count) window.page = 1;
        window.start = (window.page - 1) * window.pageSize;
        window.finish = std::min(window.start + window.pageSize, window.count);
        // Sorts the full list; the window only describes a page, and no row is dropped here.
        sortRows(params->getParam("sortBy"), boost::lexical_cast<bool>(params->getParam("sortOrder")));
    } else if (action == "getCountInstallingHosts") {
        // The hosts are read before the task may be deleted, so the counts still cover a
        // deployment that has just succeeded.
        client.decorator.GetInstallingHosts(&rows, "0");
        client.decorator.DeleteTaskIfDeploySuccess();
        for (const wchar_t* name : {L"1", L"2", L"4", L"8", L"32", L"64"}) advancedParams.addLongParam(name, 0);
        int installed = 0;
        for (iBVData& row : rows) {
            if (row.getLowerValue(L"STATUS_INSTALL") == L"3") ++installed;
        }
        advancedParams.addLongParam(L"16", installed);
        // Every host whose state is not "3" counts here: of 10 hosts with 4 installed, "16" gets 4
        // and "2" gets 6.
        advancedParams.addLongParam(L"2", static_cast<int>(rows.size()) - installed);
        rows.clear();
        rowsAsArray = false;
    }
    if (action != "getCountInstallingHosts") {
        // The answer shifts both bases: request page 2 of size 5 over 12 rows is reported as page
        // 1, start 6, end 10. An empty list in getInstallingHosts gives start 1 and end 0.
        advancedParams.addLongParam(L"page", window.page - 1);
        advancedParams.addLongParam(L"pageSize", window.pageSize);
        advancedParams.addLongParam(L"count", window.count);
        advancedParams.addLongParam(L"start", window.start + 1);
        advancedParams.addLongParam(L"end", window.finish);
    }
    writeAnswer(out);
}
