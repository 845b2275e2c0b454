// FuzzSupport.h - what both fuzz targets share: a valid table set on disk and
// the invariants every scatter call must keep, whatever it is handed.
#pragma once

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/support/Folders.h"
#include "tests/support/ScatterEvent.h"
#include "tests/support/TableFixture.h"

namespace fuzzing {

// A folder holding a valid table set, made once per process in the build
// tree beside the fuzz target (bin/../fuzz-work/tables-PID) and removed
// when the process exits.
inline const std::string& ValidTableDirectory() {
    static const ScratchFolder folder("tables", "fuzz-work");
    static const std::string dir = [] {
        fixture::WriteTableSet(folder.path, fixture::SkewedBin);
        return folder.path.string();
    }();
    return dir;
}

inline void Fail(const char* what) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

inline bool IsFiniteUnit(double l, double m, double n) {
    if (!std::isfinite(l) || !std::isfinite(m) || !std::isfinite(n)) return false;
    return std::fabs(l * l + m * m + n * n - 1.0) <= 1e-14;
}

// Check one call's result against the array as it was before the call.
inline void CheckCall(int result, const double* before, const double* after) {
    if (result != 0 && result != -1) Fail("the return is neither 0 nor -1");
    for (int i = 0; i < fixture::ScatterDataSize; ++i) {
        bool mayChange = i == 10 || i == 12 || (result == 0 && i >= 4 && i <= 6);
        if (!mayChange && std::memcmp(&before[i], &after[i], sizeof(double)) != 0) Fail("an element changed that must not");
    }
    if (result != 0) return;
    // A success always carries a finite direction, whatever was passed in
    if (!std::isfinite(after[4]) || !std::isfinite(after[5]) || !std::isfinite(after[6]))
        Fail("a success returned a direction that is not finite");
    bool normalFinite = std::isfinite(before[7]) && std::isfinite(before[8]) && std::isfinite(before[9]);
    if (!IsFiniteUnit(before[4], before[5], before[6]) || !normalFinite) return;
    double l = after[4], m = after[5], n = after[6];
    if (!(std::fabs(l * l + m * m + n * n - 1.0) <= 1e-12)) Fail("the scattered direction is not a unit vector");
    if (!(l * before[7] + m * before[8] + n * before[9] >= 0.0)) Fail("the scattered direction enters the surface");
}

}  // namespace fuzzing
