#pragma once
// Filling a result row from a server record: every field of the row set from the record's item of the
// same name, with the locked flag false. Raises the component's or the conversion's _com_error.

#include <vector>

#include "orvoaut/IOrvoCollection.h"
#include "orvoaut/IOrvoParams.h"
#include "records/iBVData.h"

void fillRow(iBVData& row, IOrvoParamsPtr& record);
// The row's field names, in the row's order, then `extra` when given, as a new "orvoaut.OrvoCollection"
// (created by the caller's guarded step and handed in).
void putFieldNames(IOrvoCollectionPtr& fields, const iBVData& row, const wchar_t* extra = nullptr);
