// ScatterModels.h - the scatter models besides ABg, as table sources, each a
// function of x = |b - b0|, the distance between the projections on the
// surface of the scattered and the unscattered direction (direction cosines):
//   Harvey-Shack   BSDF = P (1 + (x / L)^2)^(S / 2), P the peak per sr,
//                  L > 0 the knee, S < 0 the slope;
//   Gaussian lobe  BSDF = A exp(-x^2 / (2 s^2)) + C;
//   Rayleigh-Rice  BSDF = (16 pi^2 / lambda^4) cos theta_i cos theta_s R PSD(f),
//                  f = x / lambda, for a surface spectrum: K-correlation
//                  PSD(f) = A / (1 + (B f)^2)^(C / 2), a Gaussian spectrum
//                  PSD(f) = pi sigma^2 l^2 exp(-(pi l f)^2) (autocovariance
//                  sigma^2 exp(-r^2 / l^2)), or a PSD file.
// Lengths and wavelengths are in um, frequencies in cycles per um, the PSD in
// um^4, a roughness given in nm. The Rayleigh-Rice models describe
// reflection from a smooth surface; their bins carry the total integrated
// scatter over the hemisphere and the smooth-surface figure
// R (4 pi sigma cos theta / lambda)^2, sigma over the band 0..1/lambda that
// reaches the hemisphere at normal incidence.
#pragma once

#include <functional>
#include <string>

#include "tools/probe/sources/models/PsdFile.h"
#include "tools/probe/tableset/TableSetRecord.h"

namespace probe {

struct HarveyShackModel {
    double p = 0.0, l = 0.0, s = 0.0;
    double Bsdf(double x) const;
};
struct GaussianLobeModel {
    double a = 0.0, s = 0.0, c = 0.0;
    double Bsdf(double x) const;
};

// A surface's isotropic two-dimensional PSD and what follows from it.
struct SurfaceSpectrum {
    std::function<double(double f)> psd;           // um^4 at f cycles per um
    std::function<double(double fMax)> variance;   // sigma^2 in um^2 over 0..fMax
    double kneeFrequency = 1.0;                    // where the spectrum turns from flat to falling
    double lastFrequency = 0.0;                    // beyond it the spectrum is unknown (0: none)
    nlohmann::json record;                         // kind and parameters
};
SurfaceSpectrum KCorrelationSpectrum(double a, double b, double c);
SurfaceSpectrum GaussianSpectrum(double sigmaNm, double lengthUm);
SurfaceSpectrum TabulatedSpectrum(const PsdTable& table, const std::string& path);

// K-correlation's rms roughness sigma = sqrt(2 pi A / (B^2 (C - 2))) over
// all frequencies (C > 2), and over 0..fMax: sigma_inf^2 [1 - (1 + B^2 fMax^2)^(1 - C/2)].
double KCorrelationVariance(double a, double b, double c, double fMax);

struct RayleighRiceModel {
    SurfaceSpectrum spectrum;
    double wavelengthUm = 0.0, reflectance = 1.0;
    double Bsdf(double x, double cosI, double cosS) const;
};

// Why the parameters cannot be used, or empty when they can.
[[nodiscard]] std::string FindHarveyShackProblem(const HarveyShackModel& m);
[[nodiscard]] std::string FindGaussianLobeProblem(const GaussianLobeModel& m);
[[nodiscard]] std::string FindKCorrelationProblem(double a, double b, double c);
[[nodiscard]] std::string FindRoughnessProblem(double sigmaNm, double lengthUm);
[[nodiscard]] std::string FindWavelengthAndReflectanceProblem(double wavelengthUm, double reflectance);

// The sets; each throws std::invalid_argument with the reason it refuses.
MadeSet MakeHarveyShackSet(const HarveyShackModel& m);
MadeSet MakeGaussianLobeSet(const GaussianLobeModel& m);
MadeSet MakeRayleighRiceSet(const RayleighRiceModel& m);

}  // namespace probe
