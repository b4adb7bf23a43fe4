/*
 * Copies server record items into row fields and lists field names for server requests. fillRow
 * builds each item name anew, while RowFiller prepares the names once and then walks them in step
 * with the row's fields.
 */
#include "gateway/RowFill.h"

#include <utility>

void fillRow(iBVData& row, IOrvoParamsPtr& record) {
    const _variant_t unlocked(false);
    row.forEachParam(
        [&](const std::wstring& name, BVParam& field) { field.SetValue(record->GetItem(_variant_t(name)), unlocked); });
}

RowFiller::RowFiller(iBVData rowTemplate) : template_(std::move(rowTemplate)) {
    names_.reserve(template_.fields().size());
    // Read from template_, since the parameter has been moved from. The order must match
    // forEachParam's, because values are paired with fields by position.
    for (const auto& field : template_.fields()) names_.emplace_back(field.first);
}

iBVData RowFiller::filled(IOrvoParamsPtr& record) const {
    // The listings add a field or two of their own to each row.
    constexpr size_t kAddedFields = 2;
    const _variant_t unlocked(false);
    iBVData row;
    row.reserve(template_.fields().size() + kAddedFields);
    row = template_;  // copied into the room reserved
    auto name = names_.begin();
    row.forEachParam([&](const std::wstring&, BVParam& field) { field.SetValue(record->GetItem(*name++), unlocked); });
    return row;
}

// The row must have exactly the template's fields in its order: an additional field would advance
// both iterators past their ends.
void RowFiller::refill(iBVData& row, IOrvoParamsPtr& record) const {
    const _variant_t unlocked(false);
    auto name = names_.begin();
    auto original = template_.fields().begin();
    row.forEachParam([&](const std::wstring&, BVParam& field) {
        // A type that keeps its text would keep the last row's: each field starts as the template's.
        const BVParam& blank = (*original).second;
        field.type = blank.type;
        field.text = blank.text;
        ++original;
        field.SetValue(record->GetItem(*name++), unlocked);
    });
}

void putFieldNames(IOrvoCollectionPtr& fields, const iBVData& row, const wchar_t* extra) {
    std::vector<std::wstring> names = row.getParamNames();
    if (extra) names.emplace_back(extra);
    putNames(fields, names);
}

void putNames(IOrvoCollectionPtr& fields, const std::vector<std::wstring>& names) {
    // Sized before the loop, which then sets the names at indexes 0 to size - 1.
    fields->SetSize(static_cast<LONG>(names.size()));
    for (size_t i = 0; i < names.size(); ++i) fields->SetAt(static_cast<LONG>(i), _variant_t(names[i]));
}
