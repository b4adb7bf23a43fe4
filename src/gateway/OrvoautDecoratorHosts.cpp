/*
 * Searches for hosts with one of four kinds of filter and returns the matches as list rows,
 * together with the total and the range that was copied. GetHosts_ takes the filter text from
 * hostFilter, runs the search on the server the key selects, and fills rows only for the chosen
 * window. RemoveHost stands apart and deletes through the shared gHosts object.
 */
#include <ctime>

#include "frame/TextConversion.h"
#include "gateway/AvBasesState.h"
#include "gateway/ComStep.h"
#include "gateway/OrvoautDecorator.h"
#include "gateway/Paging.h"
#include "gateway/RowFill.h"
#include "gateway/SearchArguments.h"
#include "records/AttributeLists.h"

namespace {

// Values of the listKind argument. Any other number is accepted too and searches without a filter.
constexpr int kHostsByStatus = 0;
constexpr int kHostsByBasesAge = 1;
constexpr int kHostsByProtection = 2;
constexpr int kHostsWithViruses = 3;

// Only the by-status kind looks at groupId and filterCritical; the others search across groups,
// and the virus list ignores filter as well.
_bstr_t hostFilter(int listKind, const std::string& groupId, const std::string& filter,
                   const std::string& filterCritical) {
    switch (listKind) {
        case kHostsByStatus:
            return OrvoautDecorator::MakeHostStatusFilter(groupId, filter, filterCritical);
        case kHostsByBasesAge:
            return OrvoautDecorator::MakeAVBasesFilter(filter);
        case kHostsByProtection:
            return OrvoautDecorator::MakeRTPStateFilter(filter);
        case kHostsWithViruses:
            return _bstr_t(L"(& (TQHST_WKS_FROM_UNASSIGNED = 0)(TQHST_WKS_VIRUS_COUNT > 0) )");
        default:
            return _bstr_t();  // a null filter: every host
    }
}

}  // namespace

// count is the number of matches, while start and finish bound the copied rows, with finish
// excluded. page is both input and output, but changes only for group "-2".
void OrvoautDecorator::GetHosts_(std::vector<iBVData>* rows, int& page, int pageSize, int& count, int& start,
                                 int& finish, std::string groupId, std::string key, std::string filter,
                                 std::string filterCritical, std::string sortBy, bool descending, int listKind) {
    rows->clear();
    const iBVData rowTemplate = getHostListFields();
    const gateway::SearchArguments search =
        gateway::searchArguments(rowTemplate, nullptr, _bstr_t(sortBy.c_str()).wstr(), !descending);
    const RowFiller filler(rowTemplate);

    IOrvoHostsPtr oHosts;
    GW_CREATE_INSTANCE(oHosts, "orvoaut.OrvoHosts");
    oHosts->PutAdmServer(ProxyForKey(key));

    const _bstr_t text = hostFilter(listKind, groupId, filter, filterCritical);
    IOrvoResultSetPtr found = oHosts->FindHosts(text, search.oFileds2Return, search.oSortFields);
    count = found->GetCount();
    QLOG_INFO << " oHosts->FindHosts count=" << count << " pageNum =" << page;

    // Only this group is cut into pages. For any other, 35 matches give start 0 and finish 35,
    // whatever pageSize says.
    if (groupId == "-2") {
        const PageWindow window = hostPageWindow(page, pageSize, count);
        page = window.page;
        start = window.start;
        finish = window.finish;
    } else {
        start = 0;
        finish = count;
    }

    // Taken once before the loop, so all rows are judged against the same moment.
    const int32_t now = static_cast<int32_t>(std::time(nullptr));
    // Without the test, a window such as start 20, finish 10 would turn -10 into a huge size_t and
    // make reserve throw.
    if (finish > start) rows->reserve(static_cast<size_t>(finish - start));
    for (int i = start; i < finish; ++i) {
        IOrvoParamsPtr record(found->GetItem(i));
        iBVData row = filler.filled(record);
        if (listKind == kHostsByBasesAge)
            row.addStringParam(L"AV_BASES_STATE", avBasesState(row.getLowerValue(L"TQHST_INACT_BASES_PRESENT"),
                                                               row.getValue(L"TQHST_WKS_RTP_AV_BASES_TIME"), now));
        // Starting value for each row; GetDeployResult writes the same field when it applies task
        // events.
        row.addLongParam(L"STATUS_INSTALL", 0);
        QLOG_INFO << "Add host hosts.count=" << static_cast<int>(rows->size())
                  << " add host:" << row.getLowerValue(L"TQHST_WKS_DN");
        rows->push_back(std::move(row));
    }
    QLOG_INFO << "Find host finish hosts.count=" << static_cast<int>(rows->size());
}

void OrvoautDecorator::RemoveHost(std::string hostName) {
    const _bstr_t name(hostName.c_str());
    gHosts->DeleteHost(name);
}
