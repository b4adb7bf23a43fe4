#pragma once
// The applications of a host: the fixed product list the host details look up, and the rows made from
// a host's application information (TQHST_APP_INFO: product code -> version -> state container).

#include <string>
#include <utility>
#include <vector>

#include "orvoaut/api/IOrvoParams.h"
#include "records/iBVData.h"

// (product code, version) pairs, in the order of the rows.
const std::vector<std::pair<std::wstring, std::wstring>>& hostProductList();

// The value taken as a parameter container: an object asked for IOrvoParams (empty when it lacks it),
// any other value converted to an object first. Raises the conversion's _com_error.
IOrvoParamsPtr paramsOf(const _variant_t& value);

// Appends the application row of (code, version) when the host's information holds it; adds nothing,
// and raises nothing, otherwise.
void addHostAppRow(IOrvoParamsPtr app, std::vector<iBVData>* rows, std::wstring code, std::wstring version);
