// RayFrame.h - turning offsets into an outgoing direction, and acceptance.
//
// The offsets are tilts of the incident direction k = (l, m, n) along the
// frame e1 = (n cos phi, n sin phi, -rho) (scaled by beta) and
// e2 = (sin phi, -cos phi, 0) (scaled by alpha), with rho = sqrt(l^2 + m^2).
// A draw is kept only if its sum of squares does not exceed HalfWidth and
// the result does not point into the surface. A call makes at most
// MaxAttempts completed draws: a normal that faces against the ray can
// accept none, and the host must get its answer all the same.
#pragma once

#include "BinChoice.h"
#include "OffsetSampling.h"

namespace mvt {

// Completed draws of offsets allowed per call before it gives up.
constexpr int MaxAttempts = 1000;

struct Direction {
    double l, m, n;
};

// The incident ray and surface as read at the start of the call.
struct IncidentRay {
    Direction direction;
    double rho;  // sqrt(l^2 + m^2)
    Direction normal;
};

// The outgoing direction for offsets (alpha, beta) with sum of squares sigma.
Direction RotateIntoRayFrame(const IncidentRay& ray, const BinChoice& choice, double alpha,
                             double beta, double sigma);

// Draw offsets from `tables` until a direction is accepted. Returns false
// after MaxAttempts refused draws.
bool DrawScatteredDirection(const WorkingTables& tables, const IncidentRay& ray,
                            const BinChoice& choice, RandomState* random, Direction* out);

}  // namespace mvt
