#pragma once
// Filling result rows from server records: every field of a row set from the record's item of the
// same name, with the locked flag false. Raises the component's or the conversion's _com_error.

#include <vector>

#include "orvoaut/api/IOrvoCollection.h"
#include "orvoaut/api/IOrvoParams.h"
#include "platform/com/VariantT.h"
#include "records/iBVData.h"

void fillRow(iBVData& row, IOrvoParamsPtr& record);

// The rows of one listing: the template's field names are turned into server item names once, so
// that a row costs its copy of the template and its values only. Not thread-safe (the names are
// COM values handed to the server).
class RowFiller {
public:
    explicit RowFiller(iBVData rowTemplate);

    // A copy of the template filled from `record` as fillRow does.
    iBVData filled(IOrvoParamsPtr& record) const;
    // Fills `row`, a copy of the template (filled before or not), as filled() fills a new copy.
    void refill(iBVData& row, IOrvoParamsPtr& record) const;
    const iBVData& rowTemplate() const { return template_; }

private:
    iBVData template_;
    std::vector<_variant_t> names_;  // the template's field names, in its order
};

// The row's field names, in the row's order, then `extra` when given, as a new "orvoaut.OrvoCollection"
// (created by the caller's guarded step and handed in).
void putFieldNames(IOrvoCollectionPtr& fields, const iBVData& row, const wchar_t* extra = nullptr);
// The names, in order, into `fields` (a new collection, as putFieldNames takes it).
void putNames(IOrvoCollectionPtr& fields, const std::vector<std::wstring>& names);
