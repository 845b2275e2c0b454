#include "WorkingTables.h"

namespace mvt {

bool SelectWorkingTables(WorkingTables* tables, const BinStore& store, int id) {
    // Refuse ids that name no bin: they would index outside the store
    int index = BinIndexFromId(id);
    if (id < FirstBinId || id > LastBinId || BinIdFromIndex(index) != id) return false;
    // Re-pointing at the held bin changes nothing, and costs less than a
    // branch that the random choice of bin would make unpredictable
    tables->bin = &store.bin[index];
    tables->cachedBinId = id;
    return true;
}

}  // namespace mvt
