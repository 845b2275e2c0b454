// Triangulation.h - linear interpolation of scattered points over their
// Delaunay triangulation.
//
// The triangulation is the dual of Boost.Polygon's Voronoi diagram, whose
// sweep's output is collected as triangles (DelaunayOutput.h); it takes
// integer coordinates: points are placed on a lattice of LatticeStep
// (1e-6 in direction cosines, about 0.2 arc seconds: far below any
// instrument's resolution and 1/236 of a grid step, yet coarse enough that
// the diagram's predicates mostly stay in fast arithmetic, which makes it
// about half again as fast as a finer lattice). Points on one lattice site
// are averaged into one. Where more than three points lie on one circle (as on
// a regular measurement grid), the sweep's own triangles of them serve.
//
// Every step stops at Ctrl-C (StopIfInterrupted, Interrupts.h) within a few
// milliseconds: the sorts go in pieces, the loops look every 65 536 steps,
// and the sweep itself stops from inside, at its next event (DelaunayOutput.h).
#pragma once

#include <algorithm>
#include <array>
#include <vector>

#include "tools/probe/bins/BinTables.h"
#include "tools/probe/geometry/Geometry.h"

namespace probe {

constexpr double LatticeStep = 1e-6;
// The largest coordinate the lattice holds within 32 bits.
constexpr double MaxCoordinate = 20.0;
static_assert(MaxCoordinate / LatticeStep < 2147483647.0, "lattice coordinates must fit 32 bits");

struct PlanePoint {
    double x, y, value;
};

struct Triangles {
    std::vector<PlanePoint> points;          // one per lattice site
    std::vector<std::array<int, 3>> corners;  // indices into points
    std::vector<int> siteOfInput;            // the site of each input point, -1 for none
};

// The Delaunay triangles of `points`; points beyond +-MaxCoordinate or not
// finite are left out.
Triangles TriangulatePoints(const std::vector<PlanePoint>& points);
// The same in two steps, so that a caller may free its points between them:
// the lattice sites (points and siteOfInput, no corners yet), then their triangles.
Triangles PlaceOnLattice(const std::vector<PlanePoint>& points);
void TriangulateSites(Triangles* triangles);

// Onto the offset grid: x is alpha, y is beta.
struct GridResampling {
    Density density;
    double coverage = 0.0;  // share of grid points inside the triangles
    // What linear interpolation adds to the variance on each axis: over a
    // triangle with edges e1, e2, e3 it is (1/12) sum of e e^T; here its
    // diagonal, averaged over every triangle that overlaps the window,
    // weighted by the power each holds (0 where none holds any)
    double spreadAlpha = 0.0, spreadBeta = 0.0;
};

// Interpolate linearly over the triangles `corners`, their vertices placed at
// the offsets and values of `vertices` (one per site; a vertex whose x is not
// finite stands for no offsets, and its triangles are left out). Grid points
// in no triangle get 0. Triangles may come from another plane, such as the
// projected directions, or from before the points were moved: any triangles
// that do not overlap serve.
GridResampling InterpolateOntoGrid(const std::vector<std::array<int, 3>>& corners,
                                   const std::vector<PlanePoint>& vertices);

// Whether the triangle of `a`, `b`, `c` (in offsets) reaches the window: its bounding box overlaps it.
inline bool TriangleReachesWindow(const PlanePoint& a, const PlanePoint& b, const PlanePoint& c) {
    return std::max({a.x, b.x, c.x}) >= -WindowHalfWidth && std::min({a.x, b.x, c.x}) <= WindowHalfWidth &&
           std::max({a.y, b.y, c.y}) >= -WindowHalfWidth && std::min({a.y, b.y, c.y}) <= WindowHalfWidth;
}

// Triangulate offsets and interpolate onto the grid.
GridResampling ResampleOntoGrid(const std::vector<PlanePoint>& offsets);

// A triangle longer than this (in direction cosines, about 5.7 deg) spans a
// gap between points, not a measured patch: a hemisphere scanned in steps of
// 5 deg of azimuth up to grazing stays below it, the planes of a scan 30 deg
// apart do not.
constexpr double MaxCoveringEdge = 0.1;

// The area the triangles no longer than MaxCoveringEdge cover and the
// integral of the interpolated values over them; and the same of the longer
// triangles, which interpolate across gaps between the points.
struct AreaIntegral {
    double area = 0.0, integral = 0.0;
    double gapArea = 0.0, gapIntegral = 0.0;
};
AreaIntegral IntegrateOverTriangles(const Triangles& triangles);

}  // namespace probe
