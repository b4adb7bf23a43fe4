#include "gateway/RowFill.h"

void fillRow(iBVData& row, IOrvoParamsPtr& record) {
    const _variant_t unlocked(false);
    for (const std::wstring& name : row.getParamNames())
        row.setParamValue(name, record->GetItem(_variant_t(name)), unlocked);
}

void putFieldNames(IOrvoCollectionPtr& fields, const iBVData& row, const wchar_t* extra) {
    std::vector<std::wstring> names = row.getParamNames();
    if (extra) names.emplace_back(extra);
    fields->SetSize(static_cast<LONG>(names.size()));
    for (size_t i = 0; i < names.size(); ++i) fields->SetAt(static_cast<LONG>(i), _variant_t(names[i]));
}
