// ModelFit.h - one scatter model fitted to every measurement at once, as a
// function of x = |b - b0| (ScatterModels.h), by least squares on log10 BSDF
// with Eigen's Levenberg-Marquardt, and how well the fit determines it.
//
// Each parameter is kept in its physical range by fitting its logarithm (of
// -S for Harvey-Shack's slope); the start comes from the data: the peak from
// the points nearest the specular direction, the fall-off from a line through
// the wings on log-log scales.
//
// Weights. Noise (the default): a first fit with equal weights gives
// residuals from which the relative noise r and the floor sigma_floor of
// sigma_y^2 = (r y)^2 + sigma_floor^2 are estimated (y the model); each point
// is then weighted by 1 / var(log10 y) = (y ln 10)^2 / sigma_y^2, and each
// measurement's weights scaled to the same total, so that a large file does
// not outweigh a small one. Values at or below the floor count as measured at
// the floor. Equal: every point alike, values <= 0 left out.
//
// Errors. The model's: sigma^2 (J' W J)^-1 at the optimum, sigma^2 the
// weighted residual variance. Robust, for a model that is only approximately
// right: the sandwich H^-1 (sum_g s_g s_g') H^-1 G / (G - 1) clustered by
// measurement g (s_g its weighted score), and, with at least three
// measurements, the jackknife over measurements (each left out and the
// rest refitted); the robust error is the jackknife's where there is one.
// All are carried from the logarithms to the parameters by the delta method.
//
// Intervals. Each parameter's 95 % interval is formed on the logarithmic
// scale it is fitted in, theta exp(+-t s / |theta|), from the robust error
// with Student's t on measurements - 1 degrees of freedom (the clustered
// errors are estimated from that many measurements: with the normal 1.96
// they cover 71-76 % from 2 measurements, 79-85 % from 3), or from the
// model's error on points - 3 where there is one measurement. From two
// measurements t is 12.7: the interval barely bounds a parameter.
//
// The noise model's r and floor are maximum-likelihood estimates that may
// reach their bound 0 (data without additive noise have their most likely
// floor there). The fit in logarithms gives the median BSDF: under
// multiplicative noise y (1 + r e), e normal, the scale (A, P, R A) and with
// it W and T come out low by about r^2 / 2 (E ln(1 + r e) ~ -r^2 / 2), under
// lognormal noise unbiased; at r = 5 % the two cannot be told apart, and no
// correction is made.
// Where J' W J is singular to working precision (a combination of the
// parameters that the points leave free, as a scale and a knee that trade off),
// the parameters in that combination are not determined: their errors are NaN
// and there is no correlation matrix; the others' errors are taken over the
// directions the points do determine.
//
// Fixed parameters (--fix NAME=VALUE): held at the value given, out of the
// fit; the points then fit the others, whose errors are those with it held.
// A fixed parameter has no standard error (NaN) and no correlation (NaN).
//
// Judged against the data: the residual rms in decades is taken against the
// values as measured, over the points above FloorMultiple times the noise
// floor (every lit point under equal weights), with the share of the points
// at or below it; under the noise weights the reduced chi^2 is near 1 by
// construction and judges nothing. A misfit is a floor above the median of
// the measured values, a relative noise above 1, no point above FloorMultiple
// floors, or that rms above MisfitRmsDecades: the fit throws naming the
// figures and what to try, unless FitSettings::acceptMisfit, when the reasons
// are kept in FitResult::misfits. The judgement comes before the errors, so
// that a misfit is refused without a jackknife.
//
// A fit that does not converge, or that leaves a parameter shaping the lobe
// (A, B, g; P, L, S; s; A, B, C) undetermined by the points or with a relative
// standard error above 100 %, throws std::runtime_error with the reason and
// the way out (--fix, a simpler model).
#pragma once

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "tools/probe/geometry/Geometry.h"
#include "tools/probe/sources/measured/MeasuredFile.h"

namespace probe {

// What a stopped fit says (Interrupts.h): it stops in reading, gathering, every
// optimiser pass and the jackknife, before anything is written.
inline constexpr const char* FitStopped = "the fit was stopped; nothing was written";

enum class FitModelKind { Abg, HarveyShack, Gaussian, KCorrelation };
// "abg", "harvey-shack", "gaussian", "k-correlation", and back (nullopt for another word).
const char* FitModelName(FitModelKind kind);
std::optional<FitModelKind> FitModelFromName(const std::string& name);

struct FitPoint {
    double x, y;        // distance from the unscattered direction's projection; BSDF per sr
    double cosI, cosS;  // incident and scattered cosines
    int measurement;
};

struct FitData {
    std::vector<FitPoint> points;
    std::vector<std::string> measurements;  // file:line of each
    std::vector<double> thetaDeg;           // each measurement's incidence, turned to the front
    std::size_t nearSpecular = 0;           // points left out by --exclude-specular
    bool relative = false;                  // a file's values are of unknown scale (a detector's unit)
};

// Every point of `files` on `side`, DSF values turned to BSDF; points in the
// cone of excludeDeg about the unscattered direction (SpecularExclusion.h) left
// out (and counted).
FitData GatherFitPoints(const std::vector<MeasuredFile>& files, Side side, double excludeDeg);

// Each model's parameters in the order fitted, named as in the formulas (K-correlation's first is RA
// without a reflectance), and whether each shapes the lobe (a Gaussian's scale A and floor C do not).
struct FitParameterNames {
    const char* names[3];
    bool shapesLobe[3];
};
// Inline, so that the fit JSON's reader (and its fuzz target) takes the names without the fit itself
inline FitParameterNames FitParameterNamesOf(FitModelKind kind, bool withReflectance) {
    switch (kind) {
    case FitModelKind::Abg: return {{"A", "B", "g"}, {true, true, true}};
    case FitModelKind::HarveyShack: return {{"P", "L", "S"}, {true, true, true}};
    case FitModelKind::Gaussian: return {{"A", "s", "C"}, {false, true, false}};
    case FitModelKind::KCorrelation: return {{withReflectance ? "A" : "RA", "B", "C"}, {true, true, true}};
    }
    return {};
}
// Where `value` cannot hold parameter `j` of `kind` (each is fitted as a logarithm: all are above 0 but
// Harvey-Shack's S, which is below 0), why; "" where it can.
[[nodiscard]] std::string FindFixedValueProblem(FitModelKind kind, bool withReflectance, int j, double value);

struct FitSettings {
    FitModelKind kind = FitModelKind::Abg;
    bool noiseWeights = true;
    double wavelengthUm = 0.0;          // K-correlation: required
    std::optional<double> reflectance;  // K-correlation: with it the fit gives A, without it R A
    int threads = 1;                    // for the jackknife's refits
    std::optional<double> fixed[3];     // parameters held at a value (--fix), in the order fitted
    bool acceptMisfit = false;          // a misfit kept in the result rather than refused (--accept-misfit)
};

struct FitParameter {
    std::string name;
    double value = 0.0, standardError = 0.0, sandwichStandardError = 0.0;
    double intervalLow = NAN, intervalHigh = NAN;  // the 95 % interval (FitResult's quantile); NaN where none
    // None with fewer than MinRobustMeasurements: clustered by one measurement, the estimate is degenerate
    std::optional<double> robustStandardError, jackknifeStandardError;
    bool shapesLobe = true;
    bool determined = true;  // false: the points leave it free (in a combination with others); errors NaN or none
    bool fixed = false;      // held at its value by --fix: not fitted, errors NaN or none
};

struct FitResult {
    FitModelKind kind;
    std::vector<FitParameter> parameters;
    std::vector<std::vector<double>> correlation;  // empty where a parameter is not determined; NaN for a fixed one
    // Against the data: over the points above FloorMultiple floors (NaN where none is), and the share left out
    double residualRmsDecades = 0.0, shareNearFloor = 0.0;
    double reducedChiSquare = 0.0;
    std::optional<double> relativeNoise, noiseFloor;  // noise weights only
    std::vector<std::string> misfits;  // the figures that judge the model a misfit (kept only with acceptMisfit)
    std::size_t pointsUsed = 0, pointsLeftOut = 0;
    int measurements = 0, iterations = 0;
    std::string robustMethod;  // "jackknife over N measurements" or "sandwich clustered by N measurements"
    // The intervals' Student's t quantile and its degrees of freedom, and whether they rest on the robust errors
    double intervalQuantile = NAN, intervalDegreesOfFreedom = 0.0;
    bool intervalRobust = false;
    double wavelengthUm = 0.0;
    std::optional<double> reflectance;
    bool relative = false;  // the scale (A, P, R A and the integrated scatter) is of unknown units
};

// The fewest measurements a robust (clustered) standard error needs.
constexpr int MinRobustMeasurements = 2;
// Beyond this rms against the data (decades) the model does not describe it, whatever its errors say
constexpr double MisfitRmsDecades = 0.2;
// Points at or below this many noise floors are mostly noise: the rms against the data leaves them out
constexpr double FloorMultiple = 3.0;
// The level of each parameter's interval.
constexpr double IntervalLevel = 0.95;

FitResult FitModel(const FitData& data, const FitSettings& settings);

// The model's log10 BSDF at a point, for the parameters in `result`.
double FittedLog10Bsdf(const FitResult& result, double x, double cosI, double cosS);

}  // namespace probe
