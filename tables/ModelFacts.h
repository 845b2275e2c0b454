// ModelFacts.h - what follows from the model's fixed values, written once for
// the plug-in, its sampler and every tool.
//
// ModelConstants.h holds the values the table files are laid out from; this
// header holds what is derived from them and from pi: the angle conversions,
// the grid step, the mapping between grid coordinates and offsets, and the
// upper bin's odds per degree. Each helper performs its operations in the
// order written, and floating point keeps that order (degrees * Pi / 180 is
// rounded after the product, degrees * RadiansPerDegree once): a caller that
// moves to a helper here must pick the one that rounds as its old expression
// did, and then gets the same double, bit for bit. Everything is constexpr:
// no storage, no run-time work, nothing the plug-in may not use.
#pragma once

#include "ModelConstants.h"

namespace mvt {

// pi as 4 * atan(1.0) gives it (the longer spelling 3.14159265358979323846 is
// the same double), and the factors between radians and degrees.
constexpr double Pi = 3.141592653589793;
constexpr double DegreesPerRadian = 180.0 / Pi;
constexpr double RadiansPerDegree = Pi / 180.0;

// Degrees to radians as degrees * Pi / 180, and back as radians * 180 / Pi,
// each rounded after the product and again after the quotient (not the same
// double as multiplying by RadiansPerDegree or DegreesPerRadian).
constexpr double RadiansFromDegrees(double degrees) { return degrees * Pi / 180.0; }
constexpr double DegreesFromRadians(double radians) { return radians * 180.0 / Pi; }

// The grid's last coordinate, the span of offsets it covers, and the offset
// between neighbouring grid points (0.03 / 127).
constexpr double LastGridCoordinate = GridPoints - 1;
constexpr double GridSpan = 2.0 * HalfWidth;
constexpr double GridStep = GridSpan / LastGridCoordinate;

// Grid coordinate x on the first axis is alpha = x * GridStep - HalfWidth;
// coordinate y on the second is beta = HalfWidth - y * GridStep (the second
// axis runs against its coordinate). Coordinates 0 and 127 give the window's
// edges exactly; the inverse gives coordinates back to within 2e-14.
constexpr double AlphaFromCoordinate(double x) { return x * GridStep - HalfWidth; }
constexpr double BetaFromCoordinate(double y) { return HalfWidth - y * GridStep; }
constexpr double CoordinateFromAlpha(double alpha) { return (alpha + HalfWidth) / GridStep; }
constexpr double CoordinateFromBeta(double beta) { return (HalfWidth - beta) / GridStep; }

// The same mapping as the sampler rounds it: the coordinate times the span,
// then divided by the last coordinate, and beta as the negated alpha of its
// coordinate. For about a third of coordinates it differs from the step form
// above, by up to two units in the last place of HalfWidth (and it gives beta
// -0 at the centre), so each keeps its own: the plug-in's results depend on
// this one, the tables the tool has written on the other.
constexpr double SampledAlphaFromCoordinate(double x) { return x * GridSpan / LastGridCoordinate - HalfWidth; }
constexpr double SampledBetaFromCoordinate(double y) { return -SampledAlphaFromCoordinate(y); }

// Within a band the upper bin is taken with odds UpperOddsPerDegree times the
// degrees above the band's lower edge: 0 there, rising linearly to 1 at the
// next bin's angle.
constexpr double UpperOddsPerDegree = 1.0 / BandWidthDeg;
static_assert(UpperOddsPerDegree == 0.2 && UpperOddsPerDegree * BandWidthDeg == 1.0,
              "the odds reach 1 exactly at the band's upper edge");

}  // namespace mvt
