// DelaunayOutput.h - the Delaunay triangles of Boost.Polygon's Voronoi sweep,
// collected without building its Voronoi diagram.
//
// boost::polygon::voronoi_builder reports every bisector it starts and every
// Voronoi vertex it finds to an output object; voronoi_diagram is the
// library's own, which keeps cells, vertices and edges with pointers, colours
// and coordinates for any use. Only the triangles are needed here, so this
// output keeps the least that finds them: per half-edge its cell, its start
// vertex and its neighbours in the cell, as indices (16 bytes in place of 48),
// and per vertex its centre.
//
// It gives the same triangles, in the same order and with the same first
// corner, as walking the diagram's vertices: it links the half-edges as the
// diagram links them, removes the same edges (both ends within
// voronoi_diagram_traits' 128 ULPs, so that the vertices of points on one
// circle become one) and starts each vertex's ring at the cell the diagram
// names as the vertex's incident edge (the last half-edge leaving it). A
// vertex shared by more than three cells is split into a fan from that cell.
//
// Storage is reserved as the diagram reserves it: for n sites, 6n half-edges
// and 2n vertices (a planar diagram has fewer than 3n edges and 2n vertices).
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
    void _reserve(std::size_t sites) {
        edges_.reserve(6 * sites);
        vertices_.reserve(2 * sites);
    }

    template <typename Site>
    void _process_single_site(const Site&) {}

    // A bisector of two sites, begun during a site event.
    template <typename Site>
    std::pair<void*, void*> _insert_new_edge(const Site& site1, const Site& site2) {
        StopAtInterrupt();
        int first = AddEdge(static_cast<int>(site1.initial_index()), static_cast<int>(site2.initial_index()));
        return {Handle(first), Handle(first + 1)};
    }

    // A Voronoi vertex where the bisectors `data12` and `data23` meet, and the
    // bisector of site1 and site3 that begins there.
    template <typename Site, typename Circle>
    std::pair<void*, void*> _insert_new_edge(const Site& site1, const Site& site3, const Circle& circle, void* data12,
                                             void* data23) {
        StopAtInterrupt();
        return JoinAtVertex(static_cast<int>(site1.initial_index()), static_cast<int>(site3.initial_index()),
                            circle.x(), circle.y(), Index(data12), Index(data23));
    }

    void _build() {}

    // The triangles, once the builder is done; see the header comment.
    std::vector<std::array<int, 3>> Triangles();

private:
    struct HalfEdge {
        int cell;         // the site whose cell it bounds
        int vertex0 = -1;  // where it starts, -1 for a ray from infinity
        int next = -1, prev = -1;
    };
    struct Centre {
        double x, y;
    };
    std::vector<HalfEdge> edges_;  // twins side by side: the twin of e is e ^ 1
    std::vector<Centre> vertices_;

    // The builder holds half-edges as opaque pointers: here, the index plus one
    static void* Handle(int edge) { return reinterpret_cast<void*>(static_cast<std::uintptr_t>(edge) + 1); }
    static int Index(void* handle) { return static_cast<int>(reinterpret_cast<std::uintptr_t>(handle) - 1); }

    int AddEdge(int cell1, int cell2);

public:
    // Throw Interrupted at Ctrl-C.
    static void StopAtInterrupt();
    std::pair<void*, void*> JoinAtVertex(int cell1, int cell3, double x, double y, int edge12, int edge23);
    int RotateNext(int edge) const { return edges_[edge].prev ^ 1; }
    int RotatePrevious(int edge) const { return edges_[edge ^ 1].next; }
    void RemoveEdge(int edge);
};

}  // namespace probe
