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
        // The builder (40 bytes a site) is gone before the triangles are returned
        boost::polygon::voronoi_builder<int, CoordinateTraits, StoppablePredicates> builder;
        for (std::size_t i = 0; i < sites.size(); ++i) {
            if (i % CheckEvery == 0) DelaunayOutput::StopAtInterrupt();
            builder.insert_point(sites[i].x(), sites[i].y());
        }
        std::vector<LatticeSite>().swap(sites);
        builder.construct(&output);
    }
    return output.TakeTriangles();
}

}  // namespace probe
