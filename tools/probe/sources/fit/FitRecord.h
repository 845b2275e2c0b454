// FitRecord.h - what a fit says, on the terminal and as JSON, and the tables
// made from a fit's JSON (tables --fit).
//
// The JSON: model, parameters { NAME: { value, standard_error,
// robust_standard_error (null with one measurement), sandwich_standard_error,
// jackknife_standard_error } }
// named as in the formulas (A, B, g; P, L, S; A, s, C; A or RA, B, C),
// parameter_order, correlation (rows in that order), robust_method (or null),
// relative (the scale is of unknown units), warnings, misfit (the figures
// that judged it a misfit, with --accept-misfit), each parameter's fixed and
// interval_95 [low, high] with degrees_of_freedom, t_quantile_95 and
// interval_standard_errors ("robust" or "model"),
// residual_rms_decades (against the data, ModelFit.h), share_near_floor,
// reduced_chi_square, weights, relative_noise and noise_floor (noise weights)
// with gaussian_noise_scale_bias (-r^2 / 2), points_used, points_left_out,
// points_near_specular, measurements, measured_x [low, high],
// total_integrated_scatter [{ angle_deg, value, beyond_measured_x_share }],
// for K-correlation wavelength_um, reflectance (or null) and
// roughness_nm / band_roughness_nm, profile (FitJson.h), side, and the files
// with their SHA-256.
#pragma once

#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "tools/probe/sources/fit/FitJson.h"
#include "tools/probe/sources/fit/ModelFit.h"
#include "tools/probe/sources/measured/MeasuredImport.h"
#include "tools/probe/sources/models/RadialSource.h"
#include "tools/probe/tableset/TableSetRecord.h"

namespace probe {

// The files of a fit, read as tables --measured reads them, side by side on
// up to `threads` threads; a fault is thrown for the first faulty file in
// the order given, and an interrupt stops the reading (StopIfInterrupted).
std::vector<MeasuredFile> ReadFilesToFit(const std::vector<std::string>& paths, const ParseOptions& parse, int threads);

// The fitted model's lobe at an incidence angle, and its total integrated scatter there.
RadialLobe FittedLobe(const FitResult& result, double thetaDeg);

struct FitSummary {
    FitResult result;
    std::vector<std::pair<double, double>> scatterByAngle;  // incidence (deg), total integrated scatter
    // Of each angle's total integrated scatter, the share from x outside the measured range [low, high]
    std::vector<double> beyondMeasuredShare;
    double measuredXLow = 0.0, measuredXHigh = 0.0;
    std::optional<double> roughnessNm, bandRoughnessNm;      // K-correlation with C > 2 (band: any C)
    FitProfile profile;                                      // ProfileBins bins of x
    std::vector<std::string> warnings;  // a misfit, parameters not told apart: printed and in the JSON
};
constexpr int ProfileBins = 40;
FitSummary SummariseFit(const FitResult& result, const FitData& data);

// The lowest decade (its exponent) of a log axis of x, chosen from the data's
// spread, not its least value: the decade of the least positive x reached
// down from the highest without a gap of more than two decades (to a tenth of
// a decade) between neighbours, and not more than AxisDecades below the highest. A point at the
// specular direction itself has x = 0 or ~1e-17 from rounding, far below the
// next; drawn at the axis's edge, marked, it leaves the rest their room. The
// fit keeps every x as read (at x -> 0 the models have their limits).
constexpr int AxisDecades = 6;
int LowestAxisDecade(const std::vector<double>& x);

// 10^exponent, the double nearest it (as "1e-3" reads, where pow need not give it); the decade of a positive x,
// the exponent e with 10^e <= x < 10^(e + 1), and the least e with x <= 10^e, whatever the rounding of log10.
double DecadeValue(int exponent);
int DecadeOf(double x);
int DecadeAtOrAbove(double x);

// What the reduced chi^2 says, by its value and the weights, as the terminal and the page write it.
std::string ChiSquareReading(const FitResult& result);

// A parameter's 95 % interval, "0.000999999783 to 0.00100000023", with the digits that tell its ends apart,
// and what the intervals rest on, "Student's t 4.303 on 2 degrees of freedom".
std::string IntervalText(const FitParameter& parameter);
std::string IntervalBasis(const FitResult& result);

struct FitInputs {
    std::vector<std::string> files;
    std::string side, weights;
    double excludeSpecularDeg = 0.0;
};
nlohmann::json FitJson(const FitSummary& summary, const FitInputs& inputs);
void PrintFit(std::ostream& out, const FitSummary& summary);

// The set of a fitted model, its parameters and errors in the record, after the fit's JSON is judged by what it
// holds (FitJudgement.h): refused where no W can rest on it, or where it shows a misfit neither fit nor
// `acceptMisfit` accepted. The fit's warnings and what could not be judged go to the set's warnings; a misfit
// accepted, and each parameter held by --fix, to every bin's.
MadeSet MakeFittedSet(const std::string& path, bool acceptMisfit);

}  // namespace probe
