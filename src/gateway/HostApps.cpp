/*
 * Looks up one product and version in nested containers, code first and version second, and copies
 * the state found there into a new row. paramsOf turns each value met on the way into a container,
 * and an empty one ends the search without a row.
 */
#include "gateway/HostApps.h"

#include "gateway/AgentProduct.h"
#include "records/AttributeLists.h"

const std::vector<std::pair<std::wstring, std::wstring>>& hostProductList() {
    static const std::vector<std::pair<std::wstring, std::wstring>> list = {
        {kAgentProductCode, L"1.0.0.0"}, {L"PRXDSK6", L"6.0.4.0"}, {L"PRXSRV6", L"6.0.4.0"},  {L"TEP", L"8.1.0.0"},
        {L"TEP", L"10.1.0.0"},           {L"TEP", L"10.2.1.0"},    {L"TEP", L"10.2.2.0"},     {L"TEP", L"10.2.4.0"},
        {L"PRXSTO6", L"6.0.4.0"},        {L"PRXSRVE", L"8.0.0.0"}, {L"TQIOSMDM", L"1.0.0.0"}, {L"TQMOBILE", L"9.1.0.0"},
    };
    return list;
}

IOrvoParamsPtr paramsOf(const _variant_t& value) {
    if (value.vt == VT_DISPATCH || value.vt == VT_UNKNOWN) return IOrvoParamsPtr(value);
    // ChangeType converts in place, so it works on a copy and leaves the caller's value as it was.
    _variant_t object(value);
    object.ChangeType(VT_DISPATCH);
    return IOrvoParamsPtr(object);
}

void addHostAppRow(IOrvoParamsPtr app, std::vector<iBVData>* rows, std::wstring code, std::wstring version) {
    try {
        IOrvoParamsPtr product = paramsOf(app->GetItem(_variant_t(code)));
        if (!product) return;
        IOrvoParamsPtr state = paramsOf(product->GetItem(_variant_t(version)));
        if (!state) return;
        iBVData row = getHostAppFields();
        const _variant_t unlocked(false);
        row.setParamValue(L"TQHST_WKS_PRODUCT_NAME", _variant_t(code), unlocked);
        row.setParamValue(L"TQHST_APP_STATE", state->GetItem(L"TQHST_APP_STATE"), unlocked);
        row.setParamValue(L"TQHST_APP_STATE_TIME", state->GetItem(L"TQHST_APP_STATE_TIME"), unlocked);
        row.setParamValue(L"TQHST_WKS_PRODUCT_VERSION", _variant_t(version), unlocked);
        // Appended last: a failure while the fields are being filled leaves the caller's rows
        // untouched.
        rows->push_back(std::move(row));
    } catch (...) {
        // A product the host does not report in full gives no row.
    }
}
