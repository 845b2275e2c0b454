// BinChoice.h - from the incident direction to an angle bin and an azimuth.
//
// The tables exist for incidence angles 0, 5, 10, 15 and 20 degrees. A ray
// between two of them uses one of the two neighbours, picked at random with
// the upper one's odds growing linearly across the band, so that the
// mixture of the two bins varies linearly with the angle. Rays beyond 20
// degrees, and directions that are not numbers, are refused. When l and m
// are both zero, of either sign, the azimuth is exactly 0.
#pragma once

#include "Random.h"

namespace mvt {

// Incidence angles below this many degrees count as normal incidence.
constexpr double SnapAngleDeg = 0.001;

struct BinChoice {
    int binId;      // 101, 201, 301, 401 or 501
    double cosPhi;  // the ray's azimuth, for the rotation
    double sinPhi;
};

// Choose the bin for the incident direction (l, m, n), taking one draw (more
// while the draw is exactly 0). Returns false, with `choice` unset, when the
// ray is not served: an angle above 20 degrees, l, m or n not a number, or
// any of them infinite. A finite n outside [-1, 1] is clamped for the angle.
bool ChooseBinId(double l, double m, double n, RandomState* random, BinChoice* choice);

}  // namespace mvt
