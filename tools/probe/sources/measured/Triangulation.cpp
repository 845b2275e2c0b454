/*
 * Scattered points become a linear interpolant here: they are rounded to an integer lattice,
 * merged where they coincide, and joined into Delaunay triangles. PlaceOnLattice has to run before
 * TriangulateSites, which reads the merged points and fills in corners that index them. The
 * triangles then serve two uses: InterpolateOntoGrid samples them at the offset grid's points, and
 * IntegrateOverTriangles sums area and integral directly. Interpolation takes corners and vertices
 * separately, so a triangulation made in one plane can be applied to vertices moved to another,
 * provided the indices still match.
 */
#include "tools/probe/sources/measured/Triangulation.h"

#include <algorithm>
#include <cmath>

#include "tools/probe/sources/measured/DelaunayOutput.h"
#include "tools/probe/geometry/Geometry.h"
#include "tools/probe/system/Interrupts.h"
#include "tools/probe/system/SortInPieces.h"

namespace probe {

namespace {

const std::string Stopped = "the triangulation of measured points was stopped";

// Ctrl-C is looked at once every this many triangles or points of a loop.
constexpr std::size_t CheckEvery = 1 << 16;

}  // namespace

Triangles PlaceOnLattice(const std::vector<PlanePoint>& input) {
    // Average the points that share a lattice site: sort their sites, then merge equal runs
    Triangles t;
    // The input index breaks ties in the sort, so points on one site are summed in input order and
    // the rounded mean is reproducible.
    struct Placed {
        int ix, iy, input;
    };
    std::vector<Placed> placed;
    placed.reserve(input.size());
    for (std::size_t i = 0; i < input.size(); ++i) {
        if (i % CheckEvery == 0) StopIfInterrupted(Stopped);
        // Points off the lattice's range have no site
        if (!(std::fabs(input[i].x) <= MaxCoordinate && std::fabs(input[i].y) <= MaxCoordinate)) continue;
        // A NaN coordinate fails the comparisons above and is skipped too, so the rounded values
        // stay within 20 million steps of zero and fit an int. For example, x = 0.0123456 is
        // 12345.6 steps and goes to site 12346.
        placed.push_back({static_cast<int>(std::lround(input[i].x / LatticeStep)),
                          static_cast<int>(std::lround(input[i].y / LatticeStep)), static_cast<int>(i)});
    }
    SortInPieces(&placed, [](const Placed& a, const Placed& b) {
        return a.ix != b.ix ? a.ix < b.ix : (a.iy != b.iy ? a.iy < b.iy : a.input < b.input);
    }, Stopped);
    std::vector<int> counts;
    counts.reserve(placed.size());
    t.points.reserve(placed.size());
    // Inputs skipped above keep the -1.
    t.siteOfInput.assign(input.size(), -1);
    for (std::size_t i = 0; i < placed.size(); ++i) {
        if (i % CheckEvery == 0) StopIfInterrupted(Stopped);
        const Placed& p = placed[i];
        // Sorting made equal sites adjacent, so comparing with the previous entry finds each new
        // run. Sites (3,5), (3,5), (4,0) with values 2, 4, 7 give two points of value 3 and 7, and
        // siteOfInput 0, 0, 1.
        if (i == 0 || p.ix != placed[i - 1].ix || p.iy != placed[i - 1].iy) {
            t.points.push_back({p.ix * LatticeStep, p.iy * LatticeStep, 0.0});
            counts.push_back(0);
        }
        t.points.back().value += input[p.input].value;
        ++counts.back();
        t.siteOfInput[p.input] = static_cast<int>(t.points.size()) - 1;
    }
    // Until here value holds a sum; a point is created only together with its first input, so no
    // count is 0.
    for (std::size_t i = 0; i < t.points.size(); ++i) t.points[i].value /= counts[i];
    t.points.shrink_to_fit();
    return t;
}

void TriangulateSites(Triangles* t) {
    if (t->points.size() < 3) return;
    // The sites again as lattice coordinates: each point's are a whole number of steps
    std::vector<LatticeSite> sites;
    sites.reserve(t->points.size());
    for (const PlanePoint& p : t->points) {
        if (sites.size() % CheckEvery == 0) StopIfInterrupted(Stopped);
        // The division can land a hair off a whole number, and a plain cast could then drop to the
        // site below; rounding recovers the exact one. The sites keep the order of t->points,
        // which the corner indices depend on.
        sites.emplace_back(static_cast<int>(std::lround(p.x / LatticeStep)), static_cast<int>(std::lround(p.y / LatticeStep)));
    }
    // Each Voronoi vertex the sweep finds is a triangle
    t->corners = DelaunayTrianglesOfSites(std::move(sites));
}

Triangles TriangulatePoints(const std::vector<PlanePoint>& input) {
    Triangles t = PlaceOnLattice(input);
    TriangulateSites(&t);
    return t;
}

GridResampling InterpolateOntoGrid(const std::vector<std::array<int, 3>>& corners,
                                   const std::vector<PlanePoint>& vertices) {
    GridResampling out;
    // Flags rather than a counter, since a grid point on a shared edge is visited by both
    // triangles but must count once towards coverage.
    std::vector<char> covered(static_cast<std::size_t>(Grid) * Grid, 0);
    double spreadWeight = 0.0;
    for (std::size_t i = 0; i < corners.size(); ++i) {
        if (i % CheckEvery == 0) StopIfInterrupted(Stopped);
        const auto& corner = corners[i];
        const PlanePoint &a = vertices[corner[0]], &b = vertices[corner[1]], &c = vertices[corner[2]];
        if (!std::isfinite(a.x) || !std::isfinite(b.x) || !std::isfinite(c.x)) continue;
        // Only triangles that reach the window
        double lowX = std::min({a.x, b.x, c.x}), highX = std::max({a.x, b.x, c.x});
        double lowY = std::min({a.y, b.y, c.y}), highY = std::max({a.y, b.y, c.y});
        if (highX < -WindowHalfWidth || lowX > WindowHalfWidth || highY < -WindowHalfWidth || lowY > WindowHalfWidth)
            continue;
        // A triangle of no area interpolates nothing
        double twiceArea = std::fabs((b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y));
        // Written as a negation so that a NaN area is dropped as well; a zero area would leave
        // nothing to divide by in the weights below.
        if (!(twiceArea > 0.0)) continue;
        // The spread the interpolation adds, weighted by the power the triangle holds
        double power = 0.5 * twiceArea * std::fmax(0.0, a.value + b.value + c.value) / 3.0;
        // Squared edge lengths along each axis. A right triangle with legs s along the axes has 2
        // s^2 on each, which after the division by 12 adds a variance of s^2 / 6.
        double edgesAlpha = (b.x - a.x) * (b.x - a.x) + (c.x - b.x) * (c.x - b.x) + (a.x - c.x) * (a.x - c.x);
        double edgesBeta = (b.y - a.y) * (b.y - a.y) + (c.y - b.y) * (c.y - b.y) + (a.y - c.y) * (a.y - c.y);
        out.spreadAlpha += power * edgesAlpha / 12.0, out.spreadBeta += power * edgesBeta / 12.0;
        spreadWeight += power;
        // Grid coordinates of the corners
        double ax = CoordinateFromAlpha(a.x), ay = CoordinateFromBeta(a.y);
        double bx = CoordinateFromAlpha(b.x), by = CoordinateFromBeta(b.y);
        double cx = CoordinateFromAlpha(c.x), cy = CoordinateFromBeta(c.y);
        // Twice the signed area in grid coordinates. Its sign follows the winding of the corners
        // and cancels in l1 and l2, so either winding works.
        double det = (by - cy) * (ax - cx) + (cx - bx) * (ay - cy);
        // The 1e-9 keeps a grid point that rounding has pushed just outside the box: a lowest
        // corner at 5.0000000001 still starts at 5, not 6. A triangle lying between two grid lines
        // gets x0 > x1 and the loops do nothing.
        int x0 = std::max(0, static_cast<int>(std::ceil(std::min({ax, bx, cx}) - 1e-9)));
        int x1 = std::min(Grid - 1, static_cast<int>(std::floor(std::max({ax, bx, cx}) + 1e-9)));
        int y0 = std::max(0, static_cast<int>(std::ceil(std::min({ay, by, cy}) - 1e-9)));
        int y1 = std::min(Grid - 1, static_cast<int>(std::floor(std::max({ay, by, cy}) + 1e-9)));
        // Interpolate at the grid points inside the triangle, its edges included
        for (int x = x0; x <= x1; ++x)
            for (int y = y0; y <= y1; ++y) {
                // Barycentric weights: l1 is 1 at corner a and 0 along the side from b to c, and
                // the three sum to 1.
                double l1 = ((by - cy) * (x - cx) + (cx - bx) * (y - cy)) / det;
                double l2 = ((cy - ay) * (x - cx) + (ax - cx) * (y - cy)) / det;
                double l3 = 1.0 - l1 - l2;
                const double slack = -1e-9;
                // With this slack neighbours both claim a point on their common edge, so rounding
                // opens no seam; the later one overwrites a value that agrees up to rounding.
                if (l1 < slack || l2 < slack || l3 < slack) continue;
                out.density.at(x, y) = l1 * a.value + l2 * b.value + l3 * c.value;
                covered[static_cast<std::size_t>(x) * Grid + y] = 1;
            }
    }
    out.coverage = static_cast<double>(std::count(covered.begin(), covered.end(), 1)) / covered.size();
    // With no power held the sums are 0 already, and skipping the division keeps them from turning
    // into NaN.
    if (spreadWeight > 0.0) out.spreadAlpha /= spreadWeight, out.spreadBeta /= spreadWeight;
    return out;
}

GridResampling ResampleOntoGrid(const std::vector<PlanePoint>& offsets) {
    Triangles t = TriangulatePoints(offsets);
    return InterpolateOntoGrid(t.corners, t.points);
}

AreaIntegral IntegrateOverTriangles(const Triangles& t) {
    AreaIntegral sum;
    for (std::size_t i = 0; i < t.corners.size(); ++i) {
        if (i % CheckEvery == 0) StopIfInterrupted(Stopped);
        const auto& corner = t.corners[i];
        const PlanePoint &a = t.points[corner[0]], &b = t.points[corner[1]], &c = t.points[corner[2]];
        auto length = [](const PlanePoint& p, const PlanePoint& q) { return std::hypot(p.x - q.x, p.y - q.y); };
        double area = 0.5 * std::fabs((b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y));
        // The longest edge alone decides: a sliver with edges 0.06, 0.06 and 0.11 counts as gap
        // however small its area.
        if (std::max({length(a, b), length(b, c), length(c, a)}) > MaxCoveringEdge) {
            sum.gapArea += area, sum.gapIntegral += area * (a.value + b.value + c.value) / 3.0;
            continue;
        }
        sum.area += area;
        // Area times the mean of the corner values is the exact integral of a linear function over
        // a triangle.
        sum.integral += area * (a.value + b.value + c.value) / 3.0;
    }
    return sum;
}

}  // namespace probe
