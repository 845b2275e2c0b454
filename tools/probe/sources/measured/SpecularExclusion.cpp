/*
 * Replaces the BSDF in a cone about the unscattered direction k with a power law drawn from the
 * ring around it, and judges whether a core that was not excluded looks like a specular beam.
 * FitRing does the shared work: FitSpecularFill turns its failures into refusals, while
 * JudgeSpecularCore turns them into a verdict. A successful fill is then applied twice, to the
 * triangle sites by FillSpecularSites and to the grid by FillSpecularGrid, each returning the
 * power its change accounts for. Distances from k are measured between projected directions, so
 * cone angles enter as sines.
 */
#include "tools/probe/sources/measured/SpecularExclusion.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "tables/ModelFacts.h"
#include "tools/probe/system/FormatNumbers.h"

namespace probe {

namespace {

using mvt::RadiansPerDegree;
// Each grid cell in the cone is averaged over this many points a side.
constexpr int CellSamples = 12;

// The result is in units of the projected unit disc, not an angle, and is compared with the radii
// SpecularConeRadius gives.
double DistanceFrom(const PlanePoint& p, const Vec3& k) { return std::hypot(p.x - k.x, p.y - k.y); }

// The smallest distance between distinct points (further apart than one lattice step).
double SmallestSpacing(std::vector<PlanePoint> points) {
    // Sorting by x lets the inner loop stop as soon as the gap in x alone reaches the best
    // distance, since no later point can then be closer.
    std::sort(points.begin(), points.end(), [](const PlanePoint& a, const PlanePoint& b) { return a.x < b.x; });
    double best = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < points.size(); ++i)
        for (std::size_t j = i + 1; j < points.size() && points[j].x - points[i].x < best; ++j) {
            double d = std::hypot(points[j].x - points[i].x, points[j].y - points[i].y);
            // Points within one lattice step count as the same point; without this, repeated
            // points would shrink the spacing to almost nothing. With no distinct pair the result
            // stays infinite, and FitRing limits it to the cone radius.
            if (d > LatticeStep) best = std::min(best, d);
        }
    return best;
}

// The density at offsets (alpha, beta) of the power-law fill and of the flat one.
void FillDensities(const SpecularFill& fill, double alpha, double beta, double* powerLaw, double* flat) {
    Vec3 d = DirectionOf(fill.frame, alpha, beta);
    // The offsets are two components of a unit vector, so this is the third, the cosine to k.
    // Offsets outside the unit disc give 0, and both densities are then 0.
    double gamma = std::sqrt(std::fmax(0.0, 1.0 - alpha * alpha - beta * beta));
    double x = std::hypot(d.x - fill.frame.k.x, d.y - fill.frame.k.y);
    // A direction below the surface gets a cosine of 0 instead of a negative one.
    double dz = std::fmax(0.0, d.z);
    *powerLaw = gamma > 0.0 ? DensityFromBsdf(fill.Bsdf(x), dz, gamma) : 0.0;
    *flat = gamma > 0.0 ? DensityFromBsdf(fill.edgeBsdf, dz, gamma) : 0.0;
}

}  // namespace

// Turns a half-angle into a distance on the projected disc: 1 degree gives about 0.01745.
double SpecularConeRadius(double deg) { return std::sin(deg * RadiansPerDegree); }

// The edge belongs to the cone, while FitRing's ring starts strictly outside it, so no point is
// both filled and fitted. Only x and y are compared.
bool WithinSpecularCone(const Vec3& d, const Vec3& k, double radius) {
    return std::hypot(d.x - k.x, d.y - k.y) <= radius;
}

// Returns an empty string when the options can be used, otherwise the message. A fill is limited
// by the window, and a cone that is only set aside by 90 degrees.
std::string FindSpecularOptionProblem(double excludeDeg, double resolutionDeg, bool fills) {
    if (!std::isfinite(excludeDeg) || !(excludeDeg > 0.0))
        return FormatNumbers("--exclude-specular %g: the cone set aside about the unscattered direction needs a "
                             "finite half-angle above 0 (degrees)",
                             excludeDeg);
    if (!fills && !(excludeDeg < 90.0))
        return FormatNumbers("--exclude-specular %g: the half-angle must be below 90 degrees", excludeDeg);
    // The ring the fill comes from must hold points of the window, or the tables hold no measured point near k
    if (fills && !(SpecularConeRadius(excludeDeg) < WindowHalfWidth))
        return FormatNumbers("--exclude-specular %g: the cone would cover the whole +-%g window the tables hold, "
                             "which would then be made up; set aside at most ",
                             excludeDeg, WindowHalfWidth) +
               FormatNumbers("%.3g deg (the peak and its beam profile only)",
                             std::asin(WindowHalfWidth) / RadiansPerDegree);
    // NaN stands for a resolution that was not given, which is allowed; FitRing then takes the
    // spacing of the points instead.
    if (std::isnan(resolutionDeg)) return std::string();
    if (!std::isfinite(resolutionDeg) || !(resolutionDeg > 0.0) || !(resolutionDeg < excludeDeg))
        return FormatNumbers("--resolution %g: the instrument's resolution must be finite, above 0 and below "
                             "--exclude-specular %g (degrees)",
                             resolutionDeg, excludeDeg);
    return std::string();
}

// With g above 0 the law grows without bound towards k, so it is held constant inside the
// resolution. For a = 0.001, g = 2 and a resolution of 0.002, x = 0.01 gives 10 and x = 0 gives
// 250.
double SpecularFill::Bsdf(double x) const { return a * std::pow(std::fmax(x, resolution), -g); }

namespace {

// The fill the ring gives, and what keeps it from serving: too few points on the ring (or points not reaching
// its outer edge), or a ring on the beam's flank; with the figures the refusals name.
struct RingFit {
    enum Status { Fitted, ShortReach, TooFew, Flank } status = Fitted;
    SpecularFill fill;
    // The reach is the distance of the furthest point from k, low and high are the nearest and
    // furthest distances used in the fit, and edgeLaw is the power law at the cone's edge. An
    // early return leaves the later figures at 0.
    double reach = 0.0, points = 0.0, low = 0.0, high = 0.0, edgeLaw = 0.0;
};

// The checks run in order of need: the points must reach the outer edge, then suffice for a line,
// then not show a beam. Only a result with status Fitted has its resolution worked out.
RingFit FitRing(const std::vector<PlanePoint>& projected, const RayFrameAxes& frame, double excludeDeg,
                double resolutionDeg) {
    RingFit r;
    SpecularFill& fill = r.fill;
    fill.frame = frame;
    fill.radius = SpecularConeRadius(excludeDeg);
    // The ring runs from the cone's edge to three times its angle: for 2 degrees, from about
    // 0.0349 to 0.1045.
    double outer = SpecularConeRadius(3.0 * excludeDeg);
    const Vec3& k = frame.k;
    for (const PlanePoint& p : projected)
        if (std::isfinite(p.x) && std::isfinite(p.y)) r.reach = std::fmax(r.reach, DistanceFrom(p, k));
    if (r.reach < outer) {
        r.status = RingFit::ShortReach;
        return r;
    }
    // Least squares of log10 BSDF on log10 x over the lit points of the ring
    double n = 0.0, sx = 0.0, sy = 0.0, sxx = 0.0, sxy = 0.0, low = outer, high = 0.0;
    // The three uses need different points. The spacing is sought among all points out to the
    // outer edge, the cone included; the flat mean keeps zero and negative values; the logarithmic
    // fit can take only positive ones.
    std::vector<PlanePoint> near, ring;  // ring: x and the signed value of every point on it
    for (const PlanePoint& p : projected) {
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) continue;
        double x = DistanceFrom(p, k);
        if (x <= outer) near.push_back(p);
        if (x > fill.radius && x <= outer && std::isfinite(p.value)) ring.push_back({x, 0.0, p.value});
        if (x <= fill.radius || x > outer || !(p.value > 0.0) || !std::isfinite(p.value)) continue;
        double lx = std::log10(x), ly = std::log10(p.value);
        n += 1.0, sx += lx, sy += ly, sxx += lx * lx, sxy += lx * ly;
        low = std::fmin(low, x), high = std::fmax(high, x);
    }
    r.points = n, r.low = low, r.high = high;
    // This is the denominator of the slope and is 0 when all fitted points lie at one distance, so
    // it must be tested before the division below.
    double spread = n * sxx - sx * sx;
    if (n < MinSpecularRingPoints || high < MinSpecularRingSpread * low || !(spread > 0.0)) {
        r.status = RingFit::TooFew;
        return r;
    }
    // The slope of the line in log-log coordinates is the exponent with its sign turned. A BSDF of
    // 100 at x = 0.01 and 1 at x = 0.1 has slope -2, so g = 2 and a = 0.01.
    double slope = (n * sxy - sx * sy) / spread;
    fill.g = -slope;
    fill.a = std::pow(10.0, (sy - slope * sx) / n);
    fill.ringPoints = static_cast<int>(n);
    // The flat fill: the mean of the innermost tenth of the ring, at least MinSpecularRingPoints
    std::size_t inner = std::min(ring.size(), std::max<std::size_t>(MinSpecularRingPoints, ring.size() / 10));
    // Only the innermost points need to be in order, so the rest of the ring is left unsorted.
    std::partial_sort(ring.begin(), ring.begin() + inner, ring.end(),
                      [](const PlanePoint& p, const PlanePoint& q) { return p.x < q.x; });
    for (std::size_t i = 0; i < inner; ++i) fill.edgeBsdf += ring[i].value / inner;
    // The mean is taken over signed values so that noise can cancel; if it still ends below zero
    // it is set to 0, since a BSDF cannot be negative.
    fill.edgeBsdf = std::fmax(0.0, fill.edgeBsdf);
    // A ring on the beam's flank is no scatter lobe
    r.edgeLaw = fill.Bsdf(fill.radius);
    // Either sign is enough: a fall steeper than the limit, or innermost points well above the
    // line at the cone's edge, where the curve turns up towards the beam.
    if (fill.g > MaxSpecularRingSlope || fill.edgeBsdf > MaxSpecularRingExcess * r.edgeLaw) {
        r.status = RingFit::Flank;
        return r;
    }
    fill.resolutionGiven = !std::isnan(resolutionDeg);
    double resolution = fill.resolutionGiven ? SpecularConeRadius(resolutionDeg) : SmallestSpacing(std::move(near));
    // The flat core of the law may not reach past the cone, whatever the spacing found; this also
    // limits an infinite spacing.
    fill.resolution = std::fmin(resolution, fill.radius);
    return r;
}

// What the sites within the cone `radius` about k carry of the triangles' integral.
double PowerOfSitesWithin(const Triangles& t, const Vec3& k, double radius) {
    std::vector<char> inCone(t.points.size(), 0);
    for (std::size_t i = 0; i < t.points.size(); ++i) inCone[i] = DistanceFrom(t.points[i], k) <= radius;
    double power = 0.0;
    for (const auto& c : t.corners) {
        // A triangle with no corner in the cone adds nothing and is skipped. One that straddles
        // the edge counts only for its corners inside.
        if (!inCone[c[0]] && !inCone[c[1]] && !inCone[c[2]]) continue;
        const PlanePoint &a = t.points[c[0]], &b = t.points[c[1]], &d = t.points[c[2]];
        double area = 0.5 * std::fabs((b.x - a.x) * (d.y - a.y) - (d.x - a.x) * (b.y - a.y));
        double carried = 0.0;
        for (int v : c)
            if (inCone[v]) carried += t.points[v].value;
        // The integral of a linear function over a triangle is its area times the mean of the
        // corners, so each corner carries a third. With area 0.0003 and corners 10 and 20 inside
        // the cone, the third outside, the share is 0.003.
        power += area * carried / 3.0;
    }
    return power;
}

}  // namespace

// Either returns a fill whose status was Fitted or throws, with where at the head of the message
// to name the measurement.
SpecularFill FitSpecularFill(const std::vector<PlanePoint>& projected, const RayFrameAxes& frame, double excludeDeg,
                             double resolutionDeg, const std::string& where) {
    RingFit r = FitRing(projected, frame, excludeDeg, resolutionDeg);
    const SpecularFill& fill = r.fill;
    if (r.status == RingFit::ShortReach)
        throw std::runtime_error(where +
                                 FormatNumbers(": --exclude-specular %g: the scatter under the peak is filled "
                                               "from the ring between %g and %g deg about the unscattered "
                                               "direction, but the points reach only ",
                                               excludeDeg, excludeDeg, 3.0 * excludeDeg) +
                                 FormatNumbers("%.3g deg from it: give a smaller --exclude-specular",
                                               std::asin(std::fmin(1.0, r.reach)) / RadiansPerDegree));
    // With no point fitted, low and high hold only their starting values, so the message gives a
    // factor of 1 instead of their ratio.
    if (r.status == RingFit::TooFew)
        throw std::runtime_error(
            where +
            FormatNumbers(": --exclude-specular %g: %.0f points with a value above 0 lie on the ring between "
                          "%g and %g deg about the unscattered direction",
                          excludeDeg, r.points, excludeDeg, 3.0 * excludeDeg) +
            FormatNumbers(" (their distances from it span a factor %.3g); the power law that fills the cone needs at "
                          "least %g, spanning a factor ",
                          r.points > 0.0 ? r.high / r.low : 1.0, static_cast<double>(MinSpecularRingPoints)) +
            FormatNumbers("%g: give a larger --exclude-specular, or measure more finely near the specular direction",
                          MinSpecularRingSpread));
    // A ring on the beam's flank is no scatter lobe: refuse the cone rather than fill it from the beam
    if (r.status == RingFit::Flank)
        throw std::runtime_error(
            where +
            FormatNumbers(": --exclude-specular %g: the ring between %g and %g deg about the unscattered "
                          "direction falls as x^-%.3g",
                          excludeDeg, excludeDeg, 3.0 * excludeDeg, fill.g) +
            FormatNumbers(", and the mean of its innermost points is %.3g times that power law at the cone's edge; "
                          "a scatter lobe falls at most as x^-%g and curves below the line there (at most %g times "
                          "it), so the ring holds the specular beam's flank: give a larger --exclude-specular, "
                          "just wider than the beam",
                          r.edgeLaw > 0.0 ? fill.edgeBsdf / r.edgeLaw : 0.0, MaxSpecularRingSlope,
                          MaxSpecularRingExcess));
    return fill;
}

// Runs the same ring fit as the exclusion, but without throwing: a beam's flank on the ring
// already settles the verdict, and a ring that cannot be fitted leaves it open.
SpecularCore JudgeSpecularCore(const Triangles& triangles, const RayFrameAxes& frame, double deg) {
    RingFit r = FitRing(triangles.points, frame, deg, NAN);
    if (r.status == RingFit::Flank) return SpecularCore::Beam;
    if (r.status != RingFit::Fitted) return SpecularCore::Unjudged;
    // The power the cone would hold if the scatter stayed at its edge level: a radius of 0.01 and
    // an edge BSDF of 5 give about 0.00157. The core is a beam when its sites carry more than
    // MinBeamCoreExcess times this.
    double flat = mvt::Pi * r.fill.radius * r.fill.radius * r.fill.edgeBsdf;
    return PowerOfSitesWithin(triangles, frame.k, r.fill.radius) > MinBeamCoreExcess * flat ? SpecularCore::Beam
                                                                                            : SpecularCore::Scatter;
}

double FillSpecularSites(const SpecularFill& fill, Triangles* triangles, std::vector<PlanePoint>* vertices) {
    const Vec3& k = fill.frame.k;
    // The integral must be taken before the loop overwrites the sites, as the result is the power
    // before less the power after. It is negative where the fill holds more than was measured.
    double measured = IntegrateOverTriangles(*triangles).integral;
    for (std::size_t i = 0; i < triangles->points.size(); ++i) {
        PlanePoint& s = triangles->points[i];
        double x = DistanceFrom(s, k);
        // Written as a negation so that a site whose distance is NaN is skipped as well.
        if (!(x <= fill.radius)) continue;
        s.value = fill.Bsdf(x);
        PlanePoint& v = (*vertices)[i];
        // Vertices match sites by index. One without finite offsets gets no density, but its
        // site's BSDF has already been replaced and still counts in the power.
        if (!std::isfinite(v.x)) continue;
        double dz = std::sqrt(std::fmax(0.0, 1.0 - s.x * s.x - s.y * s.y));
        // The density about k needs the cosine to k as well as the cosine to the normal; a
        // direction at 90 degrees or more from k gets 0.
        double gamma = Dot({s.x, s.y, dz}, k);
        v.value = gamma > 0.0 ? DensityFromBsdf(s.value, dz, gamma) : 0.0;
    }
    return measured - IntegrateOverTriangles(*triangles).integral;
}

double FillSpecularGrid(const SpecularFill& fill, Density* density) {
    const double step = mvt::GridStep;
    double more = 0.0;
    for (int ix = 0; ix < Grid; ++ix)
        for (int iy = 0; iy < Grid; ++iy) {
            double alpha = AlphaFromCoordinate(ix), beta = BetaFromCoordinate(iy);
            Vec3 d = DirectionOf(fill.frame, alpha, beta);
            // A grid point is filled or left as a whole, by whether its centre lies in the cone,
            // even if its cell crosses the edge.
            if (!WithinSpecularCone(d, fill.frame.k, fill.radius)) continue;
            double powerLaw = 0.0, flat = 0.0;
            // The law can vary strongly within one cell near k, so the value at the centre would
            // misstate the cell's power. The 12 by 12 samples sit at the middles of equal parts,
            // from -11/24 to +11/24 of a step.
            for (int i = 0; i < CellSamples; ++i)
                for (int j = 0; j < CellSamples; ++j) {
                    double p = 0.0, f = 0.0;
                    FillDensities(fill, alpha + ((i + 0.5) / CellSamples - 0.5) * step,
                                  beta + ((j + 0.5) / CellSamples - 0.5) * step, &p, &f);
                    powerLaw += p, flat += f;
                }
            powerLaw /= CellSamples * CellSamples, flat /= CellSamples * CellSamples;
            // Only the power law is stored. The flat fill is worked out just for comparison, and
            // the sum below gathers how much more window power the law puts in than the flat fill
            // would.
            density->at(ix, iy) = powerLaw;
            more += TrapezoidWeight(ix, iy) * (powerLaw - flat) * step * step;
        }
    return more;
}

// The resolution is turned back into degrees with the inverse of SpecularConeRadius, while a and g
// stay as fitted, for distances on the projected disc.
nlohmann::json SpecularFillJson(const SpecularFill& fill, const std::string& where) {
    return {{"measurement", where},
            {"a", fill.a},
            {"g", fill.g},
            {"edge_bsdf", fill.edgeBsdf},
            {"resolution_deg", std::asin(fill.resolution) / RadiansPerDegree},
            {"resolution_given", fill.resolutionGiven},
            {"ring_points", fill.ringPoints}};
}

}  // namespace probe
