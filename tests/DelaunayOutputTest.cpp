// The Delaunay triangles collected from the Voronoi sweep: for sites in
// general position those of the library's own Voronoi diagram, walked vertex
// by vertex, in its order and with the same first corner; for sites where
// many lie on one circle (lattices, rings) a Delaunay triangulation of them,
// checked for what makes one: the triangles cover the convex hull once, and
// no site lies inside a triangle's circumcircle.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <functional>
#include <random>

#include "tools/probe/sources/measured/DelaunayOutput.h"

using namespace probe;

namespace {

// The triangles as the diagram gives them: each vertex's ring of cells, fanned from its incident edge's cell.
std::vector<std::array<int, 3>> TrianglesOfTheDiagram(const std::vector<LatticeSite>& sites) {
    std::vector<std::array<int, 3>> corners;
    if (sites.size() < 3) return corners;
    boost::polygon::voronoi_diagram<double> diagram;
    boost::polygon::construct_voronoi(sites.begin(), sites.end(), &diagram);
    for (const auto& vertex : diagram.vertices()) {
        std::vector<int> ring;
        const auto* edge = vertex.incident_edge();
        do {
            ring.push_back(static_cast<int>(edge->cell()->source_index()));
            edge = edge->rot_next();
        } while (edge != vertex.incident_edge());
        for (std::size_t i = 1; i + 1 < ring.size(); ++i) corners.push_back({ring[0], ring[i], ring[i + 1]});
    }
    return corners;
}

std::vector<LatticeSite> Lattice(int n, int step, const std::function<int(int, int)>& jitter) {
    std::vector<LatticeSite> sites;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) sites.emplace_back(i * step + jitter(i, j), j * step + jitter(j, i));
    return sites;
}

// Rings about one centre, as a measurement regular in theta and phi projects them
std::vector<LatticeSite> Rings(int rings, int perRing, double spacing) {
    std::vector<LatticeSite> sites{{0, 0}};
    for (int r = 1; r <= rings; ++r)
        for (int k = 0; k < perRing; ++k) {
            double angle = 2.0 * 3.14159265358979323846 * k / perRing;
            sites.emplace_back(static_cast<int>(std::lround(r * spacing * std::cos(angle))),
                               static_cast<int>(std::lround(r * spacing * std::sin(angle))));
        }
    return sites;
}

std::vector<LatticeSite> Scattered(int n, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> coordinate(-1000000, 1000000);
    std::vector<LatticeSite> sites;
    for (int i = 0; i < n; ++i) sites.emplace_back(coordinate(random), coordinate(random));
    return sites;
}

// Twice the signed area of the triangle a, b, c: positive when counter-clockwise
std::int64_t Cross(const LatticeSite& a, const LatticeSite& b, const LatticeSite& c) {
    return (std::int64_t{b.x()} - a.x()) * (std::int64_t{c.y()} - a.y()) -
           (std::int64_t{b.y()} - a.y()) * (std::int64_t{c.x()} - a.x());
}

// Twice the area of the convex hull of `sites`
std::int64_t TwiceHullArea(std::vector<LatticeSite> sites) {
    std::sort(sites.begin(), sites.end(),
              [](const LatticeSite& a, const LatticeSite& b) { return a.x() != b.x() ? a.x() < b.x() : a.y() < b.y(); });
    std::vector<LatticeSite> hull;
    for (int pass = 0; pass < 2; ++pass) {
        std::size_t start = hull.size();
        for (const LatticeSite& p : sites) {
            while (hull.size() >= start + 2 && Cross(hull[hull.size() - 2], hull.back(), p) <= 0) hull.pop_back();
            hull.push_back(p);
        }
        hull.pop_back();
        std::reverse(sites.begin(), sites.end());
    }
    std::int64_t area = 0;
    for (std::size_t i = 0; i < hull.size(); ++i) {
        const LatticeSite &p = hull[i], &q = hull[(i + 1) % hull.size()];
        area += std::int64_t{p.x()} * q.y() - std::int64_t{q.x()} * p.y();
    }
    return area;
}

// Exact for the incircle determinant of 32-bit coordinates
__extension__ typedef __int128 Wide;

// Whether d lies strictly inside the circumcircle of the counter-clockwise triangle a, b, c (exactly)
bool InsideCircumcircle(const LatticeSite& a, const LatticeSite& b, const LatticeSite& c, const LatticeSite& d) {
    Wide ax = a.x() - d.x(), ay = a.y() - d.y(), bx = b.x() - d.x(), by = b.y() - d.y();
    Wide cx = c.x() - d.x(), cy = c.y() - d.y();
    Wide det = (ax * ax + ay * ay) * (bx * cy - cx * by) - (bx * bx + by * by) * (ax * cy - cx * ay) +
                   (cx * cx + cy * cy) * (ax * by - bx * ay);
    return det > 0;
}

// Empty when `corners` is a Delaunay triangulation of `sites`, else what is wrong
std::string DelaunayFault(const std::vector<LatticeSite>& sites, const std::vector<std::array<int, 3>>& corners) {
    // Every triangle turns the same way and has area; they add up to the hull's
    std::int64_t area = 0;
    int sign = 0;
    std::map<std::pair<int, int>, int> directed;
    for (std::size_t t = 0; t < corners.size(); ++t) {
        const auto& c = corners[t];
        std::int64_t twice = Cross(sites[c[0]], sites[c[1]], sites[c[2]]);
        if (twice == 0) return "triangle " + std::to_string(t) + " has no area";
        if (sign == 0) sign = twice > 0 ? 1 : -1;
        if ((twice > 0 ? 1 : -1) != sign) return "triangle " + std::to_string(t) + " turns the other way";
        area += sign * twice;
        for (int k = 0; k < 3; ++k)
            if (directed[{c[k], c[(k + 1) % 3]}]++ > 0) return "triangle " + std::to_string(t) + " repeats an edge";
    }
    if (area != TwiceHullArea(sites)) return "the triangles cover " + std::to_string(area) + ", not the hull's area";
    // An edge with one triangle is on the hull: every site lies on its inner side
    for (const auto& [edge, count] : directed) {
        if (directed.count({edge.second, edge.first})) continue;
        for (const LatticeSite& p : sites)
            if (sign * Cross(sites[edge.first], sites[edge.second], p) < 0) return "an inner edge has one triangle";
    }
    // No site inside a triangle's circumcircle
    for (std::size_t t = 0; t < corners.size(); ++t) {
        const auto& c = corners[t];
        const LatticeSite &a = sites[c[0]], &b = sign > 0 ? sites[c[1]] : sites[c[2]], &d = sign > 0 ? sites[c[2]] : sites[c[1]];
        for (const LatticeSite& p : sites)
            if (InsideCircumcircle(a, b, d, p)) return "a site lies inside the circumcircle of triangle " + std::to_string(t);
    }
    return "";
}

TEST(DelaunayOutput, GivesADelaunayTriangulationAndTheDiagramsTrianglesInGeneralPosition) {
    struct Case {
        const char* name;
        std::vector<LatticeSite> sites;
        bool generalPosition;  // no four sites on one circle: the diagram's triangles, in its order
    };
    const Case cases[] = {
        {"square lattice: every cell's four corners on one circle", Lattice(40, 135, [](int, int) { return 0; }), false},
        {"lattice distorted by a unit here and there", Lattice(40, 135, [](int i, int j) { return (i * 7 + j * 3) % 5 == 0; }), false},
        {"lattice sheared by whole units", Lattice(30, 100, [](int i, int j) { return (i * j) % 3; }), false},
        {"rings of 72 points about a centre", Rings(25, 72, 1500.0), false},
        {"one ring of 24 points", Rings(1, 24, 100000.0), false},
        {"scattered points", Scattered(3000, 20261220), true},
        {"three points", {{0, 0}, {1000, 0}, {0, 1000}}, true},
        {"points on one line", {{0, 0}, {10, 10}, {20, 20}, {35, 35}}, true},
        {"two points", {{0, 0}, {5, 5}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::array<int, 3>> got = DelaunayTrianglesOfSites(c.sites);
        bool collinear = c.sites.size() < 3 || TwiceHullArea(c.sites) == 0;
        if (collinear) EXPECT_TRUE(got.empty());
        else EXPECT_EQ(DelaunayFault(c.sites, got), "");
        if (!c.generalPosition) continue;
        std::vector<std::array<int, 3>> expected = TrianglesOfTheDiagram(c.sites);
        ASSERT_EQ(got.size(), expected.size());
        for (std::size_t i = 0; i < got.size(); ++i)
            ASSERT_EQ(got[i], expected[i]) << "triangle " << i << " of " << got.size();
    }
}

}  // namespace
