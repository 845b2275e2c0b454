/*
 * Turns scattered points with values into Delaunay triangles, for interpolation onto the grid or
 * for integration. TriangulatePoints snaps points to an integer lattice, merges those that
 * coincide and reads the triangles off the Voronoi diagram; ResampleOntoGrid fills the grid from
 * them and measures the gaps between points. Entry n of corners and entry n of circles describe
 * the same triangle.
 */
#include "Triangulation.h"

#include <algorithm>
#include <boost/polygon/voronoi.hpp>
#include <cmath>
#include <unordered_map>

#include "Geometry.h"

namespace probe {

Triangles TriangulatePoints(const std::vector<PlanePoint>& input) {
    // Average the points that share a lattice site
    Triangles t;
    std::vector<boost::polygon::point_data<int>> sites;
    std::vector<int> counts;
    std::unordered_map<long long, int> siteOf;
    siteOf.reserve(input.size());
    for (const PlanePoint& p : input) {
        long long ix = std::llround(p.x / LatticeStep), iy = std::llround(p.y / LatticeStep);
        // The factor is 2^32, so two sites get different keys as long as iy fits in 32 bits.
        long long key = ix * 4294967296LL + iy;
        auto [at, fresh] = siteOf.try_emplace(key, static_cast<int>(sites.size()));
        if (fresh) {
            sites.emplace_back(static_cast<int>(ix), static_cast<int>(iy));
            // The point moves to its lattice site so that it matches the diagram. sites, t.points
            // and counts grow together, which lets one index serve all three.
            t.points.push_back({ix * LatticeStep, iy * LatticeStep, p.value});
            counts.push_back(1);
        } else {
            t.points[at->second].value += p.value;
            ++counts[at->second];
        }
    }
    for (std::size_t i = 0; i < t.points.size(); ++i) t.points[i].value /= counts[i];
    // Fewer than three sites form no triangle; the averaged points are still returned.
    if (sites.size() < 3) return t;

    // Each Voronoi vertex is a triangle, or a fan of them where cells meet on one circle
    boost::polygon::voronoi_diagram<double> diagram;
    boost::polygon::construct_voronoi(sites.begin(), sites.end(), &diagram);
    std::vector<int> ring;
    for (const auto& vertex : diagram.vertices()) {
        ring.clear();
        const auto* edge = vertex.incident_edge();
        // Walking round the vertex yields the sites in angular order, which the fan needs: four
        // sites give (0, 1, 2) and (0, 2, 3), both with the same circle.
        do {
            ring.push_back(static_cast<int>(edge->cell()->source_index()));
            edge = edge->rot_next();
        } while (edge != vertex.incident_edge());
        // Vertices are in lattice units and are scaled back. Every site in the ring is equally far
        // from the vertex, so the first one gives the radius.
        double cx = vertex.x() * LatticeStep, cy = vertex.y() * LatticeStep;
        const PlanePoint& on = t.points[ring[0]];
        double radius = std::hypot(on.x - cx, on.y - cy);
        for (std::size_t i = 1; i + 1 < ring.size(); ++i) {
            t.corners.push_back({ring[0], ring[i], ring[i + 1]});
            t.circles.push_back({cx, cy, radius});
        }
    }
    return t;
}

GridResampling ResampleOntoGrid(const std::vector<PlanePoint>& offsets) {
    GridResampling out;
    Triangles t = TriangulatePoints(offsets);
    std::vector<char> covered(static_cast<std::size_t>(Grid) * Grid, 0);
    const double step = 2.0 * WindowHalfWidth / (Grid - 1);
    std::vector<double> diameters;
    diameters.reserve(t.corners.size());
    for (std::size_t n = 0; n < t.corners.size(); ++n) {
        const PlanePoint &a = t.points[t.corners[n][0]], &b = t.points[t.corners[n][1]], &c = t.points[t.corners[n][2]];
        // Keep the largest empty circle whose centre lies in the window
        const auto& circle = t.circles[n];
        if (std::fabs(circle[0]) <= WindowHalfWidth && std::fabs(circle[1]) <= WindowHalfWidth) {
            diameters.push_back(2.0 * circle[2]);
            if (2.0 * circle[2] > out.gapDiameter)
                out.gapDiameter = 2.0 * circle[2], out.gapAlpha = circle[0], out.gapBeta = circle[1];
        }
        // Grid coordinates: x = (alpha + w) / step, y = (w - beta) / step
        auto gx = [&](const PlanePoint& p) { return (p.x + WindowHalfWidth) / step; };
        auto gy = [&](const PlanePoint& p) { return (WindowHalfWidth - p.y) / step; };
        double ax = gx(a), ay = gy(a), bx = gx(b), by = gy(b), cx = gx(c), cy = gy(c);
        // This is twice the signed area in grid units. A triangle too flat to divide by is
        // skipped, but its circle has already been counted.
        double det = (by - cy) * (ax - cx) + (cx - bx) * (ay - cy);
        if (!(std::fabs(det) > 1e-18)) continue;
        // The margin of 1e-9 keeps a grid point that rounding has put just outside: a minimum of
        // 3.0000000001 still starts at 3.
        int x0 = std::max(0, static_cast<int>(std::ceil(std::min({ax, bx, cx}) - 1e-9)));
        int x1 = std::min(Grid - 1, static_cast<int>(std::floor(std::max({ax, bx, cx}) + 1e-9)));
        int y0 = std::max(0, static_cast<int>(std::ceil(std::min({ay, by, cy}) - 1e-9)));
        int y1 = std::min(Grid - 1, static_cast<int>(std::floor(std::max({ay, by, cy}) + 1e-9)));
        // Interpolate at the grid points inside the triangle, its edges included
        for (int x = x0; x <= x1; ++x)
            for (int y = y0; y <= y1; ++y) {
                // The weights are 1 at their own corner and 0 on the opposite side. Dividing by
                // the signed det makes them independent of the corners' order.
                double l1 = ((by - cy) * (x - cx) + (cx - bx) * (y - cy)) / det;
                double l2 = ((cy - ay) * (x - cx) + (ax - cx) * (y - cy)) / det;
                double l3 = 1.0 - l1 - l2;
                const double slack = -1e-9;
                // A point on a shared edge passes in both triangles; they agree there up to
                // rounding, so it does not matter which writes last.
                if (l1 < slack || l2 < slack || l3 < slack) continue;
                out.density.at(x, y) = l1 * a.value + l2 * b.value + l3 * c.value;
                covered[static_cast<std::size_t>(x) * Grid + y] = 1;
            }
    }
    out.coverage = static_cast<double>(std::count(covered.begin(), covered.end(), 1)) / covered.size();
    if (!diameters.empty()) {
        // Only the middle element needs its sorted place; of 4 diameters this takes the third
        // smallest.
        std::nth_element(diameters.begin(), diameters.begin() + diameters.size() / 2, diameters.end());
        out.typicalGapDiameter = diameters[diameters.size() / 2];
    }
    return out;
}

AreaIntegral IntegrateOverTriangles(const Triangles& t) {
    AreaIntegral sum;
    for (const auto& corner : t.corners) {
        const PlanePoint &a = t.points[corner[0]], &b = t.points[corner[1]], &c = t.points[corner[2]];
        double area = 0.5 * std::fabs((b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y));
        sum.area += area;
        // A linear function's integral over a triangle is exactly the area times the mean of its
        // corners: area 2 with values 1, 2 and 6 gives 6.
        sum.integral += area * (a.value + b.value + c.value) / 3.0;
    }
    return sum;
}

}  // namespace probe
