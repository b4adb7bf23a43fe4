/*
 * Assembles the arguments of a GetTaskHistory call from automation objects and makes the call.
 * newTaskHistoryQuery creates the objects and fills the two collections; the caller may add to the
 * filter before handing the query to queryTaskHistory, which widens the task id and host name.
 */
#include "gateway/TaskHistoryQuery.h"

#include "frame/TextConversion.h"
#include "gateway/ComStep.h"
#include "gateway/RowFill.h"

namespace gateway {

TaskHistoryQuery newTaskHistoryQuery(const std::vector<std::wstring>& fields, const std::wstring& sortField,
                                     bool ascending, const boost::source_location& where) {
    TaskHistoryQuery query;
    // A reference, so the object is created straight in the query's own pointer.
    IOrvoCollectionPtr& oFields2Return = query.fields;
    createInstance(oFields2Return, L"orvoaut.OrvoCollection",
                   "oFields2Return.CreateInstance(\"orvoaut.OrvoCollection\")", where);
    putNames(oFields2Return, fields);
    IOrvoParamsPtr oSortItem;
    createInstance(oSortItem, L"orvoaut.OrvoParams", "oSortItem.CreateInstance(\"orvoaut.OrvoParams\")", where);
    oSortItem->PutItem(L"Name", _variant_t(sortField.c_str()));
    oSortItem->PutItem(L"Asc", _variant_t(ascending));
    IOrvoCollectionPtr& oSortFields = query.sortFields;
    createInstance(oSortFields, L"orvoaut.OrvoCollection", "oSortFields.CreateInstance(\"orvoaut.OrvoCollection\")",
                   where);
    // The collection is sized first because SetAt writes its slot 0; the slot takes the sort item
    // as an IDispatch variant.
    oSortFields->SetSize(1);
    oSortFields->SetAt(0, _variant_t(static_cast<IDispatch*>(oSortItem)));
    createInstance(query.filter, L"orvoaut.OrvoParams", "oFilter.CreateInstance(\"orvoaut.OrvoParams\")", where);
    return query;
}

IOrvoResultSetPtr queryTaskHistory(IOrvoTasksPtr& tasks, const std::string& taskId, const TaskHistoryQuery& query,
                                   const std::string& hostName) {
    return tasks->GetTaskHistory(toWide(taskId), query.fields, query.sortFields, toWide(hostName), query.filter);
}

}  // namespace gateway
