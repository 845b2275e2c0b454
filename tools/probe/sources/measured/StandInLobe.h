// StandInLobe.h - a smooth lobe fitted to the measured points a bin's density
// is interpolated from, to stand in for the measured lobe between its points.
//
// Linear interpolation between points is exact for a flat density and wrong
// for a curved one by an amount that depends on the lobe between the points,
// which the points alone do not show. The stand-in supplies it: a lobe of one
// of the two shapes measured lobes most often take, fitted to the values of
// the points the window's triangles are made of (those above FitFloorShare of
// the largest), in offsets:
//   Gaussian  value = exp(q(alpha, beta)), q a quadratic (any orientation);
//             fitted by least squares on log values weighted by value^2,
//             which is least squares on the values to first order; a
//             direction along which the points do not curve downwards is
//             taken as flat (WidestStandIn wide);
//   ABg       value = A / (1 + rho^g), rho^2 a positive quadratic form of the
//             offsets from a centre, 1 <= g <= 6: the ABg model's shape
//             (A / (B + |b - b0|^g)) with |b - b0| carried into offsets;
//             fitted by Levenberg-Marquardt on the values from the Gaussian.
// The shape whose squared residual is below half the other's is the stand-in;
// where neither is (the points fit both alike, as a few rings about the peak
// do), both are, and the one with the larger errors is taken: the points do not
// tell the two apart, and the errors may be as large as either says.
// A Gaussian lobe comes back as itself and an ABg lobe as itself (to the
// curvature of the map from projected directions to offsets), so that on
// either the stand-in's interpolation error is the measurement's; on another
// shape it is an estimate, from whichever of the two shapes fits better.
//
// The points determine no stand-in where, along an axis, those above the floor
// do not spread over a quarter of a grid step (a scan in planes far apart
// holds the lobe in one line), or where they are too few, or placed so, that
// the fit is singular: the lobe's width is then not known from them, and
// FitStandInLobe gives none, naming the axis where it can.
//
// Everything here is a pure function of its arguments, so that the five bins
// may be judged at once; Ctrl-C stops it within milliseconds (Interrupted).
#pragma once

#include <array>
#include <string>
#include <vector>

#include "tools/probe/bins/BinTables.h"
#include "tools/probe/geometry/Geometry.h"
#include "tools/probe/sources/measured/SpecularExclusion.h"
#include "tools/probe/sources/measured/Triangulation.h"

namespace probe {

// Points below this share of the largest value in the window's triangles shape no stand-in.
constexpr double FitFloorShare = 0.003;
// The widest stand-in, on an axis the points do not curve downwards along: ten windows, so
// flat over the window to 0.5 %.
constexpr double WidestStandIn = 10.0 * WindowHalfWidth;

// One measurement's points as a bin interpolates them: its triangles, their
// vertices in offsets (a vertex whose x is not finite stands for none), its
// weight in the bin, and the --exclude-specular fill whose cone its grid holds
// in place of the interpolation (null where the grid is interpolated throughout).
struct BinPoints {
    const std::vector<std::array<int, 3>>* corners;
    const std::vector<PlanePoint>* vertices;
    double weight;
    const SpecularFill* fill = nullptr;
};

struct StandInLobe {
    enum class Shape { Gaussian, Abg };
    Shape shape = Shape::Gaussian;
    // Both about the centre (c[1], c[2]) in offsets, da = a - c[1], db = b - c[2]:
    // Gaussian: log value = c[0] - (c[3] da^2 + 2 c[5] da db + c[4] db^2) / 2, [c3 c5; c5 c4] positive definite;
    // ABg: value = exp(c[0]) / (1 + rho^g), rho^2 = (e^c[3] da)^2 + (e^c[4] (db + c[5] da))^2, g = e^c[6].
    std::array<double, 7> c{};
    double At(double alpha, double beta) const;
    const char* Name() const { return shape == Shape::Gaussian ? "gaussian" : "abg"; }
};

// The stand-ins the points leave: the shape that fits their values clearly
// better, or both where they fit them alike (the caller takes the one with the
// larger errors); none where the points determine none, with `why` naming the
// axis along which they do not ("alpha", "beta", "alpha and beta"), or empty
// where no axis is to blame.
std::vector<StandInLobe> FitStandInLobes(const std::vector<BinPoints>& points, std::string* why);

// What interpolation does to the stand-in on the grid: the stand-in at each
// member's vertices interpolated over its triangles as the measurement was,
// less the stand-in itself where those triangles cover the grid (and outside
// the cone of a fill, which the interpolation does not make), weighted as the
// members are. The tables less this are the stand-in's view of the lobe.
Density InterpolationErrorOf(const StandInLobe& lobe, const std::vector<BinPoints>& points);

}  // namespace probe
