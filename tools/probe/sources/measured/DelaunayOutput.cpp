#include "tools/probe/sources/measured/DelaunayOutput.h"

#include "tools/probe/system/Interrupts.h"

namespace probe {

namespace {

// Ctrl-C is looked at once every this many steps of a loop.
constexpr std::size_t CheckEvery = 1 << 16;

void StopTriangulation() { StopIfInterrupted("the triangulation of measured points was stopped"); }

}  // namespace

void DelaunayOutput::StopAtInterrupt() {
    if (InterruptRequested()) StopTriangulation();
}

namespace {

// The builder's own predicates, but for its comparison of two sites, which
// first looks for Ctrl-C: the builder sorts its sites with it before the
// sweep begins (a second or more for millions of sites, with no event between).
using CoordinateTraits = boost::polygon::detail::voronoi_ctype_traits<int>;
struct StoppablePredicates : boost::polygon::detail::voronoi_predicates<CoordinateTraits> {
    using Base = boost::polygon::detail::voronoi_predicates<CoordinateTraits>;
    template <typename Site, typename Circle>
    class event_comparison_predicate : public Base::template event_comparison_predicate<Site, Circle> {
        using Compare = typename Base::template event_comparison_predicate<Site, Circle>;

    public:
        using Compare::operator();
        bool operator()(const Site& lhs, const Site& rhs) const {
            if (InterruptRequested()) StopTriangulation();
            return Compare::operator()(lhs, rhs);
        }
    };
};

}  // namespace

std::vector<std::array<int, 3>> DelaunayTrianglesOfSites(std::vector<LatticeSite> sites) {
    if (sites.size() < 3) return {};
    DelaunayOutput output;
    {
        // The builder (40 bytes a site) is gone before the triangles are collected
        boost::polygon::voronoi_builder<int, CoordinateTraits, StoppablePredicates> builder;
        for (std::size_t i = 0; i < sites.size(); ++i) {
            if (i % CheckEvery == 0) DelaunayOutput::StopAtInterrupt();
            builder.insert_point(sites[i].x(), sites[i].y());
        }
        std::vector<LatticeSite>().swap(sites);
        builder.construct(&output);
    }
    return output.Triangles();
}

int DelaunayOutput::AddEdge(int cell1, int cell2) {
    int first = static_cast<int>(edges_.size());
    edges_.push_back({cell1});
    edges_.push_back({cell2});
    return first;
}

std::pair<void*, void*> DelaunayOutput::JoinAtVertex(int cell1, int cell3, double x, double y, int edge12,
                                                     int edge23) {
    // The new vertex starts both old half-edges and the new bisector's second half
    int vertex = static_cast<int>(vertices_.size());
    vertices_.push_back({x, y});
    edges_[edge12].vertex0 = vertex;
    edges_[edge23].vertex0 = vertex;
    int first = AddEdge(cell1, cell3), second = first + 1;
    edges_[second].vertex0 = vertex;
    // Link the three cells' boundaries through the vertex, as the diagram does
    edges_[edge12].prev = first;
    edges_[first].next = edge12;
    edges_[edge12 ^ 1].next = edge23;
    edges_[edge23].prev = edge12 ^ 1;
    edges_[edge23 ^ 1].next = second;
    edges_[second].prev = edge23 ^ 1;
    return {Handle(first), Handle(second)};
}

void DelaunayOutput::RemoveEdge(int edge) {
    // The far end's half-edges start at the near end from now on
    int vertex = edges_[edge].vertex0, twin = edge ^ 1;
    for (int e = RotateNext(twin); e != twin; e = RotateNext(e)) edges_[e].vertex0 = vertex;
    // Join the two ends' rings around the gap the edge leaves
    int rotPrev1 = RotatePrevious(edge), rotNext1 = RotateNext(edge);
    int rotPrev2 = RotatePrevious(twin), rotNext2 = RotateNext(twin);
    edges_[rotNext1 ^ 1].next = rotPrev2;
    edges_[rotPrev2].prev = rotNext1 ^ 1;
    edges_[rotPrev1].prev = rotNext2 ^ 1;
    edges_[rotNext2 ^ 1].next = rotPrev1;
}

std::vector<std::array<int, 3>> DelaunayOutput::Triangles() {
    // Remove the edges whose ends are one vertex to the diagram's tolerance
    using Traits = boost::polygon::voronoi_diagram_traits<double>;
    using Vertex = Traits::vertex_type;
    Traits::vertex_equality_predicate_type same;
    std::vector<char> removed(edges_.size() / 2, 0);
    for (std::size_t e = 0; e < edges_.size(); e += 2) {
        if (e % CheckEvery == 0) StopAtInterrupt();
        int v1 = edges_[e].vertex0, v2 = edges_[e + 1].vertex0;
        if (v1 < 0 || v2 < 0) continue;
        if (same(Vertex(vertices_[v1].x, vertices_[v1].y), Vertex(vertices_[v2].x, vertices_[v2].y))) {
            RemoveEdge(static_cast<int>(e));
            removed[e / 2] = 1;
        }
    }
    // Each remaining vertex's incident edge: the last half-edge that leaves it
    std::vector<int> incident(vertices_.size(), -1);
    for (std::size_t e = 0; e < edges_.size(); ++e)
        if (!removed[e / 2] && edges_[e].vertex0 >= 0) incident[edges_[e].vertex0] = static_cast<int>(e);
    // Each vertex a triangle, or a fan from its incident edge's cell
    std::vector<std::array<int, 3>> corners;
    corners.reserve(vertices_.size());
    std::vector<int> ring;
    for (std::size_t v = 0; v < incident.size(); ++v) {
        if (v % CheckEvery == 0) StopAtInterrupt();
        int start = incident[v];
        if (start < 0) continue;
        ring.clear();
        int e = start;
        do {
            ring.push_back(edges_[e].cell);
            e = RotateNext(e);
        } while (e != start);
        for (std::size_t i = 1; i + 1 < ring.size(); ++i) corners.push_back({ring[0], ring[i], ring[i + 1]});
    }
    return corners;
}

}  // namespace probe
