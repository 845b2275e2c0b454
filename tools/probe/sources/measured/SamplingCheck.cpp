#include "tools/probe/sources/measured/SamplingCheck.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "tables/ModelFacts.h"
#include "tools/probe/geometry/Geometry.h"
#include "tools/probe/system/FormatNumbers.h"

namespace probe {

namespace {

// The narrowest lobe the grid holds: half a grid step. A lobe the spacing
// leaves narrower than this is not resolved along that axis.
constexpr double NarrowestWidth = 0.5 * mvt::GridStep;

// The share of a unit Gaussian of centre c and width s within +-WindowHalfWidth.
double ShareInWindow(double c, double s) {
    double r = 1.0 / (s * std::sqrt(2.0));
    return 0.5 * (std::erf((WindowHalfWidth - c) * r) - std::erf((-WindowHalfWidth - c) * r));
}

}  // namespace

SamplingRecord JudgeSampling(const LobeMoments& interpolated, double spreadAlpha, double spreadBeta) {
    SamplingRecord s;
    const double sd[2] = {interpolated.sdAlpha, interpolated.sdBeta}, spread[2] = {spreadAlpha, spreadBeta};
    for (int axis = 0; axis < 2; ++axis) {
        double own = sd[axis] * sd[axis] - spread[axis];
        s.step[axis] = std::sqrt(6.0 * spread[axis]);
        // The interpolation's spread as large as the variance: the lobe's own width is not resolved
        if (!(own >= NarrowestWidth * NarrowestWidth)) {
            s.lobeWidth[axis] = s.widthError[axis] = std::numeric_limits<double>::quiet_NaN();
            s.adequate = false;
            continue;
        }
        s.lobeWidth[axis] = std::sqrt(own);
        s.widthError[axis] = std::sqrt(1.0 + spread[axis] / own) - 1.0;
        s.adequate = s.adequate && s.widthError[axis] <= MaxWidthError;
    }
    return s;
}

double GaussianPowerError(const std::vector<std::array<int, 3>>& corners, const std::vector<PlanePoint>& vertices,
                          const LobeMoments& lobe) {
    // A Gaussian of unit power in place of each vertex's value
    std::vector<PlanePoint> gaussian = vertices;
    double norm = 1.0 / (2.0 * mvt::Pi * lobe.sdAlpha * lobe.sdBeta);
    for (PlanePoint& p : gaussian) {
        double x = (p.x - lobe.centreAlpha) / lobe.sdAlpha, y = (p.y - lobe.centreBeta) / lobe.sdBeta;
        p.value = std::isfinite(p.x) ? norm * std::exp(-0.5 * (x * x + y * y)) : 0.0;
    }
    double own = ShareInWindow(lobe.centreAlpha, lobe.sdAlpha) * ShareInWindow(lobe.centreBeta, lobe.sdBeta);
    double gridded = WindowPowerOfGrid(InterpolateOntoGrid(corners, gaussian).density);
    return own > 0.0 ? gridded / own - 1.0 : 0.0;
}

bool SamplingResolved(const SamplingRecord& s) { return std::isfinite(s.widthError[0]) && std::isfinite(s.widthError[1]); }

namespace {

std::string Spacing(const SamplingRecord& s) {
    return FormatNumbers("where the lobe's power lies the points are %.4f apart along alpha and %.4f along beta",
                         s.step[0], s.step[1]);
}

const char* const Serve = "; a finer scan near the specular direction would serve, or a model fitted to the points "
                          "(such as --abg)";

}  // namespace

std::string SamplingMovesPowerWarning(const SamplingRecord& s) {
    return Spacing(s) + FormatNumbers(", for a lobe %.4f by %.4f wide: fine enough for its widths, but a Gaussian "
                                      "lobe of this bin's centre and widths, sampled at these points and interpolated "
                                      "as they are, lands %+.1f %% off in W, so the tables' W is likely off by about "
                                      "as much",
                                      s.lobeWidth[0], s.lobeWidth[1], 100.0 * s.powerError) +
           Serve;
}

std::string UnderSampledWarning(const SamplingRecord& s) {
    std::string spacing = Spacing(s);
    const char* serve = Serve;
    if (!SamplingResolved(s)) {
        bool alpha = !std::isfinite(s.widthError[0]), beta = !std::isfinite(s.widthError[1]);
        return spacing + ": the lobe is narrower than the sampling resolves along " +
               (alpha && beta ? "alpha and beta" : alpha ? "alpha" : "beta") +
               " (the interpolation between the points spreads it by as much as its whole width there): its width, "
               "and how far the tables' width and W are off, cannot be judged from these points" +
               serve;
    }
    return spacing + FormatNumbers(", for a lobe %.4f by %.4f wide: ", s.lobeWidth[0], s.lobeWidth[1]) +
           FormatNumbers("the tables' lobe is %.1f %% and %.1f %% too wide, and a Gaussian lobe sampled so lands "
                         "%+.1f %% off in W",
                         100.0 * s.widthError[0], 100.0 * s.widthError[1], 100.0 * s.powerError) +
           serve;
}

}  // namespace probe
