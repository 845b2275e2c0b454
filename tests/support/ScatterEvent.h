// ScatterEvent.h - the host's array for one scatter call, built by the tests.
#pragma once

#include <cmath>
#include <cstring>
#include <string>

namespace fixture {

constexpr int ScatterDataSize = 300;

inline double Radians(double degrees) { return degrees * 3.141592653589793 / 180.0; }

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
        data[16] = seed;
        data[51] = 0.5;
        SetBaseDirectory(baseDirectory);
    }
    void SetDirection(double l, double m, double n) { data[4] = l, data[5] = m, data[6] = n; }
    void SetNormal(double x, double y, double z) { data[7] = x, data[8] = y, data[9] = z; }
    void SetBaseDirectory(const std::string& text) {
        char* bytes = reinterpret_cast<char*>(data + 250);
        std::memset(bytes, 0, 400);
        std::memcpy(bytes, text.data(), text.size() < 400 ? text.size() : 400);
    }
};

}  // namespace fixture
