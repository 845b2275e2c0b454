#include "tools/probe/sources/measured/TotalPowerError.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "tools/probe/system/Interrupts.h"

namespace probe {

namespace {

const std::string Stopped = "the error of the total power was being estimated";

// Ctrl-C is looked at once every this many triangles or points of a loop.
constexpr std::size_t CheckEvery = 1 << 16;

// The stand-in's nodes: a tenth of a decade of x each, from 1e-9 (nearer b0 counts as there) to beyond 2, the
// largest distance within the disc.
constexpr double NodesPerDecade = 10.0;
constexpr double NearestX = 1e-9;
constexpr int NodeCount = 100;

// Between the point at b0 and the nearest others the stand-in falls smoothly, as a Gaussian core does; a fall
// of more than this much there is a core the points do not resolve, and the stand-in's shape a guess.
constexpr double MaxCoreFall = 4.0;

// A node this near b0 (in the natural log of x: ten lattice steps, Triangulation.h) holds the point at b0 itself.
const double CentreLogX = std::log(10.0 * LatticeStep);

// The natural log of the distance (dx, dy), without the care of hypot: distances here are far from the
// ends of the double range.
double LogDistance(double dx, double dy) { return 0.5 * std::log(dx * dx + dy * dy); }

// A stand-in that changes by less than this factor across a triangle is taken as its chord there.
constexpr double FlatAcross = 1.01;

// The finest subdivision of a triangle along each edge.
constexpr int MostParts = 24;

}  // namespace

RadialFallOff::RadialFallOff(const std::vector<PlanePoint>& sites, double centreX, double centreY)
    : centreX_(centreX), centreY_(centreY) {
    // Sums of log x and of the values, and counts, per tenth of a decade
    std::vector<double> sumLogX(NodeCount, 0.0), sumValue(NodeCount, 0.0);
    std::vector<int> count(NodeCount, 0);
    const double nearest = std::log(NearestX), perNode = std::log(10.0) / NodesPerDecade;
    for (std::size_t i = 0; i < sites.size(); ++i) {
        if (i % CheckEvery == 0) StopIfInterrupted(Stopped);
        const PlanePoint& p = sites[i];
        double logX = std::fmax(nearest, LogDistance(p.x - centreX, p.y - centreY));
        int node = std::clamp(static_cast<int>(std::floor((logX - nearest) / perNode)), 0, NodeCount - 1);
        sumLogX[node] += logX, sumValue[node] += p.value, ++count[node];
    }
    for (int n = 0; n < NodeCount; ++n) {
        if (count[n] == 0 || !(sumValue[n] > 0.0)) continue;
        logX_.push_back(sumLogX[n] / count[n]);
        logValue_.push_back(std::log(sumValue[n] / count[n]));
    }
}

double RadialFallOff::At(double x, double y) const {
    double logX = LogDistance(x - centreX_, y - centreY_);
    if (logX <= logX_.front()) return std::exp(logValue_.front());
    if (logX >= logX_.back()) return std::exp(logValue_.back());
    std::size_t upper = static_cast<std::size_t>(std::upper_bound(logX_.begin(), logX_.end(), logX) - logX_.begin());
    double w = (logX - logX_[upper - 1]) / (logX_[upper] - logX_[upper - 1]);
    // From the point at b0 a lobe is smooth, not a power of x: its log falls with x^2 there, as a Gaussian's
    if (upper == 1 && logX_[0] < CentreLogX)
        w = (std::exp(2.0 * logX) - std::exp(2.0 * logX_[0])) / (std::exp(2.0 * logX_[1]) - std::exp(2.0 * logX_[0]));
    return std::exp((1.0 - w) * logValue_[upper - 1] + w * logValue_[upper]);
}

RadialFallOff::Core RadialFallOff::UnresolvedCore() const {
    if (Empty() || !(logX_[0] < CentreLogX) || logValue_[0] - logValue_[1] <= std::log(MaxCoreFall)) return {};
    return {std::exp(logValue_[0] - logValue_[1]), std::exp(logX_[1])};
}

TotalPowerEstimate EstimateTotalPowerError(const Triangles& t, double centreX, double centreY) {
    TotalPowerEstimate estimate;
    RadialFallOff standIn(t.points, centreX, centreY);
    if (standIn.Empty()) return estimate;
    estimate.core = standIn.UnresolvedCore();
    if (estimate.core.fall > 0.0) {
        estimate.error = NAN;
        return estimate;
    }
    std::vector<double> atSite(t.points.size());
    for (std::size_t i = 0; i < t.points.size(); ++i) {
        if (i % CheckEvery == 0) StopIfInterrupted(Stopped);
        atSite[i] = standIn.At(t.points[i].x, t.points[i].y);
    }
    double interpolated = 0.0, own = 0.0;
    for (std::size_t i = 0; i < t.corners.size(); ++i) {
        if (i % CheckEvery == 0) StopIfInterrupted(Stopped);
        const auto& c = t.corners[i];
        const PlanePoint &a = t.points[c[0]], &b = t.points[c[1]], &d = t.points[c[2]];
        double area = 0.5 * std::fabs((b.x - a.x) * (d.y - a.y) - (d.x - a.x) * (b.y - a.y));
        if (!(area > 0.0)) continue;
        double low = std::min({atSite[c[0]], atSite[c[1]], atSite[c[2]]});
        double high = std::max({atSite[c[0]], atSite[c[1]], atSite[c[2]]});
        interpolated += area * (atSite[c[0]] + atSite[c[1]] + atSite[c[2]]) / 3.0;
        // Parts enough for the stand-in's change across the triangle, and more where b0 is nearer than its size
        auto squared = [](double dx, double dy) { return dx * dx + dy * dy; };
        double nearest = std::sqrt(std::min({squared(a.x - centreX, a.y - centreY),
                                             squared(b.x - centreX, b.y - centreY),
                                             squared(d.x - centreX, d.y - centreY)}));
        double size = std::sqrt(std::max({squared(b.x - a.x, b.y - a.y), squared(d.x - b.x, d.y - b.y),
                                          squared(a.x - d.x, a.y - d.y)}));
        // A stand-in all but flat across a triangle far from b0 is its own chord there (to 1e-5 of its power)
        if (high <= FlatAcross * low && nearest >= 2.0 * size) {
            own += area * (atSite[c[0]] + atSite[c[1]] + atSite[c[2]]) / 3.0;
            continue;
        }
        int parts = 1 + static_cast<int>(4.0 * std::log10(high / low));
        if (nearest < size) parts += 8;
        parts = std::min(parts, MostParts);
        // The edge-midpoint rule on each part: the stand-in at (i, j) of 2 * parts steps along the edges a-b and a-d
        auto at = [&](int i, int j) {
            double u = i / (2.0 * parts), v = j / (2.0 * parts);
            return standIn.At(a.x + u * (b.x - a.x) + v * (d.x - a.x), a.y + u * (b.y - a.y) + v * (d.y - a.y));
        };
        double sum = 0.0;
        for (int p = 0; p < parts; ++p)
            for (int q = 0; p + q < parts; ++q) {
                int i = 2 * p, j = 2 * q;
                sum += at(i + 1, j) + at(i, j + 1) + at(i + 1, j + 1);
                if (p + q + 1 < parts) sum += at(i + 2, j + 1) + at(i + 1, j + 2) + at(i + 1, j + 1);
            }
        own += area * sum / (3.0 * parts * parts);
    }
    estimate.error = own > 0.0 ? interpolated / own - 1.0 : 0.0;
    return estimate;
}

}  // namespace probe
