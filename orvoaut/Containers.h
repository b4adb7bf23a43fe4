#pragma once
// Direct constructors of the stand-in's container objects, for the server objects that return them.
// Callers outside the stand-in create containers by ProgID instead.

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "orvoaut/IOrvoCollection.h"
#include "orvoaut/IOrvoParams.h"
#include "orvoaut/IOrvoResultSet.h"
#include "orvoaut/IOrvoSettingsStorage.h"

namespace orvoaut {
IOrvoParamsPtr newParams();
// A container of `values` under `names` (distinct BSTR texts, as many as values), in that order. The
// names are shared, not copied: containers made alike cost their values only.
IOrvoParamsPtr newParams(std::shared_ptr<std::vector<_variant_t>> names, std::vector<_variant_t> values);
IOrvoCollectionPtr newCollection();
// A result set of `count` records; the record at an index is what `recordAt` makes of it, called each
// time the record is read (the index is always below count; calls may come from any thread).
IOrvoResultSetPtr newResultSet(std::size_t count, std::function<IOrvoParamsPtr(std::size_t)> recordAt);
// A result set over the given records (shared, not copied).
IOrvoResultSetPtr newResultSet(std::vector<IOrvoParamsPtr> records);
// An empty settings storage.
IOrvoSettingsStoragePtr newSettingsStorage();
}  // namespace orvoaut
