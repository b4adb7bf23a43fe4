#pragma once
// The inputs of a task-history query (IOrvoTasks::GetTaskHistory) that every history reader of the gateway
// builds alike: the fields to return, a sort list of one field and an empty filter for the caller to fill.

#include <boost/assert/source_location.hpp>

#include <string>
#include <vector>

#include "orvoaut/api/IOrvoCollection.h"
#include "orvoaut/api/IOrvoParams.h"
#include "orvoaut/api/IOrvoResultSet.h"
#include "orvoaut/api/IOrvoTasks.h"

namespace gateway {

struct TaskHistoryQuery {
    IOrvoCollectionPtr fields;
    IOrvoCollectionPtr sortFields;
    IOrvoParamsPtr filter;
};

// Creates and fills, in this order, the fields collection ("oFields2Return"), the sort item ("oSortItem":
// "Name" = `sortField`, "Asc" = `ascending`), the sort collection holding it ("oSortFields") and the filter
// ("oFilter"), each a guarded creation step logged at `where` (the caller's statement). Raises the step's error
// or the component's _com_error.
TaskHistoryQuery newTaskHistoryQuery(const std::vector<std::wstring>& fields, const std::wstring& sortField,
                                     bool ascending, const boost::source_location& where);

// The history of the task `taskId` on the host `hostName` (empty: every host) that `query` asks for.
IOrvoResultSetPtr queryTaskHistory(IOrvoTasksPtr& tasks, const std::string& taskId, const TaskHistoryQuery& query,
                                   const std::string& hostName = std::string());

}  // namespace gateway

// Builds a history query whose creation steps are logged at the statement that uses it.
#define GW_TASK_HISTORY_QUERY(fields, sortField, ascending) \
    ::gateway::newTaskHistoryQuery(fields, sortField, ascending, BOOST_CURRENT_LOCATION)
