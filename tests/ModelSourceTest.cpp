// Table sets from the Harvey-Shack model and from surface spectra (Rayleigh-
// Rice): their total integrated scatter against closed forms, the roughness
// of a spectrum, and the PSD file's reader with the faults it refuses.
#include <gtest/gtest.h>

#include <boost/math/quadrature/gauss_kronrod.hpp>
#include <cmath>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "tools/probe/sources/models/RadialSource.h"
#include "tools/probe/sources/models/PsdFile.h"
#include "tools/probe/sources/models/ScatterModels.h"

using namespace probe;

namespace {
constexpr double Pi = 3.14159265358979323846;
}

TEST(ModelSource, GaussianSpectrumScattersWhatItsRoughnessSays) {
    // sigma = 5 nm, l = 10 um, lambda = 0.5 um, R = 1: TIS = (4 pi sigma / lambda)^2 = 0.015791 at 0 deg, to 1 %
    MadeSet set = MakeRayleighRiceSet({GaussianSpectrum(5.0, 10.0), 0.5, 1.0});
    const BinRecord& normal = set.bins[0];
    EXPECT_NEAR(normal.figures["total_integrated_scatter"].get<double>() / 0.015791, 1.0, 0.01);
    EXPECT_NEAR(normal.figures["smooth_surface_tis"].get<double>() / 0.015791, 1.0, 1e-3);
    EXPECT_NEAR(set.source["band_roughness_nm"].get<double>(), 5.0, 1e-6);
    // At 20 deg the smooth-surface figure falls as cos^2 theta, and the lobe with it
    const BinRecord& last = set.bins[BinCount - 1];
    double cos20 = std::cos(20.0 * Pi / 180.0);
    EXPECT_NEAR(last.figures["smooth_surface_tis"].get<double>() / (0.015791 * cos20 * cos20), 1.0, 1e-3);
    EXPECT_NEAR(last.figures["total_integrated_scatter"].get<double>() / (0.015791 * cos20 * cos20), 1.0, 0.01);
    for (const BinRecord& b : set.bins) EXPECT_TRUE(b.warnings.empty()) << *b.id << ": " << b.warnings.front().message;
}

TEST(ModelSource, RoughOrWideSpectraAreWarnedAbout) {
    // 50 nm at 0.5 um: (4 pi sigma / lambda)^2 = 1.6, beyond the smooth-surface limit; a short
    // correlation length sends the scatter outside the hemisphere, and the two TIS figures part
    auto warned = [](const MadeSet& set, const std::string& words) {
        for (const BinWarning& w : set.bins[0].warnings)
            if (w.message.find(words) != std::string::npos) return true;
        return false;
    };
    EXPECT_TRUE(warned(MakeRayleighRiceSet({GaussianSpectrum(50.0, 10.0), 0.5, 1.0}), "too rough"));
    EXPECT_TRUE(warned(MakeRayleighRiceSet({GaussianSpectrum(2.0, 0.3), 0.5, 1.0}), "differ by more than 10 %"));
}

TEST(ModelSource, KCorrelationRoughnessIsTheIntegralOfItsSpectrum) {
    // sigma^2 = 2 pi A / (B^2 (C - 2)), and over 0..fMax the closed band form, against a quadrature of 2 pi f PSD
    using Quadrature = boost::math::quadrature::gauss_kronrod<double, 61>;
    for (double c : {2.5, 3.0, 4.0}) {
        SurfaceSpectrum s = KCorrelationSpectrum(2e-3, 15.0, c);
        auto f = [&](double u) { return 2.0 * Pi * u * s.psd(u); };
        double band = Quadrature::integrate(f, 0.0, 2.0, 20, 1e-12);
        EXPECT_NEAR(s.variance(2.0) / band, 1.0, 1e-8) << "C = " << c;
        double all = band + Quadrature::integrate(f, 2.0, INFINITY, 20, 1e-12);
        EXPECT_NEAR(KCorrelationVariance(2e-3, 15.0, c, INFINITY) / all, 1.0, 1e-5) << "C = " << c;
        EXPECT_NEAR(KCorrelationVariance(2e-3, 15.0, c, INFINITY), 2 * Pi * 2e-3 / (15.0 * 15.0 * (c - 2)), 1e-15);
    }
}

TEST(ModelSource, HarveyShackTotalPowerAtNormalIncidenceIsTheClosedForm) {
    // T = 2 pi int_0^1 P (1 + (r / L)^2)^(S/2) r dr = pi P L^2 ((1 + 1/L^2)^(S/2 + 1) - 1) / (S/2 + 1)
    for (HarveyShackModel m : {HarveyShackModel{10.0, 0.01, -2.5}, HarveyShackModel{1.0, 0.002, -1.5}}) {
        double e = m.s / 2.0 + 1.0;
        double expected = Pi * m.p * m.l * m.l * (std::pow(1.0 + 1.0 / (m.l * m.l), e) - 1.0) / e;
        MadeSet set = MakeHarveyShackSet(m);
        EXPECT_NEAR(*set.bins[0].totalPower / expected, 1.0, 1e-4) << "S = " << m.s;
    }
}

namespace {

// The parameters each finder checks.
enum class Checked { HarveyShack, GaussianLobe, WavelengthAndReflectance, KCorrelation, Roughness };
const char* const CheckedNames[] = {"Harvey-Shack", "Gaussian lobe", "wavelength and reflectance", "K-correlation",
                                    "roughness"};
struct CheckedCase {
    Checked checked;
    std::vector<double> values;
    const char* problem;  // a part of the problem found; empty: none
};

std::string FindProblem(const CheckedCase& c) {
    const std::vector<double>& v = c.values;
    switch (c.checked) {
    case Checked::HarveyShack: return FindHarveyShackProblem({v[0], v[1], v[2]});
    case Checked::GaussianLobe: return FindGaussianLobeProblem({v[0], v[1], v[2]});
    case Checked::WavelengthAndReflectance: return FindWavelengthAndReflectanceProblem(v[0], v[1]);
    case Checked::KCorrelation: return FindKCorrelationProblem(v[0], v[1], v[2]);
    case Checked::Roughness: return FindRoughnessProblem(v[0], v[1]);
    }
    return "no such model";
}

// Make the set from the same parameters, for the models whose set checks them; false for the others.
bool MakeCheckedSet(const CheckedCase& c) {
    const std::vector<double>& v = c.values;
    switch (c.checked) {
    case Checked::HarveyShack: MakeHarveyShackSet({v[0], v[1], v[2]}); return true;
    case Checked::GaussianLobe: MakeGaussianLobeSet({v[0], v[1], v[2]}); return true;
    case Checked::WavelengthAndReflectance:
        MakeRayleighRiceSet({KCorrelationSpectrum(1e-3, 20.0, 3.0), v[0], v[1]});
        return true;
    default: return false;
    }
}

}  // namespace

TEST(ModelSource, ParametersOutOfTheirRangeAreFoundAndRefused) {
    // Each finder names the first parameter out of range and accepts its range's edges; a set
    // made from parameters it finds fault with is refused in the same words
    using C = Checked;
    const CheckedCase cases[] = {
        {C::HarveyShack, {0.0, 0.01, -2.0}, "P (the peak BSDF"},
        {C::HarveyShack, {10.0, NAN, -2.0}, "L (the knee"},
        {C::HarveyShack, {10.0, 0.01, 0.0}, "S (the slope of the wings)"},
        {C::HarveyShack, {10.0, 0.01, -INFINITY}, "S (the slope of the wings)"},
        {C::HarveyShack, {10.0, 0.01, -1e-9}, ""},
        {C::GaussianLobe, {0.0, 0.003, 0.0}, "A (the peak BSDF above C"},
        {C::GaussianLobe, {1.0, -0.003, 0.0}, "s (the width"},
        {C::GaussianLobe, {1.0, 0.003, -1e-300}, "C (the constant BSDF"},
        {C::GaussianLobe, {1.0, 0.003, 0.0}, ""},
        {C::WavelengthAndReflectance, {0.0, 1.0}, "--wavelength (in um)"},
        {C::WavelengthAndReflectance, {0.5, 0.0}, "--reflectance must be above 0"},
        {C::WavelengthAndReflectance, {0.5, std::nextafter(1.0, 2.0)}, "--reflectance must be above 0"},
        {C::WavelengthAndReflectance, {0.5, 1.0}, ""},
        {C::KCorrelation, {0.0, 20.0, 3.0}, "A (the PSD"},
        {C::KCorrelation, {1e-3, INFINITY, 3.0}, "B (the correlation length"},
        {C::KCorrelation, {1e-3, 20.0, 0.0}, "C (the spectrum's fall-off"},
        {C::KCorrelation, {1e-3, 20.0, 1.0}, ""},
        {C::Roughness, {0.0, 10.0}, "--roughness (the rms"},
        {C::Roughness, {5.0, NAN}, "--correlation-length"},
        {C::Roughness, {5.0, 10.0}, ""},
    };
    for (const CheckedCase& c : cases) {
        std::ostringstream inputs;
        inputs.precision(17);
        inputs << CheckedNames[static_cast<int>(c.checked)] << ":";
        for (double v : c.values) inputs << " " << v;
        SCOPED_TRACE(inputs.str());
        std::string problem = FindProblem(c);
        if (std::string(c.problem).empty()) {
            EXPECT_EQ(problem, "");
            continue;
        }
        EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
        try {
            if (MakeCheckedSet(c)) ADD_FAILURE() << "the set was made";
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()), problem);
        }
    }
}

TEST(PsdFile, ReadsBothKindsAndInterpolatesLogLog) {
    std::istringstream two("# psd 2d\n# from a profilometer\n0.01, 100\n0.1;1\n\n1\t1e-2\n");
    PsdTable t = ParsePsd(two, "two.psd");
    EXPECT_FALSE(t.fromProfile);
    EXPECT_DOUBLE_EQ(PsdAt(t, 0.001), 100.0);              // flat below the first row
    EXPECT_NEAR(PsdAt(t, std::sqrt(0.1)), 0.1, 1e-12);     // log-log between rows
    EXPECT_LT(PsdAt(t, 1.5), 1e-6 * PsdAt(t, 1.0));          // gone soon beyond the last
    // A Gaussian surface's profile PSD, two-sided, sqrt(pi) sigma^2 l exp(-(pi l f)^2), becomes
    // pi sigma^2 l^2 exp(-(pi l f)^2) in two dimensions
    double sigma = 0.005, l = 2.0;
    std::ostringstream profile;
    profile << "# PSD 1D\n";
    for (int i = 0; i <= 120; ++i) {
        double f = 1e-3 * std::pow(10.0, i / 40.0);
        profile << f << " " << std::sqrt(Pi) * sigma * sigma * l * std::exp(-std::pow(Pi * l * f, 2)) << "\n";
    }
    std::istringstream one(profile.str());
    PsdTable converted = ParsePsd(one, "one.psd");
    EXPECT_TRUE(converted.fromProfile);
    for (double f : {0.01, 0.1, 0.3}) {
        double expected = Pi * sigma * sigma * l * l * std::exp(-std::pow(Pi * l * f, 2));
        EXPECT_NEAR(PsdAt(converted, f) / expected, 1.0, 0.02) << "f = " << f;
    }
    EXPECT_NEAR(PsdBandVariance(converted, 1.0) / (sigma * sigma), 1.0, 0.02);
}

TEST(PsdFile, FaultsAreRefusedWithTheirLine) {
    struct Case {
        const char* text;
        const char* message;
    } cases[] = {
        {"", "psd: the file is empty"},
        {"0.1 1\n0.2 0.5\n", "psd:1: the first line must be '# psd 2d'"},
        {"# psd\n0.1 1\n", "psd:1: the first line must be '# psd 2d'"},
        {"# psd 3d\n0.1 1\n", "psd:1: the first line must be '# psd 2d'"},
        {"# psd 2d\nfrequency psd\n", "psd:2: expected two numbers"},
        {"# psd 2d\n0.1 1 2\n", "psd:2: expected two numbers"},
        {"# psd 2d\n0.1 nan\n", "psd:2: expected two numbers"},
        {"# psd 2d\n0 1\n", "psd:2: the frequency must be positive"},
        {"# psd 2d\n0.1 1\n0.1 2\n", "psd:3: the frequencies must rise"},
        {"# psd 2d\n0.1 1\n0.2 0\n", "psd:3: the PSD must be positive"},
        {"# psd 2d\n0.1 1\n", "psd:2: a PSD needs at least two rows"},
        {"# psd 2d\n", "a PSD needs at least two rows"},
    };
    for (const Case& c : cases) {
        std::istringstream in(c.text);
        try {
            ParsePsd(in, "psd");
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.text << " -> " << e.what();
        }
    }
}
