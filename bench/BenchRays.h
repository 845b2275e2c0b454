// BenchRays.h - the incident rays every benchmark and timing case uses.
#pragma once

#include <cmath>
#include <cstddef>
#include <vector>

#include "plugin/ScatterData.h"
#include "tables/ModelFacts.h"

struct Ray {
    double l, m, n;
};

// A ray at `degrees` of incidence, azimuth 30 degrees.
inline Ray RayAt(double degrees) {
    double t = mvt::RadiansFromDegrees(degrees), p = mvt::RadiansFromDegrees(30.0);
    return {std::sin(t) * std::cos(p), std::sin(t) * std::sin(p), std::cos(t)};
}

// Rays from 0 to 20 degrees in steps of 0.1.
inline std::vector<Ray> SweepRays() {
    std::vector<Ray> rays;
    for (int k = 0; k <= 200; ++k) rays.push_back(RayAt(k * 0.1));
    return rays;
}

// Put ray `*i` of `rays` and the seed `*seed` into the host's array, then
// step both on: the rays cycle, and each call gets a fresh seed.
inline void SetNextCall(double* data, const std::vector<Ray>& rays, std::size_t* i, double* seed) {
    const Ray& r = rays[*i];
    *i = *i + 1 == rays.size() ? 0 : *i + 1;
    data[mvt::RayL] = r.l, data[mvt::RayM] = r.m, data[mvt::RayN] = r.n;
    data[mvt::Seed] = *seed;
    *seed += 2654435761.0;
}
