// Table sets from the ABg model: its powers against independent integrals,
// the shape of its lobe in offsets, and the parameters it refuses.
#include <gtest/gtest.h>

#include <boost/math/quadrature/gauss_kronrod.hpp>
#include <cmath>

#include "tests/support/MeasuredFixture.h"
#include "tools/probe/sources/AbgSource.h"
#include "tools/probe/sources/measured/MeasuredImport.h"

using namespace probe;

namespace {

// W by polar coordinates about k over solid angle, sin t dt dpsi, with the
// window's edge in t for each psi: a different path from the tool's.
double WindowPowerOverSolidAngle(const AbgModel& m, double thetaDeg) {
    using Quadrature = boost::math::quadrature::gauss_kronrod<double, 61>;
    double t = thetaDeg * fixture::Degree;
    double k[3] = {-std::sin(t), 0.0, std::cos(t)};
    bool normal = thetaDeg == 0.0;
    double phi = normal ? 0.0 : 3.14159265358979323846;
    double e1[3] = {k[2] * std::cos(phi), k[2] * std::sin(phi), -std::hypot(k[0], k[1])};
    double e2[3] = {std::sin(phi), -std::cos(phi), 0.0};
    auto overT = [&](double psi) {
        double edge = std::asin(0.015 / std::fmax(std::fabs(std::sin(psi)), std::fabs(std::cos(psi))));
        auto f = [&](double s) {
            double d[3];
            for (int c = 0; c < 3; ++c)
                d[c] = std::cos(s) * k[c] + std::sin(s) * (std::cos(psi) * e1[c] + std::sin(psi) * e2[c]);
            double bsdf = m.a / (m.b + std::pow(std::hypot(d[0] - k[0], d[1] - k[1]), m.g));
            return bsdf * d[2] * std::sin(s);
        };
        return Quadrature::integrate(f, 0.0, 0.002, 20, 1e-9) + Quadrature::integrate(f, 0.002, edge, 20, 1e-9);
    };
    double sum = 0.0;
    // The edge bends at every eighth of a turn
    for (int octant = 0; octant < 8; ++octant)
        sum += Quadrature::integrate(overT, octant * 3.14159265358979323846 / 4, (octant + 1) * 3.14159265358979323846 / 4,
                                     20, 1e-9);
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
        std::string why = RefuseAbgModel(c.model);
        EXPECT_NE(why.find(c.reason), std::string::npos)
            << "A " << c.model.a << " B " << c.model.b << " G " << c.model.g << ": " << why;
        EXPECT_THROW(MakeAbgSet(c.model), std::invalid_argument);
    }
}
