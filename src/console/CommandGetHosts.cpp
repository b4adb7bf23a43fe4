/*
 * Runs the console's host, group and licence queries: each command reads its parameters, lets the
 * gateway fill `rows` and sends them with writeRowsAnswer. The four host lists share listHosts and
 * differ only in the HostListQuery they pass. Paging values and totals go into advancedParams, so
 * that has to be filled before the answer is written.
 */
#include "console/CommandGetHosts.h"

#include "console/BVClient.h"
#include "console/ListWindow.h"
#include "pipeline/CGI.h"

#include <boost/lexical_cast.hpp>

#include <cstdint>
#include <string>

namespace {

// The host list kinds the gateway knows.
constexpr int kHostsOfGroup = 0;
constexpr int kHostsByAVBases = 1;
constexpr int kHostsByRTPState = 2;
constexpr int kHostsWithViruses = 3;

// What differs between the four host lists.
struct HostListQuery {
    std::string filterParam;  // empty: the fixed filter value "-1"
    std::string filterDefault;
    int kind;
};

void listHosts(BVClient& client, cgictl::CGI& request, const HostListQuery& query, std::vector<iBVData>& rows,
               BVAdvancedParams& single) {
    ListWindow paging = readListWindow(request);
    // The managed-host lists all start at the main server's root group.
    std::string groupId;
    // Kinds other than kHostsOfGroup ask the gateway for the root id; the group list takes its id
    // from the request below, so one of the two assignments runs, not both.
    if (query.kind != kHostsOfGroup) groupId = std::to_string(client.decorator.GetRootGroupId());

    // Text such as "true" or "2" throws bad_lexical_cast here, so the host query is not made with
    // an unclear sort direction.
    const bool descending = boost::lexical_cast<bool>(request.getParam("sortOrder"));
    const std::string sortBy = request.getParam("sortBy");
    const std::string criticalFilter = request.getParamOr("criticalFilter", "");
    // An empty filterParam marks a list without a filter of its own: the virus list sends "-1"
    // whatever the request holds, while the bases list sends "AVBASES_ALL" when its parameter is
    // absent.
    const std::string filter =
        query.filterParam.empty() ? "-1" : request.getParamOr(query.filterParam, query.filterDefault);
    const std::string groupKey = request.getParamOr("TBV_QLW_GROUP_ID", "0");
    if (query.kind == kHostsOfGroup) groupId = request.getParam("id");

    int count = 0;
    client.decorator.GetHosts_(&rows, paging.page, paging.pageSize, count, paging.start, paging.finish, groupId,
                               groupKey, filter, criticalFilter, sortBy, descending, query.kind);

    // This has to follow the query: count is 0 until GetHosts_ fills it, and the start reported is
    // the value paging holds after the call.
    addWindowFields(single, paging.start, paging.pageNumQuery, count);
}

}  // namespace

void CommandGetHosts::execute(BVClient& client, std::ostream& out) {
    listHosts(client, *params, {"TQHST_WKS_STATUS_ID", "-1", kHostsOfGroup}, rows, advancedParams);
    writeRowsAnswer(out);
}

void CommandGetAVBasesHosts::execute(BVClient& client, std::ostream& out) {
    listHosts(client, *params, {"TQHST_WKS_AV_BASES", "AVBASES_ALL", kHostsByAVBases}, rows, advancedParams);
    writeRowsAnswer(out);
}

void CommandGetRTPStateHosts::execute(BVClient& client, std::ostream& out) {
    listHosts(client, *params, {"TQHST_WKS_RTP_STATE", "-1", kHostsByRTPState}, rows, advancedParams);
    writeRowsAnswer(out);
}

void CommandGetVirusHosts::execute(BVClient& client, std::ostream& out) {
    listHosts(client, *params, {"", "", kHostsWithViruses}, rows, advancedParams);
    writeRowsAnswer(out);
}

void CommandGetGroups::execute(BVClient& client, std::ostream& out) {
    const int32_t id = params->getIntParamOr("id", -1);
    const std::string groupKey = params->getParamOr("TBV_QLW_GROUP_ID", "0");
    client.decorator.GetGroups(&rows, id, groupKey);
    writeRowsAnswer(out);
}

void CommandGetLicenses::execute(BVClient& client, std::ostream& out) {
    int page = params->getIntParamOr("page", 1);
    const int pageSize = params->getIntParamOr("pageSize", 20);
    int count = 0;
    int start = 0;
    int finish = 0;
    // The row range is not passed on: the answer gives only the total, from which the caller works
    // out its pages, so a count of 45 at 20 a page makes three.
    client.decorator.GetLicenses(&rows, page, pageSize, count, start, finish);
    advancedParams.addLongParam(L"count", count);
    writeRowsAnswer(out);
}
