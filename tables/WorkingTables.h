// WorkingTables.h - the one bin that the sampler reads during a call.
//
// The working tables refer to the chosen bin inside the store rather than
// holding a copy of it: reading them gives exactly the values a copy would
// hold, a change of bin costs nothing, and they are small enough to belong
// to each call, so no call can see another's half-made copy.
#pragma once

#include "BinStore.h"

namespace mvt {

struct WorkingTables {
    const BinTables* bin;  // the held bin's tables, inside the store
    int cachedBinId;       // id of the held bin; 0 holds none
};

// Make `tables` hold bin `id` of `store`; afterwards `cachedBinId` is `id`.
// Holding a bin costs the same whether or not it was held before. Returns
// false, changing nothing, for an id that names no bin.
bool SelectWorkingTables(WorkingTables* tables, const BinStore& store, int id);

}  // namespace mvt
