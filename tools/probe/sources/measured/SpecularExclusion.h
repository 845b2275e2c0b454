// SpecularExclusion.h - the specular peak of a measurement set aside, and
// the scatter under it filled from the points around it (--exclude-specular).
//
// The cone set aside is the disc x = |b - b0| <= sin DEG of projected
// directions about the unscattered one (b the scattered direction projected on
// the surface, b0 the unscattered one): it holds every direction within DEG of
// the unscattered one, and at oblique incidence theta reaches DEG / cos theta
// along the plane of incidence, where the beam's spot is foreshortened. Fit
// and tables leave out the same points.
//
// What lies under a peak cannot be measured, so the fill is a bracket. Its
// upper end, which the tables use: a power law A x^-g fitted by least squares
// to log10 BSDF against log10 x of the points on the ring from DEG to 3 DEG
// (two parameters: a straight line, no optimiser), continued inward down to
// the instrument's resolution r and held flat at A r^-g within it (a beam
// cannot show detail finer than the instrument resolves). Its lower end: the
// flat fill at the cone's edge, BSDF(d) held over the disc (pi d^2 BSDF(d) in
// power), the least any lobe that falls off from its centre holds there;
// BSDF(d) is the mean measured value of the ring's innermost points (a tenth
// of them, at least MinSpecularRingPoints), which for such a lobe is at most
// the value at the edge. (The power law's own value there is not: a line
// fitted to a lobe that curves down on log-log scales passes above it at the
// ring's ends.)
//
// The fill goes onto the points of the cone (so that the power integral over
// the triangles, T, is that of the scatter, and the triangles at the cone's
// edge interpolate scatter, not beam) and onto the grid points whose centre
// lies in the cone, each given the fill's mean over its grid cell (so that the
// trapezoid rule's window power is the fill's integral, however steep the
// power law at the centre).
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "tools/probe/geometry/Geometry.h"
#include "tools/probe/bins/BinTables.h"
#include "tools/probe/sources/measured/Triangulation.h"

namespace probe {

// Fewer points than this on the ring, or spread over less of it, leave the power law unknown.
constexpr int MinSpecularRingPoints = 6;
constexpr double MinSpecularRingSpread = 1.5;  // the ring's outermost x over its innermost
// A ring steeper than this, or whose innermost points lie more than this factor above
// its power law at the cone's edge, holds the beam's flank, not scatter (the cone is
// narrower than the beam): the 2-D spectrum of a self-affine surface falls at most as
// f^-4, and a lobe that flattens towards its centre lies below the line at the ring's
// inner end, where a beam's flank lies far above it.
constexpr double MaxSpecularRingSlope = 4.0;
constexpr double MaxSpecularRingExcess = 2.0;

// The radius in x of the cone of `deg` degrees.
double SpecularConeRadius(double deg);

// A direction (exit frame) lies in the cone of radius `radius` about k.
bool WithinSpecularCone(const Vec3& d, const Vec3& k, double radius);

// The problem with --exclude-specular DEG (and --resolution DEG, NaN when not
// given), or empty. Both finite and above 0, the resolution below DEG; with
// `fills` (tables) the cone must leave part of the +-0.015 window measured.
[[nodiscard]] std::string FindSpecularOptionProblem(double excludeDeg, double resolutionDeg, bool fills);

// The scatter under one measurement's peak.
struct SpecularFill {
    RayFrameAxes frame;        // k the unscattered direction
    double radius = 0.0;       // of the cone, in x
    double resolution = 0.0;   // in x: the power law is flat within it
    bool resolutionGiven = false;
    double a = 0.0, g = 0.0;   // BSDF = a x^-g on the ring
    double edgeBsdf = 0.0;     // the flat fill
    int ringPoints = 0;
    // The power-law fill at x, BSDF per sr
    double Bsdf(double x) const;
};

// The fill of one measurement from its points' projected directions and BSDF
// (`projected`). The resolution is `resolutionDeg` where it is a number, else
// the smallest spacing of distinct points within 3 DEG, at most the cone's
// radius. Throws naming `where` and what to do when the points do not reach
// 3 DEG from the unscattered direction, too few of them lie on the ring, or
// the ring holds the beam's flank (MaxSpecularRingSlope, MaxSpecularRingExcess).
SpecularFill FitSpecularFill(const std::vector<PlanePoint>& projected, const RayFrameAxes& frame, double excludeDeg,
                             double resolutionDeg, const std::string& where);

// A core within the cone holding more than this many times its flat fill (the least a lobe that falls off
// from its centre holds there) stands far above the ring around it, as a beam does: within 0.25 deg a
// scatter lobe holds a few times it (1.4 for Gaussian wings 0.005 wide, 2.7 for a glossy ABg lobe whose knee
// lies at 0.003, falling as x^-3 beyond), a beam 0.0003 wide with ten times their power 46 times.
constexpr double MinBeamCoreExcess = 10.0;

// What --exclude-specular DEG's own checks find of the core about the unscattered direction, without
// refusing: a beam where the ring from DEG to 3 DEG holds the beam's flank (MaxSpecularRingSlope,
// MaxSpecularRingExcess) or the points in the cone hold more than MinBeamCoreExcess times the flat fill;
// scatter where they hold less; unjudged where the ring's points give no power law.
enum class SpecularCore { Unjudged, Scatter, Beam };
SpecularCore JudgeSpecularCore(const Triangles& triangles, const RayFrameAxes& frame, double deg);

// Put the fill onto the triangulation's sites within the cone: the points
// (projected directions with BSDF) and `vertices`, the same sites' offsets
// with density (a vertex whose x is not finite is left alone). Returns the
// specular power: the triangles' integral of the measured values less that
// of the filled ones.
double FillSpecularSites(const SpecularFill& fill, Triangles* triangles, std::vector<PlanePoint>* vertices);

// Put the fill onto the grid points whose centre lies in the cone, each the
// fill's mean over its cell; returns how much more window power the
// power-law fill gives there than the flat one.
double FillSpecularGrid(const SpecularFill& fill, Density* density);

// The fill's record for table-set.json: {"measurement", "a", "g", "edge_bsdf", "resolution_deg",
// "resolution_given", "ring_points"}.
nlohmann::json SpecularFillJson(const SpecularFill& fill, const std::string& where);

}  // namespace probe
