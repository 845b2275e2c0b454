// FaultyPlugin.cpp - the plug-in's real call sequence with one fault put in
// when it is compiled, for the traces and the report to catch:
//
// - FAULT_TURNED_FRAME: the frame about the ray turned the wrong way round,
//   the azimuth's sine negated where the offsets are laid along it, which
//   turns the lobe by twice the azimuth: at azimuth 0 nothing shows.
// - FAULT_LEVEL_STEP: level 50 of bin 401's x-first marginal read one grid
//   step high, which moves a few rays by less than a step, within the cells
//   a chi-square counts.
//
// Everything else is the module's own code, so that the fault is all that differs.
#include "plugin/MVT93627XY.h"
#include "plugin/ScatterData.h"

#if defined(FAULT_TURNED_FRAME)
// The real rotation, compiled here with the sine of the azimuth negated wherever it reads it
#include <cmath>

#include "sampling/RayFrame.h"
#define sinPhi sinPhi * -1.0
#include "sampling/RayFrame.cpp"
#undef sinPhi

extern "C" int UserScatterDefinition(double* data) { return mvt::RunScatterCall(data); }

#elif defined(FAULT_LEVEL_STEP)
#include "tables/SharedStore.h"

namespace {

// Bin 401's x-first block, and the level read one step high
constexpr int FaultyBin = 3, FaultyBlock = 0, FaultyLevel = 50;

bool LoadWithLevelStepped(mvt::BinStore* store, const void* baseDirectory) {
    if (!mvt::LoadBinStore(store, baseDirectory)) return false;
    store->bin[FaultyBin].block[FaultyBlock].marginal[FaultyLevel] += 1.0;
    return true;
}

mvt::SharedStore faultyStore;

const mvt::BinStore* AcquireFaultyStore(const void* baseDirectory) {
    return mvt::AcquireSharedStore(&faultyStore, baseDirectory, LoadWithLevelStepped);
}

}  // namespace

extern "C" int UserScatterDefinition(double* data) {
    mvt::WorkingTables workingTables = {nullptr, 0};
    return mvt::RunScatterCallOn(data, AcquireFaultyStore, &workingTables);
}

#else
#error "name the fault: FAULT_TURNED_FRAME or FAULT_LEVEL_STEP"
#endif

extern "C" int UserParamNames(char* data) { return mvt::WriteParamName(data); }
