// DelaunayOutput.h - the Delaunay triangles of Boost.Polygon's Voronoi sweep,
// collected as the sweep finds them, without building its Voronoi diagram.
//
// boost::polygon::voronoi_builder reports every bisector it starts and every
// Voronoi vertex it finds to an output object; voronoi_diagram is the
// library's own, which keeps cells, vertices and edges with pointers, colours
// and coordinates for any use. Each Voronoi vertex the sweep finds (a circle
// event) closes one Delaunay triangle: the two sites the builder names and
// the site of the bisector it hands back that ends there. So this output keeps
// nothing but the triangles, 12 bytes each (a diagram's half-edges and vertex
// centres took 128 bytes a site more): the builder holds each bisector by an
// opaque handle, and the handle here is the bisector's site itself.
//
// Where more than three sites lie on one circle (every square of a regular
// lattice), the sweep finds one vertex per triangle at the same place, and
// its triangles are a Delaunay triangulation of those sites like any other.
// For sites in general position they are the triangles of the library's
// diagram, walked vertex by vertex, in that order and with the same first
// corner; where sites share a circle the diagram joins its vertices into one
// and fans it, which may draw another diagonal across the circle.
//
// The builder's sweep offers no way to stop it, but it calls this output at
// every event, and its predicates to compare sites (given as its template
// argument, DelaunayOutput.cpp); there Ctrl-C throws Interrupted, which
// unwinds the builder. That is sound: the builder holds its state in standard
// containers only (its sites, the beach line, the queue of circle events), so
// leaving it between two events frees everything, and it is thrown away.
#pragma once

#include <array>
#include <boost/polygon/voronoi.hpp>
#include <cstdint>
#include <vector>

namespace probe {

// Points at integer coordinates, as the builder takes them
using LatticeSite = boost::polygon::point_data<int>;

// The Delaunay triangles of distinct `sites`, as indices into them; none for
// fewer than three sites or sites all on one line. The sites are freed once
// the builder holds its own copy of them.
std::vector<std::array<int, 3>> DelaunayTrianglesOfSites(std::vector<LatticeSite> sites);

// The output object voronoi_builder::construct fills; its members with a
// leading underscore are the interface the builder calls.
class DelaunayOutput {
public:
    // A planar triangulation of n sites has fewer than 2n triangles
    void _reserve(std::size_t sites) { corners_.reserve(2 * sites); }

    template <typename Site>
    void _process_single_site(const Site&) {}

    // A bisector of two sites, begun during a site event: one handle for each side.
    template <typename Site>
    std::pair<void*, void*> _insert_new_edge(const Site& site1, const Site& site2) {
        StopAtInterrupt();
        return {Handle(site1.initial_index()), Handle(site2.initial_index())};
    }

    // A Voronoi vertex where the bisectors `data12` and `data23` meet, and the
    // bisector of site1 and site3 that begins there.
    template <typename Site, typename Circle>
    std::pair<void*, void*> _insert_new_edge(const Site& site1, const Site& site3, const Circle&, void* data12,
                                             void* data23) {
        StopAtInterrupt();
        corners_.push_back({static_cast<int>(site3.initial_index()), SiteOf(data23), SiteOf(data12)});
        return {Handle(site1.initial_index()), Handle(site3.initial_index())};
    }

    void _build() {}

    // The triangles, once the builder is done, in the order it found them.
    std::vector<std::array<int, 3>> TakeTriangles() { return std::move(corners_); }

    // Throw Interrupted at Ctrl-C.
    static void StopAtInterrupt();

private:
    std::vector<std::array<int, 3>> corners_;

    // A handle is the index of the site on the bisector's side, plus one (never null)
    static void* Handle(std::size_t site) { return reinterpret_cast<void*>(static_cast<std::uintptr_t>(site) + 1); }
    static int SiteOf(void* handle) { return static_cast<int>(reinterpret_cast<std::uintptr_t>(handle) - 1); }
};

}  // namespace probe
