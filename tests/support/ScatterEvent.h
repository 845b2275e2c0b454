// ScatterEvent.h - the host's array for one scatter call, built by the tests.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "plugin/ScatterData.h"
#include "tables/ModelFacts.h"

namespace fixture {

constexpr int ScatterDataSize = static_cast<int>(mvt::ScatterDataElements);

inline double Radians(double degrees) { return mvt::RadiansFromDegrees(degrees); }

struct ScatterEvent {
    double data[ScatterDataSize];

    // A ray at `incidenceDeg` from +z, turned `azimuthDeg` about it, on a +z surface.
    ScatterEvent(const std::string& baseDirectory, double incidenceDeg, double azimuthDeg,
                 double seed) {
        for (double& d : data) d = -777.0;  // shows any write the model should not make
        double s = std::sin(Radians(incidenceDeg));
        SetDirection(s * std::cos(Radians(azimuthDeg)), s * std::sin(Radians(azimuthDeg)),
                     std::cos(Radians(incidenceDeg)));
        SetNormal(0.0, 0.0, 1.0);
        data[mvt::Seed] = seed;
        data[mvt::Parameter1] = 0.5;
        SetBaseDirectory(baseDirectory);
    }
    void SetDirection(double l, double m, double n) { data[mvt::RayL] = l, data[mvt::RayM] = m, data[mvt::RayN] = n; }
    void SetNormal(double x, double y, double z) {
        data[mvt::NormalX] = x, data[mvt::NormalY] = y, data[mvt::NormalZ] = z;
    }
    void SetBaseDirectory(const std::string& text) {
        char* bytes = reinterpret_cast<char*>(data + mvt::BaseDirectory);
        std::memset(bytes, 0, mvt::BaseDirectoryBytes);
        std::memcpy(bytes, text.data(), std::min(text.size(), mvt::BaseDirectoryBytes));
    }
};

}  // namespace fixture
