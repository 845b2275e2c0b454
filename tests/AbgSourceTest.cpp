// Table sets from the ABg model: its powers against independent integrals,
// the shape of its lobe in offsets, and the parameters it refuses.
#include <gtest/gtest.h>

#include <boost/math/quadrature/gauss.hpp>
#include <boost/math/quadrature/gauss_kronrod.hpp>
#include <cmath>

#include "tests/support/MeasuredFixture.h"
#include "tools/probe/sources/models/AbgSource.h"
#include "tools/probe/sources/measured/MeasuredImport.h"

using namespace probe;

namespace {

// The integral of a smooth f from a to b by 30-point Gauss-Legendre rules on `pieces` pieces, each as many
// times longer than the last as the whole is (geometric from a > 0, equal from 0)
template <class F>
double InPieces(const F& f, double a, double b, int pieces) {
    using Rule = boost::math::quadrature::gauss<double, 30>;
    double sum = 0.0;
    for (int i = 0; i < pieces; ++i) {
        double from = a > 0.0 ? a * std::pow(b / a, double(i) / pieces) : a + (b - a) * i / pieces;
        double to = a > 0.0 ? a * std::pow(b / a, double(i + 1) / pieces) : a + (b - a) * (i + 1) / pieces;
        sum += Rule::integrate(f, from, to);
    }
    return sum;
}

// The integral of f from 0 to top: from 0 to `lowest`, then a decade at a time in four pieces each, so that
// a peak at any radius above `lowest` is resolved (a non-adaptive path, apart from the tool's)
template <class F>
double OverDecades(const F& f, double lowest, double top) {
    double from = std::fmin(lowest, top), sum = InPieces(f, 0.0, from, 1);
    for (double to = 10.0 * from; from < top; from = to, to *= 10.0) sum += InPieces(f, from, std::fmin(to, top), 4);
    return sum;
}

// W by polar coordinates about k over solid angle, sin t dt dpsi, with the
// window's edge in t for each psi: a different path from the tool's.
double WindowPowerOverSolidAngle(const AbgModel& m, double thetaDeg) {
    double t = thetaDeg * fixture::Degree;
    double k[3] = {-std::sin(t), 0.0, std::cos(t)};
    bool normal = thetaDeg == 0.0;
    double phi = normal ? 0.0 : 3.14159265358979323846;
    double e1[3] = {k[2] * std::cos(phi), k[2] * std::sin(phi), -std::hypot(k[0], k[1])};
    double e2[3] = {std::sin(phi), -std::cos(phi), 0.0};
    auto overT = [&](double psi) {
        double edge = std::asin(0.015 / std::fmax(std::fabs(std::sin(psi)), std::fabs(std::cos(psi))));
        auto f = [&](double s) {
            // d - k = (cos s - 1) k + sin s (cos psi e1 + sin psi e2), with cos s - 1 = -2 sin^2(s / 2): no
            // difference of nearly equal numbers, so that distances far below 1e-16 are resolved
            double d[3], off[3], h = std::sin(s / 2.0);
            for (int c = 0; c < 3; ++c) {
                off[c] = -2.0 * h * h * k[c] + std::sin(s) * (std::cos(psi) * e1[c] + std::sin(psi) * e2[c]);
                d[c] = k[c] + off[c];
            }
            double bsdf = m.a / (m.b + std::pow(std::hypot(off[0], off[1]), m.g));
            return bsdf * d[2] * std::sin(s);
        };
        // From the peak's own scale r0 = B^(1/G) up, a decade at a time, so that a peak of any width is resolved
        return OverDecades(f, 1e-3 * std::pow(m.b, 1.0 / m.g), 0.002) + InPieces(f, 0.002, edge, 8);
    };
    double sum = 0.0;
    // The edge bends at every eighth of a turn
    for (int octant = 0; octant < 8; ++octant)
        sum += InPieces(overT, octant * 3.14159265358979323846 / 4, (octant + 1) * 3.14159265358979323846 / 4, 2);
    return sum;
}

}  // namespace

TEST(AbgSource, TotalPowerAtNormalIncidenceIsTheClosedForm) {
    // G = 2 at 0 deg: T = pi A ln(1 + 1/B), to 0.1 %
    for (double b : {1e-6, 1e-4, 1e-2}) {
        AbgModel m{1e-4, b, 2.0};
        double expected = 3.14159265358979323846 * m.a * std::log(1.0 + 1.0 / b);
        EXPECT_NEAR(AbgTotalPower(m, 0.0) / expected, 1.0, 1e-3) << "B = " << b;
    }
}

TEST(AbgSource, TotalPowerAtNormalIncidenceAgreesWithARadialQuadrature) {
    // Any finite positive G, down to one so small that B^(1/G) underflows: T = 2 pi int_0^1 A r / (B + r^G) dr
    using Quadrature = boost::math::quadrature::gauss_kronrod<double, 61>;
    for (AbgModel m : {AbgModel{2e-3, 1e-5, 1.5}, AbgModel{1e-2, 1e-6, 0.01}, AbgModel{1e-2, 1e-6, 1e-4},
                       AbgModel{1e-3, 1e-3, 6.0}}) {
        auto f = [&](double r) { return 2.0 * 3.14159265358979323846 * m.a * r / (m.b + std::pow(r, m.g)); };
        double expected = 0.0;
        for (double edge : {0.0, 1e-6, 1e-4, 1e-2})
            expected += Quadrature::integrate(f, edge, edge == 0.0 ? 1e-6 : 100.0 * edge, 15, 1e-7);
        EXPECT_NEAR(AbgTotalPower(m, 0.0) / expected, 1.0, 1e-3) << "A " << m.a << ", B " << m.b << ", G " << m.g;
    }
}

TEST(AbgSource, WindowPowerAgreesWithAQuadratureOverSolidAngle) {
    struct Case {
        AbgModel model;
        double thetaDeg;
    };
    for (const Case& c : {Case{{1e-4, 1e-6, 2.0}, 0.0}, Case{{1e-4, 1e-6, 2.0}, 20.0}, Case{{2e-3, 1e-5, 1.5}, 0.0},
                          Case{{2e-3, 1e-5, 1.5}, 20.0}, Case{{0.5, 1e-3, 3.0}, 20.0}}) {
        SCOPED_TRACE(testing::Message() << "A " << c.model.a << " B " << c.model.b << " G " << c.model.g << " at "
                                        << c.thetaDeg << " deg");
        EXPECT_NEAR(AbgWindowPower(c.model, c.thetaDeg) / WindowPowerOverSolidAngle(c.model, c.thetaDeg), 1.0, 1e-3);
    }
}

TEST(AbgSource, PeaksOfAnyWidthAreResolved) {
    // B down to 1e-100, where the peak's radius B^(1/G) is far below what offsets resolve in a plain sum: W
    // against the quadrature over solid angle, and T at normal incidence against its closed form for G = 2,
    // pi A ln(1 + 1/B), and a radial quadrature a decade at a time for the others, to 1e-5
    for (double g : {1.5, 2.0, 3.0})
        for (double b : {1e-6, 1e-16, 1e-20, 1e-40, 1e-100}) {
            AbgModel m{1e-4, b, g};
            SCOPED_TRACE(testing::Message() << "A " << m.a << " B " << m.b << " G " << m.g);
            EXPECT_NEAR(AbgWindowPower(m, 20.0) / WindowPowerOverSolidAngle(m, 20.0), 1.0, 1e-5);
            auto f = [&](double r) { return 2.0 * 3.14159265358979323846 * m.a * r / (m.b + std::pow(r, m.g)); };
            double total = g == 2.0 ? 3.14159265358979323846 * m.a * std::log1p(1.0 / b)
                                    : OverDecades(f, 1e-3 * std::pow(b, 1.0 / g), 1.0);
            EXPECT_NEAR(AbgTotalPower(m, 0.0) / total, 1.0, 1e-5);
        }
}

TEST(AbgSource, ScalesNearTheEndsOfTheDoubleRangeGiveTheirPowersOrAreRefused) {
    // W and T are A times those of A = 1: exact to 1e-9 however large or small A is, while the figures are
    // doubles; beyond that the set is refused, naming the figure
    AbgModel unit{1.0, 1e-5, 2.0};
    double w = AbgWindowPower(unit, 20.0), t = AbgTotalPower(unit, 20.0);
    for (double a : {1e-300, 1e-200, 1e200, 1e300, 1.7e303}) {
        SCOPED_TRACE(testing::Message() << "A " << a);
        AbgModel m{a, unit.b, unit.g};
        EXPECT_NEAR(AbgWindowPower(m, 20.0) / (a * w), 1.0, 1e-9);
        EXPECT_NEAR(AbgTotalPower(m, 20.0) / (a * t), 1.0, 1e-9);
        MadeSet set = MakeAbgSet(m);
        EXPECT_NEAR(*set.bins[4].windowPower / (a * w), 1.0, 1e-9);
    }
    // T = pi A ln 2 at normal incidence is 2.2e308 here: not a double
    try {
        MakeAbgSet({1e308, 1.0, 2.0});
        ADD_FAILURE() << "a total power beyond the largest double was accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("bin 101: the model's total power T exceeds the largest number a double "
                                             "holds"),
                  std::string::npos)
            << e.what();
    }
}

TEST(AbgSource, TheLobeIsWiderAlongBetaByOneOverCosine) {
    // At 20 deg the density at (0, beta) equals that at (beta cos 20, 0), to 1 %
    AbgModel m{1e-4, 1e-6, 2.0};
    double c = std::cos(20.0 * fixture::Degree);
    for (double beta = -0.01; beta <= 0.01 + 1e-12; beta += 0.0025) {
        double along = AbgDensityAt(m, 20.0, 0.0, beta), across = AbgDensityAt(m, 20.0, beta * c, 0.0);
        EXPECT_NEAR(along / across, 1.0, 0.01) << "beta " << beta;
    }
}

TEST(AbgSource, ParametersThatAreNotFiniteAndPositiveAreRefused) {
    struct Case {
        AbgModel model;
        const char* reason;
    };
    for (const Case& c : {Case{{0.0, 1e-6, 2.0}, "A "}, Case{{-1.0, 1e-6, 2.0}, "A "}, Case{{1e-4, 0.0, 2.0}, "B "},
                          Case{{1e-4, NAN, 2.0}, "B "}, Case{{1e-4, 1e-6, INFINITY}, "G "}, Case{{1e-4, 1e-6, -2}, "G "},
                          Case{{1e300, 1e-300, 2.0}, "peak"}}) {
        std::string why = FindAbgModelProblem(c.model);
        EXPECT_NE(why.find(c.reason), std::string::npos)
            << "A " << c.model.a << " B " << c.model.b << " G " << c.model.g << ": " << why;
        EXPECT_THROW(MakeAbgSet(c.model), std::invalid_argument);
    }
}
