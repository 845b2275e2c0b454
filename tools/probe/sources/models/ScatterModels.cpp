/*
 * Turns the parameters of three kinds of scatter model into table sets. Each Make function checks
 * its model, wraps the closed-form BSDF in a RadialLobe with the logarithm of its knee and hands
 * it to MakeRadialSet, which samples the grid and integrates the powers. Rayleigh-Rice takes its
 * surface as a SurfaceSpectrum, built beforehand from a K-correlation, a Gaussian or a PSD table,
 * and afterwards compares each bin's integrated power with the smooth-surface figure. The spectrum
 * builders and MakeRayleighRiceSet do not check the surface's own parameters, so
 * FindKCorrelationProblem or FindRoughnessProblem has to be asked before a spectrum is built.
 */
#include "tools/probe/sources/models/ScatterModels.h"

#include <cmath>
#include <stdexcept>

#include "tools/probe/sources/models/RadialSource.h"
#include "tools/probe/system/FormatNumbers.h"

namespace probe {

namespace {

// True for NaN and infinities as well as for zero and negative values.
bool Bad(double v) { return !std::isfinite(v) || !(v > 0.0); }

// Share of the Rayleigh-Rice lobe's own figure by which the smooth-surface
// approximation may exceed, and by which the two TIS figures may differ.
constexpr double RoughLimit = 0.1;
constexpr double TisAgreement = 0.1;

}  // namespace

// P at x = 0 and P 2^(S/2) at the knee x = L, so half the peak for S = -2; far beyond L the curve
// is a straight line of slope S on log-log axes.
double HarveyShackModel::Bsdf(double x) const { return p * std::pow(1.0 + (x / l) * (x / l), s / 2.0); }
double GaussianLobeModel::Bsdf(double x) const { return a * std::exp(-x * x / (2.0 * s * s)) + c; }

double RayleighRiceModel::Bsdf(double x, double cosI, double cosS) const {
    double l2 = wavelengthUm * wavelengthUm;
    // PSD in um^4 over lambda^4 in um^4 leaves a figure per steradian, which is why wavelength and
    // PSD must share the same length unit.
    return 16.0 * mvt::Pi * mvt::Pi / (l2 * l2) * cosI * cosS * reflectance * spectrum.psd(x / wavelengthUm);
}

// An infinite fMax needs C > 2, since the integral over all frequencies diverges otherwise. A
// finite band works for smaller C too, as both factors turn negative: with B = 1, C = 1 and fMax =
// sqrt(3), q = 4 and the result is (-2 pi A)(1 - 2) = 2 pi A.
double KCorrelationVariance(double a, double b, double c, double fMax) {
    double all = 2.0 * mvt::Pi * a / (b * b * (c - 2.0));
    if (!std::isfinite(fMax)) return all;
    // The same integral without the limit C > 2: (1 - q^(1 - C/2)) / (C - 2) -> ln q / 2 at C = 2
    double q = 1.0 + b * b * fMax * fMax;
    // At C = 2 the general form is infinity times zero, and very near it the subtraction loses its
    // digits, so the limit is used there.
    if (std::fabs(c - 2.0) < 1e-9) return mvt::Pi * a / (b * b) * std::log(q);
    return all * (1.0 - std::pow(q, 1.0 - c / 2.0));
}

SurfaceSpectrum KCorrelationSpectrum(double a, double b, double c) {
    SurfaceSpectrum s;
    s.psd = [a, b, c](double f) { return a / std::pow(1.0 + (b * f) * (b * f), c / 2.0); };
    s.variance = [a, b, c](double fMax) { return KCorrelationVariance(a, b, c, fMax); };
    s.kneeFrequency = 1.0 / b;
    s.record = {{"kind", "k-correlation"}, {"A", a}, {"B", b}, {"C", c}};
    return s;
}

SurfaceSpectrum GaussianSpectrum(double sigmaNm, double lengthUm) {
    // From nm to um, the unit of every other length here; the record below keeps the nm as given.
    double sigma = sigmaNm * 1e-3;
    SurfaceSpectrum s;
    s.psd = [sigma, lengthUm](double f) {
        double u = mvt::Pi * lengthUm * f;
        return mvt::Pi * sigma * sigma * lengthUm * lengthUm * std::exp(-u * u);
    };
    s.variance = [sigma, lengthUm](double fMax) {
        double u = mvt::Pi * lengthUm * fMax;
        // expm1 keeps the digits of a narrow band: for u = 1e-9, 1 - exp(-u^2) would round to 0
        // instead of 1e-18.
        return sigma * sigma * -std::expm1(-u * u);
    };
    // Where u = 1, so the PSD has fallen to 1/e of its value at f = 0.
    s.kneeFrequency = 1.0 / (mvt::Pi * lengthUm);
    s.record = {{"kind", "roughness"}, {"roughness_nm", sigmaNm}, {"correlation_length_um", lengthUm}};
    return s;
}

SurfaceSpectrum TabulatedSpectrum(const PsdTable& table, const std::string& path) {
    SurfaceSpectrum s;
    // Both functions hold their own copy of the table, so the spectrum may outlive the argument.
    s.psd = [table](double f) { return PsdAt(table, f); };
    s.variance = [table](double fMax) { return PsdBandVariance(table, fMax); };
    // PsdAt is flat below the first row, so that row is the earliest place the curve can bend;
    // front() and back() need a table that is not empty.
    s.kneeFrequency = table.frequency.front();
    s.lastFrequency = table.frequency.back();
    s.record = {{"kind", "psd"}, {"path", path}, {"dimensions", table.fromProfile ? "1d" : "2d"},
                {"rows", table.frequency.size()}};
    return s;
}

std::string FindHarveyShackProblem(const HarveyShackModel& m) {
    if (Bad(m.p)) return "P (the peak BSDF, per steradian) must be finite and positive";
    if (Bad(m.l)) return "L (the knee, in direction cosines) must be finite and positive";
    if (!std::isfinite(m.s) || !(m.s < 0.0)) return "S (the slope of the wings) must be finite and negative";
    return std::string();
}

std::string FindGaussianLobeProblem(const GaussianLobeModel& m) {
    if (Bad(m.a)) return "A (the peak BSDF above C, per steradian) must be finite and positive";
    if (Bad(m.s)) return "s (the width, in direction cosines) must be finite and positive";
    if (!std::isfinite(m.c) || m.c < 0.0) return "C (the constant BSDF, per steradian) must be finite and not negative";
    return std::string();
}

std::string FindKCorrelationProblem(double a, double b, double c) {
    if (Bad(a)) return "A (the PSD at zero frequency, in um^4) must be finite and positive";
    if (Bad(b)) return "B (the correlation length, in um) must be finite and positive";
    // C of 2 or less is accepted, because the variance is only asked for over the finite band up
    // to 1 / lambda.
    if (Bad(c)) return "C (the spectrum's fall-off exponent) must be finite and positive";
    return std::string();
}

std::string FindRoughnessProblem(double sigmaNm, double lengthUm) {
    if (Bad(sigmaNm)) return "--roughness (the rms roughness, in nm) must be finite and positive";
    if (Bad(lengthUm)) return "--correlation-length (the 1/e length, in um) must be finite and positive";
    return std::string();
}

std::string FindWavelengthAndReflectanceProblem(double wavelengthUm, double reflectance) {
    if (Bad(wavelengthUm)) return "--wavelength (in um) must be finite and positive";
    if (!std::isfinite(reflectance) || !(reflectance > 0.0) || reflectance > 1.0)
        return "--reflectance must be above 0 and at most 1";
    return std::string();
}

MadeSet MakeHarveyShackSet(const HarveyShackModel& m) {
    // Checked before std::log(m.l) below, which needs a positive L.
    if (std::string refused = FindHarveyShackProblem(m); !refused.empty()) throw std::invalid_argument(refused);
    RadialLobe lobe{[m](double x, double) { return m.Bsdf(x); }, std::log(m.l)};
    // The same lobe serves every bin, as this BSDF depends on neither the incidence angle nor the
    // scattered cosine.
    return MakeRadialSet([&](double) { return lobe; },
                         {{"kind", "harvey-shack"}, {"P", m.p}, {"L", m.l}, {"S", m.s}, {"side", "reflection"}});
}

MadeSet MakeGaussianLobeSet(const GaussianLobeModel& m) {
    if (std::string refused = FindGaussianLobeProblem(m); !refused.empty()) throw std::invalid_argument(refused);
    RadialLobe lobe{[m](double x, double) { return m.Bsdf(x); }, std::log(m.s)};
    return MakeRadialSet([&](double) { return lobe; },
                         {{"kind", "gaussian-lobe"}, {"A", m.a}, {"s", m.s}, {"C", m.c}, {"side", "reflection"}});
}

MadeSet MakeRayleighRiceSet(const RayleighRiceModel& m) {
    if (std::string refused = FindWavelengthAndReflectanceProblem(m.wavelengthUm, m.reflectance); !refused.empty())
        throw std::invalid_argument(refused);
    nlohmann::json source = m.spectrum.record;
    source["wavelength_um"] = m.wavelengthUm;
    source["reflectance"] = m.reflectance;
    source["side"] = "reflection";
    // The band that reaches the hemisphere at normal incidence: |f| up to 1 / lambda
    double fMax = 1.0 / m.wavelengthUm;
    // In um, and one value for all bins; only the cosine changes between them.
    double bandSigma = std::sqrt(m.spectrum.variance(fMax));
    source["band_roughness_nm"] = bandSigma * 1e3;
    source["band_cycles_per_um"] = fMax;
    MadeSet set = MakeRadialSet(
        [&](double theta) {
            double cosI = std::cos(mvt::RadiansFromDegrees(theta));
            // The knee moves from frequency to direction cosines by x = lambda f: 0.02 cycles per
            // um at 0.5 um gives x = 0.01. The lobe refers to m without copying it, so it must not
            // be kept beyond this call.
            return RadialLobe{[&m, cosI](double x, double cosS) { return m.Bsdf(x, cosI, cosS); },
                              std::log(m.wavelengthUm * m.spectrum.kneeFrequency)};
        },
        source);
    // Frequencies the window needs: offsets up to its corner, sqrt(2) times its half width
    double windowFrequency = std::sqrt(2.0) * WindowHalfWidth / m.wavelengthUm;
    // A lastFrequency of 0 marks a formula without an end, which needs no such warning.
    if (m.spectrum.lastFrequency > 0.0 && m.spectrum.lastFrequency < windowFrequency)
        set.warnings.push_back(FormatNumbers("the PSD ends at %.4g cycles/um, but the window needs frequencies up to "
                                             "%.4g cycles/um: beyond its last row it is taken as zero, and the "
                                             "lobe's edges are missing",
                                             m.spectrum.lastFrequency, windowFrequency));
    for (BinRecord& b : set.bins) {
        double cosI = std::cos(mvt::RadiansFromDegrees(*b.angleDeg));
        // Sigma and wavelength are both in um. At normal incidence and 0.5 um, a sigma of 0.012 um
        // gives a square of about 0.091, within RoughLimit, and 0.013 um about 0.107, which warns.
        double phase = 4.0 * mvt::Pi * bandSigma * cosI / m.wavelengthUm;
        double smooth = m.reflectance * phase * phase;
        double tis = *b.totalPower;
        b.figures["total_integrated_scatter"] = tis;
        b.figures["smooth_surface_tis"] = smooth;
        if (phase * phase > RoughLimit)
            b.Warn("too-rough", FormatNumbers("(4 pi sigma cos theta / lambda)^2 = %.3g exceeds 0.1: the surface is "
                                               "too rough for the Rayleigh-Rice approximation",
                                               phase * phase));
        // Measured against the larger figure, so the order does not matter: 0.050 and 0.055 differ
        // by 0.005, under the 0.0055 allowed, while 0.050 and 0.056 differ by 0.006, over 0.0056.
        if (std::fabs(tis - smooth) > TisAgreement * std::fmax(tis, smooth))
            b.Warn("tis-differs", FormatNumbers("the total integrated scatter %.4g and the smooth-surface figure %.4g "
                                               "differ by more than 10 %%: much of the scatter goes to wide angles, "
                                               "or the band is cut",
                                               tis, smooth));
    }
    return set;
}

}  // namespace probe
