#pragma once
// Direct constructors of the stand-in's container objects, for the server objects that return them.
// Callers outside the stand-in create containers by ProgID instead.

#include <vector>

#include "orvoaut/IOrvoCollection.h"
#include "orvoaut/IOrvoParams.h"
#include "orvoaut/IOrvoResultSet.h"
#include "orvoaut/IOrvoSettingsStorage.h"

namespace orvoaut {
IOrvoParamsPtr newParams();
IOrvoCollectionPtr newCollection();
// A result set over the given records (shared, not copied).
IOrvoResultSetPtr newResultSet(std::vector<IOrvoParamsPtr> records);
// An empty settings storage.
IOrvoSettingsStoragePtr newSettingsStorage();
}  // namespace orvoaut
