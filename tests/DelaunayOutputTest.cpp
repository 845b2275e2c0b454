// The Delaunay triangles collected from the Voronoi sweep are those of the
// library's own Voronoi diagram, walked vertex by vertex: the same triangles
// in the same order with the same first corner, on point sets where many
// points lie on one circle (lattices, rings) as well as on scattered ones.
#include <gtest/gtest.h>

#include <cmath>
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

TEST(DelaunayOutput, GivesTheDiagramsTrianglesInItsOrder) {
    struct Case {
        const char* name;
        std::vector<LatticeSite> sites;
    };
    const Case cases[] = {
        {"square lattice: every cell's four corners on one circle", Lattice(40, 135, [](int, int) { return 0; })},
        {"lattice distorted by a unit here and there", Lattice(40, 135, [](int i, int j) { return (i * 7 + j * 3) % 5 == 0; })},
        {"lattice sheared by whole units", Lattice(30, 100, [](int i, int j) { return (i * j) % 3; })},
        {"rings of 72 points about a centre", Rings(25, 72, 1500.0)},
        {"one ring of 24 points", Rings(1, 24, 100000.0)},
        {"scattered points", Scattered(3000, 20261220)},
        {"three points", {{0, 0}, {1000, 0}, {0, 1000}}},
        {"points on one line", {{0, 0}, {10, 10}, {20, 20}, {35, 35}}},
        {"two points", {{0, 0}, {5, 5}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::array<int, 3>> expected = TrianglesOfTheDiagram(c.sites), got = DelaunayTrianglesOfSites(c.sites);
        ASSERT_EQ(got.size(), expected.size());
        for (std::size_t i = 0; i < got.size(); ++i)
            ASSERT_EQ(got[i], expected[i]) << "triangle " << i << " of " << got.size();
    }
}

}  // namespace
