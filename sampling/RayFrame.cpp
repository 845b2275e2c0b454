/*
 * Finds a scattered direction by rejection: each attempt samples offsets, tilts the incident ray
 * by them and tests the result against the surface normal. Refused attempts still advance the
 * generator, so the outcome depends on its state at entry.
 */
#include "RayFrame.h"

#include <cmath>

namespace mvt {

Direction RotateIntoRayFrame(const IncidentRay& ray, const BinChoice& choice, double alpha,
                             double beta, double sigma) {
    const Direction& k = ray.direction;
    // Gives the result unit length when k is a unit vector; the caller's bound on sigma keeps the
    // root real.
    double gamma = std::sqrt(1.0 - sigma);
    Direction out;
    // At normal incidence along +z (cosPhi 1, sinPhi 0, rho 0) this yields (beta, -alpha, gamma).
    out.l = beta * choice.cosPhi * k.n + alpha * choice.sinPhi + gamma * k.l;
    out.m = beta * choice.sinPhi * k.n - alpha * choice.cosPhi + gamma * k.m;
    out.n = gamma * k.n - beta * ray.rho;
    return out;
}

bool DrawScatteredDirection(const WorkingTables& tables, const IncidentRay& ray,
                            const BinChoice& choice, RandomState* random, Direction* out) {
    for (int attempt = 0; attempt < MaxAttempts; ++attempt) {
        // Refuse offsets beyond the half-width, or not numbers
        Offsets offsets = SampleOffsets(tables, random);
        // The negated <= also refuses a NaN sigma, which a plain > would let through. Even a grid
        // corner gives only 2 * 0.015^2 = 0.00045, well under 0.015.
        if (!(offsets.sigma <= HalfWidth)) continue;

        // Refuse directions into the surface; a grazing one is kept
        Direction d = RotateIntoRayFrame(ray, choice, offsets.alpha, offsets.beta, offsets.sigma);
        const Direction& normal = ray.normal;
        double dot = d.l * normal.l + d.m * normal.m + d.n * normal.n;
        if (dot < 0.0) continue;

        *out = d;
        return true;
    }
    // Here `out` is still untouched, as it is written only on acceptance.
    return false;
}

}  // namespace mvt
