#include "tools/probe/sources/models/RadialSource.h"

#include <boost/math/quadrature/gauss_kronrod.hpp>
#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>


namespace probe {

namespace {

using Quadrature = boost::math::quadrature::gauss_kronrod<double, 31>;
// Relative tolerance and bisection depth of every adaptive integral
constexpr double Tolerance = 1e-7;
constexpr unsigned Depth = 15;
// The most, in s = ln r, that the cut-off of a radial integral is lowered for a peak above the wings
constexpr double MaxRise = 800.0;

double DensityInFrame(const RadialLobe& lobe, const RayFrameAxes& f, double alpha, double beta) {
    Vec3 d = DirectionOf(f, alpha, beta);
    if (!(d.z > 0.0)) return 0.0;
    double gamma = std::sqrt(std::fmax(0.0, 1.0 - alpha * alpha - beta * beta));
    // d - k = beta e1 + alpha e2 + (gamma - 1) k, formed without subtracting d and k, which for offsets far
    // below 1e-16 would leave only rounding: a peak narrower than that is still resolved
    double lift = -(alpha * alpha + beta * beta) / (1.0 + gamma);
    double distance = std::hypot(beta * f.e1.x + alpha * f.e2.x + lift * f.k.x, beta * f.e1.y + alpha * f.e2.y + lift * f.k.y);
    return DensityFromBsdf(lobe.bsdf(distance, d.z), d.z, gamma);
}

// The integral of g(r) r dr over r from 0 to e^hi, for a g flat below its knee
// e^logKnee and peaked there or smooth beyond. In s = ln r the integrand
// r^2 g(r) is smooth, and it is split at the knee, so that a peak of any width
// is resolved. Below the cut-off r_low, g is taken as its value there, whose
// integral r_low^2 g / 2 is added. The cut-off lies 12 below the knee (the
// peak's share left out is about e^-24) but not more than 80 below hi plus half
// the logarithm of the peak's rise above g(e^hi): beneath that the r^2 of the
// area element leaves a share of about e^-160 (for ABg with a small G the knee
// lies far below any resolvable radius). The integrand is divided by a power
// of two near its largest value and the result multiplied back, so that
// values near either end of the double range neither overflow in the sums
// nor lose their digits.
double IntegralOverRadius(const std::function<double(double r)>& g, double hi, double logKnee) {
    double rMax = std::exp(hi), edge = g(rMax), peak = g(std::exp(logKnee - 12.0));
    double rise = !(peak > edge) ? 0.0 : edge > 0.0 ? 0.5 * std::log(peak / edge) : MaxRise;
    double lo = std::fmax(logKnee - 12.0, hi - 80.0 - std::fmin(rise, MaxRise));
    if (!(hi > lo)) return rMax * rMax * edge / 2.0;
    double mid = std::fmax(lo, std::fmin(logKnee, hi)), rLow = std::exp(lo);
    double largest = std::fmax(std::fmax(rMax * rMax * edge, rLow * rLow * g(rLow)), std::exp(2.0 * mid) * g(std::exp(mid)));
    int unit = largest > 0.0 && std::isfinite(largest) ? std::ilogb(largest) : 0;
    auto f = [&](double s) {
        double r = std::exp(s);
        return std::ldexp(g(r), -unit) * r * r;
    };
    double inner = std::ldexp(g(rLow), -unit) * rLow * rLow / 2.0;
    if (mid > lo) inner += Quadrature::integrate(f, lo, mid, Depth, Tolerance);
    if (hi > mid) inner += Quadrature::integrate(f, mid, hi, Depth, Tolerance);
    return std::ldexp(inner, unit);
}

// A model whose W or T lies beyond the largest double (about 1.8e308) cannot be tabled: say so, naming the bin.
void RefuseUnrepresentablePowers(const BinRecord& b) {
    for (auto [name, value] : {std::pair{"window power W", *b.windowPower}, std::pair{"total power T", *b.totalPower}})
        if (!std::isfinite(value))
            throw std::runtime_error("bin " + std::to_string(*b.id) + ": the model's " + name +
                                     " exceeds the largest number a double holds (about 1.8e308), so no table set "
                                     "can record it: the model's scale is far too large for any surface");
}

}  // namespace

RayFrameAxes RadialFrame(double thetaDeg) {
    Incidence in = IncidenceFromAngles(thetaDeg, 0.0);
    return RayFrameOf(in, Side::Reflection);
}

double RadialDensityAt(const RadialLobe& lobe, double thetaDeg, double alpha, double beta) {
    return DensityInFrame(lobe, RadialFrame(thetaDeg), alpha, beta);
}

double RadialWindowPower(const RadialLobe& lobe, double thetaDeg) {
    // Polar coordinates (rho, psi) about the peak, which lies at the origin of offsets, out to the
    // window's edge, which bends at every eighth of a turn
    RayFrameAxes f = RadialFrame(thetaDeg);
    auto overRadius = [&](double psi) {
        double c = std::cos(psi), s = std::sin(psi);
        double edge = WindowHalfWidth / std::fmax(std::fabs(c), std::fabs(s));
        return IntegralOverRadius([&](double rho) { return DensityInFrame(lobe, f, rho * c, rho * s); }, std::log(edge),
                                  lobe.logKnee);
    };
    double sum = 0.0;
    for (int eighth = 0; eighth < 8; ++eighth)
        sum += Quadrature::integrate(overRadius, eighth * mvt::Pi / 4.0, (eighth + 1) * mvt::Pi / 4.0, Depth,
                                     Tolerance);
    return sum;
}

double RadialTotalPower(const RadialLobe& lobe, double thetaDeg, double within) {
    // Polar coordinates (r, psi) on the unit disc about b(k), r out to the disc's edge or `within`
    Vec3 k = RadialFrame(thetaDeg).k;
    double kk = k.x * k.x + k.y * k.y;
    auto bsdfAt = [&](double r, double c) {
        // |b|^2 = |b(k)|^2 + 2 r c + r^2 on the ray from b(k) at angle psi
        double bb = kk + 2.0 * r * c + r * r;
        return lobe.bsdf(r, std::sqrt(std::fmax(0.0, 1.0 - bb)));
    };
    auto overRadius = [&](double psi) {
        double c = k.x * std::cos(psi) + k.y * std::sin(psi);
        double rMax = std::fmin(-c + std::sqrt(c * c + 1.0 - kk), within);
        if (!(rMax > 0.0)) return 0.0;
        return IntegralOverRadius([&](double r) { return bsdfAt(r, c); }, std::log(rMax), lobe.logKnee);
    };
    return Quadrature::integrate(overRadius, 0.0, mvt::Pi, Depth, Tolerance) +
           Quadrature::integrate(overRadius, mvt::Pi, 2.0 * mvt::Pi, Depth, Tolerance);
}

MadeSet MakeRadialSet(const std::function<RadialLobe(double thetaDeg)>& lobeAt, const nlohmann::json& source) {
    MadeSet set = EmptySet();
    set.source = source;
    for (int k = 0; k < BinCount; ++k) {
        double theta = BinAngleDeg(k);
        RadialLobe lobe = lobeAt(theta);
        RayFrameAxes f = RadialFrame(theta);
        Density& density = set.densities[k];
        for (int x = 0; x < Grid; ++x)
            for (int y = 0; y < Grid; ++y)
                density.at(x, y) = DensityInFrame(lobe, f, AlphaFromCoordinate(x), BetaFromCoordinate(y));
        BinRecord& b = set.bins[k];
        b.windowPower = RadialWindowPower(lobe, theta);
        b.totalPower = RadialTotalPower(lobe, theta);
        b.coverage = 1.0;
        RefuseUnrepresentablePowers(b);
    }
    set.powerCause = "the model's scale is too large for the surface: check its parameters";
    return set;
}

}  // namespace probe
