#include "WorkingTables.h"

namespace mvt {

bool SelectWorkingTables(WorkingTables* tables, const BinStore& store, int id) {
    // Refuse ids that name no bin: they would index outside the store
    int index = BinIndexFromId(id);
    if (id < FirstBinId || id > LastBinId || BinIdFromIndex(index) != id) return false;
    if (id == tables->cachedBinId) return true;
    tables->bin = &store.bin[index];
    tables->cachedBinId = id;
    return true;
}

}  // namespace mvt
