// MeasuredFixture.h - measured scatter files written by the tests from a
// known lobe, in both layouts.
//
// The lobe is a Gaussian over the offsets (alpha, beta) about the unscattered
// direction k. Each sample point is placed at offsets on a square lattice,
// turned into a direction with the plug-in's ray frame (written out here from
// its formula, not taken from the tool) and then into the file's angles, so
// that reading the file back must recover the lobe.
#pragma once

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fixture {

struct GaussLobe {
    double centreAlpha, centreBeta, sdAlpha, sdBeta;
    double peak = 100.0;  // power per unit incident power per unit offset area
    double At(double a, double b) const {
        double x = (a - centreAlpha) / sdAlpha, y = (b - centreBeta) / sdBeta;
        return peak * std::exp(-0.5 * (x * x + y * y));
    }
};

// One point of a measurement: the file's scattered angles and both values.
struct LobeSample {
    double thetaDeg, phiDeg, dsf, bsdf;
};

constexpr double Degree = 3.14159265358979323846 / 180.0;

// The exit frame of incidence (thetaDeg, phiDeg) from the front: k the
// unscattered direction (specular, or straight through seen after a half turn
// about x) and the offsets' axes e1 (beta) and e2 (alpha), as the plug-in's
// ray frame has them; at normal incidence k = (0, 0, 1) and phi = 0.
struct ExitFrame {
    double k[3], e1[3], e2[3];
    // The direction at offsets (alpha, beta)
    void DirectionAt(double alpha, double beta, double d[3]) const {
        double gamma = std::sqrt(1.0 - alpha * alpha - beta * beta);
        for (int c = 0; c < 3; ++c) d[c] = gamma * k[c] + beta * e1[c] + alpha * e2[c];
    }
};

inline ExitFrame ExitFrameOf(double thetaDeg, double phiDeg, bool transmission) {
    double ux = std::sin(thetaDeg * Degree) * std::cos(phiDeg * Degree);
    double uy = std::sin(thetaDeg * Degree) * std::sin(phiDeg * Degree), uz = std::cos(thetaDeg * Degree);
    ExitFrame f{{-ux, transmission ? uy : -uy, uz}, {}, {}};
    bool normal = thetaDeg < 0.001;
    if (normal) f.k[0] = 0.0, f.k[1] = 0.0, f.k[2] = 1.0;
    double rho = std::hypot(f.k[0], f.k[1]), phi = normal ? 0.0 : std::atan2(f.k[1], f.k[0]);
    double e1[3] = {f.k[2] * std::cos(phi), f.k[2] * std::sin(phi), -rho}, e2[3] = {std::sin(phi), -std::cos(phi), 0.0};
    for (int c = 0; c < 3; ++c) f.e1[c] = e1[c], f.e2[c] = e2[c];
    return f;
}

// Samples of `lobe` at incidence (thetaDeg, phiDeg) from the front, on a
// lattice of `spacing` over offsets within +-reach. With `fromBack` the file
// sees the same measurement from the other side: every direction turned half
// a turn about x, the incidence at (180 - thetaDeg, -phiDeg).
// `densityAt(alpha, beta, d, k)` gives the power per unit offset area at
// offsets (alpha, beta), direction d about the unscattered k, in the exit frame.
template <typename DensityAt>
std::vector<LobeSample> SamplesOfDensity(const DensityAt& densityAt, double thetaDeg, double phiDeg, bool transmission,
                                         double spacing, double reach, bool fromBack) {
    ExitFrame frame = ExitFrameOf(thetaDeg, phiDeg, transmission);
    std::vector<LobeSample> samples;
    int steps = static_cast<int>(std::round(reach / spacing));
    for (int i = -steps; i <= steps; ++i)
        for (int j = -steps; j <= steps; ++j) {
            double a = i * spacing, b = j * spacing, gamma = std::sqrt(1.0 - a * a - b * b);
            double d[3];
            frame.DirectionAt(a, b, d);
            double p = densityAt(a, b, d, frame.k), dz = d[2];
            // Back to the file's frame
            if (transmission) d[1] = -d[1], d[2] = -d[2];
            if (fromBack) d[1] = -d[1], d[2] = -d[2];
            LobeSample s;
            s.thetaDeg = std::acos(std::fmax(-1.0, std::fmin(1.0, d[2]))) / Degree;
            s.phiDeg = std::atan2(d[1], d[0]) / Degree;
            s.dsf = p * gamma, s.bsdf = p * gamma / dz;
            samples.push_back(s);
        }
    return samples;
}

inline std::vector<LobeSample> LobeSamples(const GaussLobe& lobe, double thetaDeg, double phiDeg, bool transmission,
                                           double spacing = 2e-4, double reach = 0.019, bool fromBack = false) {
    auto density = [&](double a, double b, const double*, const double*) { return lobe.At(a, b); };
    return SamplesOfDensity(density, thetaDeg, phiDeg, transmission, spacing, reach, fromBack);
}

// The density of the ABg surface BSDF = A / (B + |b - b0|^G), b a direction's
// projection on the surface and b0 the unscattered one's, seen in reflection,
// as SamplesOfDensity takes it.
struct AbgDensity {
    double a, b, g;
    double operator()(double, double, const double* d, const double* k) const {
        double gamma = d[0] * k[0] + d[1] * k[1] + d[2] * k[2];
        double bsdf = a / (b + std::pow(std::hypot(d[0] - k[0], d[1] - k[1]), g));
        return d[2] > 0.0 ? bsdf * d[2] / gamma : 0.0;
    }
};

// Samples of the ABg surface on the lattice of offsets that LobeSamples uses.
inline std::vector<LobeSample> AbgSamples(double a, double b, double g, double thetaDeg, double phiDeg, double spacing,
                                          double reach) {
    return SamplesOfDensity(AbgDensity{a, b, g}, thetaDeg, phiDeg, false, spacing, reach, false);
}

// The point of a density (as SamplesOfDensity takes it) seen in reflection at
// the file's scattered angles (thetaS, phiS), for incidence (thetaDeg, phiDeg)
// from the front: the layouts instruments scan (planes of azimuth, rings of
// theta) rather than a lattice of offsets. Directions behind k get 0.
template <typename DensityAt>
LobeSample ReflectedSampleOf(const DensityAt& densityAt, double thetaDeg, double phiDeg, double thetaS, double phiS) {
    ExitFrame f = ExitFrameOf(thetaDeg, phiDeg, false);
    double d[3] = {std::sin(thetaS * Degree) * std::cos(phiS * Degree), std::sin(thetaS * Degree) * std::sin(phiS * Degree),
                   std::cos(thetaS * Degree)};
    double a = d[0] * f.e2[0] + d[1] * f.e2[1] + d[2] * f.e2[2], b = d[0] * f.e1[0] + d[1] * f.e1[1] + d[2] * f.e1[2];
    double gamma = d[0] * f.k[0] + d[1] * f.k[1] + d[2] * f.k[2];
    double p = gamma > 0.0 ? densityAt(a, b, d, f.k) : 0.0;
    return {thetaS, phiS, p * gamma, d[2] > 0.0 ? p * gamma / d[2] : 0.0};
}

// The point of a Gaussian `lobe` so seen.
inline LobeSample ReflectedSampleAt(const GaussLobe& lobe, double thetaDeg, double phiDeg, double thetaS, double phiS) {
    auto density = [&](double a, double b, const double*, const double*) { return lobe.At(a, b); };
    return ReflectedSampleOf(density, thetaDeg, phiDeg, thetaS, phiS);
}

// A hemisphere scanned as goniophotometers scan it: rings of theta every
// `stepTheta` from 0 up to `maxTheta` (the pole once), each point every
// `stepPhi(theta)` of azimuth, with the BSDF `bsdf(theta, phi)` in degrees.
template <typename Bsdf, typename Step>
std::vector<LobeSample> HemisphereSamples(const Bsdf& bsdf, double stepTheta, double maxTheta, const Step& stepPhi) {
    std::vector<LobeSample> samples;
    for (int ring = 0; ring * stepTheta <= maxTheta + 1e-9; ++ring) {
        double theta = ring * stepTheta, step = ring == 0 ? 360.0 : stepPhi(theta);
        for (int n = 0; n * step < 360.0 - 1e-9; ++n) {
            double phi = n * step, value = bsdf(theta, phi);
            samples.push_back({theta, phi, value * std::cos(theta * Degree), value});
        }
    }
    return samples;
}

inline void WriteGonioText(const std::filesystem::path& path, double thetaDeg, double phiDeg,
                           const std::vector<LobeSample>& samples, bool dsf) {
    std::ofstream out(path);
    out << "#sample_name \"fixture lobe\"\n#format: theta phi " << (dsf ? "DSF" : "BSDF") << "\n#intheta "
        << thetaDeg << "\n#inphi " << phiDeg << "\n#datapoints_in_file: " << samples.size() << "\n";
    char line[160];
    for (const LobeSample& s : samples) {
        std::snprintf(line, sizeof line, "%.12f\t%.12f %.10e\n", s.thetaDeg, s.phiDeg, dsf ? s.dsf : s.bsdf);
        out << line;
    }
}

// One measurement of an angle table: its incidence and samples.
struct TableMeasurement {
    double thetaDeg, phiDeg;
    std::vector<LobeSample> samples;
};

inline void WriteAngleTable(const std::filesystem::path& path, const std::vector<TableMeasurement>& measurements,
                            bool dsf, bool degrees) {
    std::ofstream out(path);
    std::size_t rows = 0;
    for (const TableMeasurement& m : measurements) rows += m.samples.size();
    out << "SOURCE fixture 1\nNUM_POINTS " << rows << "\nVARS theta_i,phi_i,theta_s,phi_s," << (dsf ? "DSF" : "BSDF")
        << "\n";
    double unit = degrees ? 1.0 : Degree;
    char line[200];
    for (const TableMeasurement& m : measurements)
        for (const LobeSample& s : m.samples) {
            std::snprintf(line, sizeof line, "%.14f, %.14f,%.14f,%.14f, %.10e\n", m.thetaDeg * unit, m.phiDeg * unit,
                          s.thetaDeg * unit, s.phiDeg * unit, dsf ? s.dsf : s.bsdf);
            out << line;
        }
}

}  // namespace fixture
