#include "tools/probe/sources/AbgSource.h"

#include <boost/math/quadrature/gauss_kronrod.hpp>
#include <cmath>
#include <stdexcept>

#include "tools/probe/core/Geometry.h"

namespace probe {

namespace {

using Quadrature = boost::math::quadrature::gauss_kronrod<double, 31>;
// Relative tolerance and bisection depth of every adaptive integral
constexpr double Tolerance = 1e-7;
constexpr unsigned Depth = 15;

// The ray frame of reflection at thetaDeg in the plane phi = 0.
RayFrame AbgFrame(double thetaDeg) {
    Incidence in = IncidenceFromAngles(thetaDeg, 0.0);
    return RayFrameOf(in, Side::Reflection);
}

double DensityInFrame(const AbgModel& model, const RayFrame& f, double alpha, double beta) {
    Vec3 d = DirectionOf(f, alpha, beta);
    if (!(d.z > 0.0)) return 0.0;
    double gamma = std::sqrt(std::fmax(0.0, 1.0 - alpha * alpha - beta * beta));
    double distance = std::hypot(d.x - f.k.x, d.y - f.k.y);
    return DensityFromBsdf(model.Bsdf(distance), d.z, gamma);
}

}  // namespace

double AbgModel::Bsdf(double distance) const { return a / (b + std::pow(distance, g)); }

std::string RefuseAbgModel(const AbgModel& m) {
    auto bad = [](double v) { return !std::isfinite(v) || !(v > 0.0); };
    if (bad(m.a)) return "A (the BSDF scale, per steradian) must be finite and positive";
    if (bad(m.b)) return "B (in direction cosines to the power G) must be finite and positive";
    if (bad(m.g)) return "G (the fall-off exponent) must be finite and positive";
    if (!std::isfinite(m.a / m.b)) return "the peak BSDF A / B is not finite";
    return std::string();
}

double AbgDensityAt(const AbgModel& model, double thetaDeg, double alpha, double beta) {
    return DensityInFrame(model, AbgFrame(thetaDeg), alpha, beta);
}

double AbgWindowPower(const AbgModel& model, double thetaDeg) {
    // Split both axes at the peak, which lies at the origin
    RayFrame f = AbgFrame(thetaDeg);
    const double w = WindowHalfWidth;
    auto overBeta = [&](double alpha) {
        auto p = [&](double beta) { return DensityInFrame(model, f, alpha, beta); };
        return Quadrature::integrate(p, -w, 0.0, Depth, Tolerance) + Quadrature::integrate(p, 0.0, w, Depth, Tolerance);
    };
    return Quadrature::integrate(overBeta, -w, 0.0, Depth, Tolerance) +
           Quadrature::integrate(overBeta, 0.0, w, Depth, Tolerance);
}

double AbgTotalPower(const AbgModel& model, double thetaDeg) {
    // Polar coordinates (r, psi) on the unit disc about b(k); in s = ln r the
    // radial integrand A r^2 / (B + r^G) is smooth, and below the cut-off
    // r_low it is taken as A r^2 / (B + r_low^G), whose integral is added.
    // r0 = B^(1/G) is kept as its logarithm, since for a small G it underflows;
    // the cut-off stays above r_max e^-80, below which the r^2 of the area
    // element leaves a share of about e^-160
    Vec3 k = AbgFrame(thetaDeg).k;
    double logR0 = std::log(model.b) / model.g;
    auto overRadius = [&](double psi) {
        double c = k.x * std::cos(psi) + k.y * std::sin(psi);
        double rMax = -c + std::sqrt(c * c + 1.0 - (k.x * k.x + k.y * k.y));
        double hi = std::log(rMax), lo = std::fmax(logR0 - 12.0, hi - 80.0);
        if (!(hi > lo)) return model.a * rMax * rMax / (2.0 * (model.b + std::pow(rMax, model.g)));
        auto f = [&](double s) {
            double r = std::exp(s);
            return r * r * model.Bsdf(r);
        };
        double rLow = std::exp(lo), mid = std::fmax(lo, std::fmin(logR0, hi));
        double inner = model.a * rLow * rLow / (2.0 * (model.b + std::pow(rLow, model.g)));
        if (mid > lo) inner += Quadrature::integrate(f, lo, mid, Depth, Tolerance);
        if (hi > mid) inner += Quadrature::integrate(f, mid, hi, Depth, Tolerance);
        return inner;
    };
    return Quadrature::integrate(overRadius, 0.0, PiValue, Depth, Tolerance) +
           Quadrature::integrate(overRadius, PiValue, 2.0 * PiValue, Depth, Tolerance);
}

MadeSet MakeAbgSet(const AbgModel& model) {
    std::string refused = RefuseAbgModel(model);
    if (!refused.empty()) throw std::invalid_argument(refused);
    MadeSet set = EmptySet();
    set.source = {{"kind", "abg"}, {"A", model.a}, {"B", model.b}, {"G", model.g}, {"side", "reflection"}};
    for (int k = 0; k < BinCount; ++k) {
        double theta = BinAngleDeg(k);
        RayFrame f = AbgFrame(theta);
        Density& density = set.densities[k];
        for (int x = 0; x < Grid; ++x)
            for (int y = 0; y < Grid; ++y)
                density.at(x, y) = DensityInFrame(model, f, AlphaFromCoordinate(x), BetaFromCoordinate(y));
        BinRecord& b = set.bins[k];
        b.windowPower = AbgWindowPower(model, theta);
        b.totalPower = AbgTotalPower(model, theta);
        b.coverage = 1.0;
        if (*b.totalPower > 1.0)
            b.warnings.push_back({"power-above-one", "the total scattered power T = " + std::to_string(*b.totalPower) +
                                 " exceeds 1, which no real surface does: check A and B"});
    }
    return set;
}

}  // namespace probe
