// MeasuredSource.h - five densities from measured scatter files of either
// layout (goniophotometer text or comma-separated angle tables, recognised
// by content).
//
// Every point becomes its offsets (alpha, beta) about its own unscattered
// direction (Geometry.h); those within the window and a margin of
// MarginOffset are interpolated onto the grid over their Delaunay
// triangulation, once per measurement. Measurements at one incidence angle
// (several azimuths) are averaged in the ray frame; bins between measured
// angles come from BinInterpolation.h. The whole exit hemisphere is
// triangulated too, in projected directions, for the measured power and the
// total power T where the points cover at least 90 % of it.
//
// Everything is checked before anything is written: a file that cannot be
// used, or a bin that cannot be made, throws std::runtime_error naming the
// file and line or the missing angles.
#pragma once

#include <string>
#include <vector>

#include "../TableSetRecord.h"
#include "MeasuredData.h"

namespace probe {

// Points this far beyond the window are kept so that its edges interpolate.
constexpr double MarginOffset = 0.005;
// Total power is known only above this share of the hemisphere's unit disc.
constexpr double KnownTotalShare = 0.9;

struct MeasuredOptions {
    std::vector<std::string> files;
    std::string units;   // "", "bsdf" or "dsf"
    std::string side;    // "", "reflection" or "transmission"
    std::string column;  // value column of angle tables
    std::string extend;  // "" or "nearest"
    bool degrees = false;
};

// Read one file of either layout; throws naming the file and line.
MeasuredFile ReadMeasuredFile(const std::string& path, const ParseOptions& options);

MadeSet MakeMeasuredSet(const MeasuredOptions& options);

}  // namespace probe
