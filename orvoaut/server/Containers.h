#pragma once
// Direct constructors of the stand-in's container objects, for the server objects that return them.
// Callers outside the stand-in create containers by ProgID instead.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "orvoaut/api/IOrvoCollection.h"
#include "orvoaut/api/IOrvoParams.h"
#include "orvoaut/api/IOrvoResultSet.h"
#include "orvoaut/api/IOrvoSettingsStorage.h"

namespace orvoaut {
IOrvoParamsPtr newParams();

// How containers made alike see a vector of values (a record): the item names, in order, and where
// each item's value lies in the vector. Made once for many containers, which share it.
class ParamsLayout;
// A layout of `names` (distinct), the value of names[k] at positions[k] (as many as names).
std::shared_ptr<const ParamsLayout> newParamsLayout(const std::vector<std::wstring>& names,
                                                    std::vector<std::size_t> positions);
// A container of the values the layout places in `values`, under its names. The values are shared,
// not copied: the container reads them there until its first change copies them, so `values` must
// stay unchanged while it is held. Objects among them (VT_DISPATCH) are handed out as they are, as
// the container's own: share `values` with other containers only when it holds none.
IOrvoParamsPtr newParams(std::shared_ptr<const ParamsLayout> layout,
                         std::shared_ptr<const std::vector<_variant_t>> values);
IOrvoCollectionPtr newCollection();
// A result set of `count` records; the record at an index is what `recordAt` makes of it, called each
// time the record is read (the index is always below count; calls may come from any thread).
IOrvoResultSetPtr newResultSet(std::size_t count, std::function<IOrvoParamsPtr(std::size_t)> recordAt);
// A result set over the given records (shared, not copied).
IOrvoResultSetPtr newResultSet(std::vector<IOrvoParamsPtr> records);
// An empty settings storage.
IOrvoSettingsStoragePtr newSettingsStorage();
}  // namespace orvoaut
