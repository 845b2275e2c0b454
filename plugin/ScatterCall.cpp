// ScatterCall.cpp - the order of steps in one scatter call.
//
// Everything a call needs is either read from the host's array at the start
// and kept in locals, or is the process-wide bin store, which is read-only
// once loaded. The generator and the working tables belong to the call
// itself (no thread-local storage: the module can be loaded and unloaded
// without limit), so calls from many threads at once give the same results
// as the same calls one at a time.
#include <cmath>
#include <cstring>

#include "ScatterData.h"
#include "sampling/BinChoice.h"
#include "sampling/RayFrame.h"
#include "tables/SharedStore.h"
#include "tables/WorkingTables.h"

namespace mvt {

int RunScatterCall(double* data) {
    // This call's working tables; they refer into the store and hold no copy
    WorkingTables workingTables = {nullptr, 0};
    return RunScatterCallOn(data, AcquireBinStore, &workingTables);
}

int RunScatterCallOn(double* data, StoreSource acquireStore, WorkingTables* workingTables) {
    if (data == nullptr) return -1;

    // Seed this call's generator before anything is drawn or checked
    RandomState random = {SeedFromDouble(data[Seed])};

    // Clamp the transmission; keep the ray and the normal as passed
    double transmission = data[Parameter1];
    if (transmission < 0.0 || transmission > 1.0) transmission = 1.0;
    IncidentRay ray;
    ray.direction = {data[RayL], data[RayM], data[RayN]};
    ray.normal = {data[NormalX], data[NormalY], data[NormalZ]};

    // Report back before any check, so that a refusal leaves them too
    data[ScatterFlag] = 1.0;
    data[Transmission] = transmission;
    ray.rho = std::sqrt(ray.direction.l * ray.direction.l + ray.direction.m * ray.direction.m);

    // Serve only surfaces whose normal lies along z, either way
    if (std::fabs(ray.normal.n) < MinNormalZ) return -1;

    // Load the bin files once per process
    const BinStore* store = acquireStore(data + BaseDirectory);
    if (store == nullptr) return -1;

    // Choose the bin and hold it in this call's working tables; a direction
    // too large to square has no finite rho and would give no finite result
    BinChoice choice;
    if (!std::isfinite(ray.rho)) return -1;
    if (!ChooseBinId(ray.direction.l, ray.direction.m, ray.direction.n, &random, &choice))
        return -1;
    if (!SelectWorkingTables(workingTables, *store, choice.binId)) return -1;

    // Draw until a direction on the normal's side is accepted
    Direction scattered;
    if (!DrawScatteredDirection(*workingTables, ray, choice, &random, &scattered)) return -1;
    data[RayL] = scattered.l;
    data[RayM] = scattered.m;
    data[RayN] = scattered.n;
    return 0;
}

int WriteParamName(char* buffer) {
    if (buffer == nullptr) return 0;
    signed char number = static_cast<signed char>(buffer[0]);
    buffer[0] = '\0';
    if (number == 1) std::memcpy(buffer, TransmissionName, sizeof(TransmissionName));
    return 0;
}

}  // namespace mvt
