// MeasuredImport.h - five densities from measured scatter files of either
// layout (goniophotometer text or comma-separated angle tables, recognised
// by content).
//
// Every measurement's points on the chosen side are placed in offsets, and a
// measurement with no point in the window is refused. Those of a measurement
// that a bin is made from (Measured, or a neighbour of a bin Between) are
// then triangulated once, over their projected directions (d_x, d_y) on the
// exit hemisphere's unit disc (the others change nothing in the set): the
// triangles no longer than MaxCoveringEdge give the measured power and the
// share of the disc measured, the longer ones the power interpolated across
// gaps; the total power T, the two together, is known where the triangles
// span at least 90 % of the disc and the gaps hold less than 5 % of T, and
// carries the error TotalPowerError.h estimates. Placed at
// each point's offsets (alpha, beta) about its own unscattered direction
// (Geometry.h), the same triangles interpolate the density onto the grid;
// points beyond the window still shape its edges. With --exclude-specular
// the peak is set aside and the scatter under it filled as
// SpecularExclusion.h says. How finely the triangles
// sample each bin's lobe is judged as SamplingCheck.h says. Measurements at one
// incidence angle (several azimuths) are averaged in the ray frame; bins
// between measured angles, or beyond them with --extend, come from
// BinInterpolation.h, whose moved points keep their triangles. Measurements
// within MatchDeg of a bin's angle (19.96 and 20.04 deg) all serve it, averaged.
//
// Files are read and placed `threads` at a time, then those measurements a
// bin is made from are resampled, a file per task (the placed points freed
// once each lattice site has its offsets); the results are combined in the
// order the files were given, so the set does not depend on the threads, and
// the failure thrown is the one a lone thread would meet first (every file
// read, then placed, then resampled). The five bins are made at once too.
// Ctrl-C stops every step within milliseconds (Interrupted).
//
// Everything is checked before anything is written: a file that cannot be
// used, or a bin that cannot be made, throws std::runtime_error naming the
// file and line or the missing angles.
//
// The stages, each in a file of its own beside this one: MeasuredFileReading.h
// (a file read, the usage checks, its sides), FileImport.h (the files read,
// placed and resampled threads at a time), MeasurementResampling.h (one
// measurement placed and resampled), MeasuredLobes.h (measurements gathered
// by incidence angle and averaged), BinExtension.h (the angles each bin takes,
// and bins served beyond them), MeasuredBins.h (a bin made from its lobes),
// MeasuredPowers.h (--total-power, W, T and what leaves them unknown) and
// MeasuredWarnings.h (what a bin says of its measurements).
#pragma once

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "tools/probe/geometry/Geometry.h"
#include "tools/probe/tableset/TableSetRecord.h"
#include "tools/probe/sources/measured/MeasuredFile.h"

namespace probe {

// Total power is known only where the triangles span this share of the hemisphere's unit disc, and the
// triangles longer than MaxCoveringEdge, which interpolate across gaps between the points, hold less than
// this share of it (a paper scan whose triangles of 0.1 or less cover 86.7 % of the disc holds 3.8 % of its
// power in the others; planes 30 deg apart hold most of it between them).
constexpr double KnownTotalShare = 0.9;
constexpr double MaxGapPowerShare = 0.05;
// Below this share the total power is a lower bound: the points miss a part
// of the disc that may hold light. A scan to 89 deg in steps of 5 deg of
// azimuth misses 0.16 % (the rim beyond 89 deg, and the polygon its points make).
constexpr double CompleteShare = 0.995;

struct MeasuredOptions {
    std::vector<std::string> files;
    std::string units;   // "", "bsdf", "dsf" or "relative"
    // A calibrated total integrated scatter that scales relative values so that T is it
    std::optional<double> totalPower;
    std::optional<double> wavelengthUm;  // of spectral files
    std::string side;    // "", "reflection" or "transmission"
    std::string column;  // value column of angle tables
    std::string extend;  // "", "nearest" or "shift-invariant" (BinInterpolation.h)
    bool degrees = false;
    // --exclude-specular DEG (0: none) and --resolution DEG (NaN: the smallest point spacing near k)
    double excludeSpecularDeg = 0.0;
    double resolutionDeg = NAN;
    bool progress = false;  // report each file read and each measurement resampled on stderr
    int threads = 1;        // files imported at once, and bins made at once
};

// Read one file of either layout; throws naming the file and line.
MeasuredFile ReadMeasuredFile(const std::string& path, const ParseOptions& options);

// The side the points are taken from: `requested` ("reflection" or
// "transmission"), or, when it is empty, the one side the files hold; throws
// naming the file that holds both.
Side ChooseSide(const std::vector<MeasuredFile>& files, const std::string& requested);

// The usage error in `options`, or empty, found before anything is read in
// full: a file given twice (by two paths too), or --column or --degrees
// with files of which none is an angle table. Files that cannot be read or
// recognised are left for MakeMeasuredSet to refuse with their reason.
[[nodiscard]] std::string FindMeasuredUsageProblem(const MeasuredOptions& options);

MadeSet MakeMeasuredSet(const MeasuredOptions& options);

}  // namespace probe
