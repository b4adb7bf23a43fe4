/*
 * Builds the container arguments for sorted and unsorted searches. The local references name
 * members of the result struct, so each created container is stored there directly and released
 * with it if a later step throws.
 */
#include "gateway/SearchArguments.h"

#include "gateway/ComStep.h"
#include "gateway/ItemSetters.h"
#include "gateway/RowFill.h"

namespace gateway {

SearchArguments searchArguments(const iBVData& row, const wchar_t* extra, const std::wstring& sortField,
                                bool ascending) {
    SearchArguments out;
    IOrvoCollectionPtr& oFileds2Return = out.oFileds2Return;
    GW_CREATE_INSTANCE(oFileds2Return, "orvoaut.OrvoCollection");
    IOrvoParamsPtr& oSortItem = out.oSortItem;
    GW_CREATE_INSTANCE(oSortItem, "orvoaut.OrvoParams");
    IOrvoCollectionPtr& oSortFields = out.oSortFields;
    GW_CREATE_INSTANCE(oSortFields, "orvoaut.OrvoCollection");
    // The inner call puts Name and returns the container for the outer one to put Asc, so both are
    // set before the item is wrapped for oSortFields.
    PutBoolItem(PutStringItem(oSortItem, "Name", sortField), "Asc", ascending);
    oSortFields->SetSize(1);
    oSortFields->SetAt(0, _variant_t(oSortItem));
    putFieldNames(oFileds2Return, row, extra);
    return out;
}

UnsortedSearchArguments unsortedSearchArguments(const iBVData& row) {
    UnsortedSearchArguments out;
    IOrvoCollectionPtr& oFileds2Return = out.oFileds2Return;
    GW_CREATE_INSTANCE(oFileds2Return, "orvoaut.OrvoCollection");
    IOrvoCollectionPtr& oFileds2Order = out.oFileds2Order;
    GW_CREATE_INSTANCE(oFileds2Order, "orvoaut.OrvoCollection");
    IOrvoParamsPtr& oOptions = out.oOptions;
    GW_CREATE_INSTANCE(oOptions, "orvoaut.OrvoParams");
    putFieldNames(oFileds2Return, row);
    return out;
}

}  // namespace gateway
