// MeasurementResampling.h - one measurement of the import (MeasuredImport.h),
// placed and then resampled onto the grid.
//
// PlaceMeasurement keeps each point on the chosen side twice: its projected
// direction (d_x, d_y) on the exit hemisphere's unit disc with its BSDF and,
// for a direction on k's side, its offsets (alpha, beta) about the
// unscattered direction with their density. A measurement with no point in
// the window is refused, and where the incidence's azimuth half a turn away
// would put points there the refusal says so (a file that gives the azimuth
// of the light's travel rather than towards the source). ResampleMeasurement
// triangulates the projected directions once, the placed points freed as soon
// as each lattice site has its offsets: the triangles give the share of the
// disc measured and the measured power, the power across gaps and T's error
// (TotalPowerError.h), what --exclude-specular's checks would find of the
// core about k (SpecularExclusion.h), and, placed at the offsets, the density
// on the grid. Values
// below zero (instrument noise) stay signed in the powers and are set to 0 for
// the tables; what that adds to the window power is kept with the signed one.
// With --exclude-specular the sites and grid points in the cone are filled as
// SpecularExclusion.h says. Whatever is refused throws std::runtime_error
// naming the file and line of the incidence; Ctrl-C stops within milliseconds
// (Interrupted, with StoppedImport).
#pragma once

#include <array>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "tools/probe/geometry/Geometry.h"
#include "tools/probe/sources/measured/MeasuredFile.h"
#include "tools/probe/sources/measured/SpecularExclusion.h"
#include "tools/probe/sources/measured/Triangulation.h"
#include "tools/probe/tableset/TableSetRecord.h"

namespace probe::measured_import {

// A core within this of the unscattered direction holding most of the window's power may be a specular beam
// (MeasuredWarnings.h).
constexpr double SpecularCoreDeg = 0.25;

// What every step of the import says when Ctrl-C stops it.
inline const std::string StoppedImport = "the import of measured files was stopped; no table set was written";

// One measurement turned into offsets and resampled onto the grid.
struct Resampled {
    std::string path, where;          // its file, and file:line of its incidence
    int firstLine = 0, lastLine = 0;  // the lines of its points
    double thetaDeg, phiDeg;  // theta turned to the front; phi as given
    double incidentThetaDeg;  // theta as given
    // Each point's projected direction with its BSDF, and its offsets with their density, until resampled
    std::vector<PlanePoint> projected, offsets;
    // Triangles over the projected directions, their vertices at the offsets
    std::vector<std::array<int, 3>> corners;
    std::vector<PlanePoint> vertices;
    // Its density on the grid; for a measurement whose grid is larger than its triangles, the
    // density's values are freed once resampled and made again from the triangles when its lobe
    // is averaged (GridDensity), so that thousands of small measurements do not hold a grid each
    GridResampling grid;
    LobeMoments moments;
    double discShare = 0.0, measuredPower = 0.0;
    // The share of the disc within any triangle, the power interpolated across the gaps (triangles longer
    // than MaxCoveringEdge), and the error of T, the measured and gap power (TotalPowerError.h), as a power
    double spannedShare = 0.0, gapPower = 0.0, totalPowerError = 0.0;
    RayFrameAxes frame;  // the ray frame about the unscattered direction k
    // Without --exclude-specular: what its checks would find of the core about k (SpecularExclusion.h)
    SpecularCore core = SpecularCore::Unjudged;
    // Where the points do not resolve the core (the error NaN): the BSDF's fall to the nearest points, and their
    // distance from the unscattered direction
    double coreFall = 0.0, coreReach = 0.0;
    int negatives = 0, firstNegativeLine = 0;  // the values below zero, and the line of the first
    // The window power that setting negative values to 0 added, and the signed window power
    double clippingAdded = 0.0, signedWindowPower = 0.0;
    bool relative = false;  // values in an unknown scale, not yet scaled by --total-power
    // With --exclude-specular: the fill, the power set aside, and the window power the power law adds
    // over the flat fill
    std::optional<SpecularFill> specular;
    double specularPower = 0.0, specularFillRange = 0.0;
    std::exception_ptr failure;  // why it could not be resampled, thrown only if a bin uses it
};

// Free a measurement's placed points (its projected directions and offsets).
void ReleasePlacedPoints(Resampled* r);

// Free the grid's values of a measurement whose triangles are smaller than its grid; GridDensity
// makes them again from the triangles, exactly as they were. (Not for values scaled after the
// interpolation, by --total-power: made again, they would differ in their last bits.)
void FreeGridIfSmall(Resampled* r);

// A measurement's density on the grid: kept, or made again from its triangles.
Density GridDensity(const Resampled& r);

// Place each point of a measurement: its projected direction with its BSDF, and its offsets with their density.
Resampled PlaceMeasurement(const MeasuredFile& file, const Measurement& m, Side side);

// Triangulate a placed measurement and interpolate it onto the grid.
void ResampleMeasurement(Resampled* r);

}  // namespace probe::measured_import
