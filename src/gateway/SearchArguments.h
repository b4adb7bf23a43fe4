#pragma once
// The fields-to-return and sort-order arguments of a server search, each container made in a guarded
// creation step: "oFileds2Return", "oSortItem" (holding "Name" and "Asc") and "oSortFields" (the sort
// item alone), in this order. The members release in the reverse order.

#include <string>

#include "orvoaut/api/IOrvoCollection.h"
#include "orvoaut/api/IOrvoParams.h"
#include "records/iBVData.h"

namespace gateway {

struct SearchArguments {
    IOrvoCollectionPtr oFileds2Return;
    IOrvoParamsPtr oSortItem;
    IOrvoCollectionPtr oSortFields;
};

// The row's field names (then `extra` when given) to return, sorted by `sortField`. A failed creation is
// the frame's cgictl::Error::InternalServerError; a failing container call its _com_error.
SearchArguments searchArguments(const iBVData& row, const wchar_t* extra, const std::wstring& sortField,
                                bool ascending);

// The arguments of an unsorted search with no options: the row's field names to return, an empty sort
// order and empty options, made in this order ("oFileds2Return", "oFileds2Order", "oOptions").
struct UnsortedSearchArguments {
    IOrvoCollectionPtr oFileds2Return;
    IOrvoCollectionPtr oFileds2Order;
    IOrvoParamsPtr oOptions;
};
UnsortedSearchArguments unsortedSearchArguments(const iBVData& row);

}  // namespace gateway
