#include "tools/probe/sources/RadialSource.h"

#include <boost/math/quadrature/gauss_kronrod.hpp>
#include <cmath>


namespace probe {

namespace {

using Quadrature = boost::math::quadrature::gauss_kronrod<double, 31>;
// Relative tolerance and bisection depth of every adaptive integral
constexpr double Tolerance = 1e-7;
constexpr unsigned Depth = 15;

double DensityInFrame(const RadialLobe& lobe, const RayFrame& f, double alpha, double beta) {
    Vec3 d = DirectionOf(f, alpha, beta);
    if (!(d.z > 0.0)) return 0.0;
    double gamma = std::sqrt(std::fmax(0.0, 1.0 - alpha * alpha - beta * beta));
    double distance = std::hypot(d.x - f.k.x, d.y - f.k.y);
    return DensityFromBsdf(lobe.bsdf(distance, d.z), d.z, gamma);
}

}  // namespace

RayFrame RadialFrame(double thetaDeg) {
    Incidence in = IncidenceFromAngles(thetaDeg, 0.0);
    return RayFrameOf(in, Side::Reflection);
}

double RadialDensityAt(const RadialLobe& lobe, double thetaDeg, double alpha, double beta) {
    return DensityInFrame(lobe, RadialFrame(thetaDeg), alpha, beta);
}

double RadialWindowPower(const RadialLobe& lobe, double thetaDeg) {
    // Split both axes at the peak, which lies at the origin
    RayFrame f = RadialFrame(thetaDeg);
    const double w = WindowHalfWidth;
    auto overBeta = [&](double alpha) {
        auto p = [&](double beta) { return DensityInFrame(lobe, f, alpha, beta); };
        return Quadrature::integrate(p, -w, 0.0, Depth, Tolerance) + Quadrature::integrate(p, 0.0, w, Depth, Tolerance);
    };
    return Quadrature::integrate(overBeta, -w, 0.0, Depth, Tolerance) +
           Quadrature::integrate(overBeta, 0.0, w, Depth, Tolerance);
}

double RadialTotalPower(const RadialLobe& lobe, double thetaDeg) {
    // Polar coordinates (r, psi) on the unit disc about b(k); in s = ln r the
    // radial integrand r^2 BSDF(r) is smooth, and below the cut-off r_low the
    // BSDF is taken as its value there, whose integral r_low^2 BSDF / 2 is
    // added. The knee is kept as its logarithm, since for ABg with a small G
    // it underflows; the cut-off stays above r_max e^-80, below which the r^2
    // of the area element leaves a share of about e^-160
    Vec3 k = RadialFrame(thetaDeg).k;
    double kk = k.x * k.x + k.y * k.y;
    auto bsdfAt = [&](double r, double c) {
        // |b|^2 = |b(k)|^2 + 2 r c + r^2 on the ray from b(k) at angle psi
        double bb = kk + 2.0 * r * c + r * r;
        return lobe.bsdf(r, std::sqrt(std::fmax(0.0, 1.0 - bb)));
    };
    auto overRadius = [&](double psi) {
        double c = k.x * std::cos(psi) + k.y * std::sin(psi);
        double rMax = -c + std::sqrt(c * c + 1.0 - kk);
        double hi = std::log(rMax), lo = std::fmax(lobe.logKnee - 12.0, hi - 80.0);
        if (!(hi > lo)) return rMax * rMax * bsdfAt(rMax, c) / 2.0;
        auto f = [&](double s) {
            double r = std::exp(s);
            return r * r * bsdfAt(r, c);
        };
        double rLow = std::exp(lo), mid = std::fmax(lo, std::fmin(lobe.logKnee, hi));
        double inner = rLow * rLow * bsdfAt(rLow, c) / 2.0;
        if (mid > lo) inner += Quadrature::integrate(f, lo, mid, Depth, Tolerance);
        if (hi > mid) inner += Quadrature::integrate(f, mid, hi, Depth, Tolerance);
        return inner;
    };
    return Quadrature::integrate(overRadius, 0.0, PiValue, Depth, Tolerance) +
           Quadrature::integrate(overRadius, PiValue, 2.0 * PiValue, Depth, Tolerance);
}

MadeSet MakeRadialSet(const std::function<RadialLobe(double thetaDeg)>& lobeAt, const nlohmann::json& source) {
    MadeSet set = EmptySet();
    set.source = source;
    for (int k = 0; k < BinCount; ++k) {
        double theta = BinAngleDeg(k);
        RadialLobe lobe = lobeAt(theta);
        RayFrame f = RadialFrame(theta);
        Density& density = set.densities[k];
        for (int x = 0; x < Grid; ++x)
            for (int y = 0; y < Grid; ++y)
                density.at(x, y) = DensityInFrame(lobe, f, AlphaFromCoordinate(x), BetaFromCoordinate(y));
        BinRecord& b = set.bins[k];
        b.windowPower = RadialWindowPower(lobe, theta);
        b.totalPower = RadialTotalPower(lobe, theta);
        b.coverage = 1.0;
        if (*b.totalPower > 1.0)
            b.Warn("power-above-one", "the total scattered power T = " + std::to_string(*b.totalPower) +
                                 " exceeds 1, which no real surface does: check the model's scale");
    }
    return set;
}

}  // namespace probe
