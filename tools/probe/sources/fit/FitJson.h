// FitJson.h - the JSON of scatter-probe fit --json read back, for tables
// --fit: from its text, within bounds, with messages naming the file.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tools/probe/sources/fit/ModelFit.h"

namespace probe {

// A model's name in words, for pages and verdicts: "ABg", "Harvey–Shack", "Gaussian",
// "K-correlation (Rayleigh–Rice)".
const char* FitModelTitle(FitModelKind kind);

// The data against the model along x, at each incidence angle: for bins of
// x (their centres in `x`, spaced evenly on a log scale) the median measured
// BSDF of the bin's points and the model's geometric mean at the same
// points, NaN where a bin has none (null in JSON). Where points lie below
// the axis's lowest decade (at the specular direction itself, x is 0 or
// ~1e-17 from rounding), the first bin is the axis's edge and holds them:
// `edgePoints` of them, the least at x = `edgeLeastX` ("edge_points",
// "edge_least_x" in JSON, absent where there are none).
struct FitProfileCurve {
    double angleDeg = 0.0;
    std::vector<double> dataBsdf, modelBsdf;  // per sr, one per bin
};
struct FitProfile {
    std::vector<double> x;
    std::vector<FitProfileCurve> curves;
    std::size_t edgePoints = 0;
    double edgeLeastX = 0.0;
};
constexpr std::size_t MaxProfileBins = 256, MaxProfileCurves = 1024;
nlohmann::json ProfileJson(const FitProfile& profile);

// A fit's JSON read back from its text (`name` the file, for messages), at
// most MaxFitJsonBytes nested at most MaxFitJsonDepth deep: the model, its
// parameters with their errors (and whether each was held by --fix), and the
// fit's figures where the file has them (NaN or none where not; a fit written
// before fits were judged against the data has no share_near_floor, and its
// residual rms under the noise weights is over values held at the floor), with
// at most MaxFitMisfits of its misfit sentences, each cut to MaxFitTextBytes. Throws std::runtime_error naming the file
// and what is wrong; *record, if given, gets the whole JSON, and *profile the profile where the file has one
// ("profile", as ProfileJson writes it).
constexpr std::size_t MaxFitJsonBytes = std::size_t(4) << 20;
constexpr int MaxFitJsonDepth = 16;
constexpr std::size_t MaxFitMisfits = 16, MaxFitTextBytes = 2000;
FitResult ParseFitJson(const std::string& text, const std::string& name, nlohmann::json* record,
                       FitProfile* profile = nullptr);
// The same from the file at `path`.
FitResult ReadFitJson(const std::string& path, nlohmann::json* record, FitProfile* profile = nullptr);

}  // namespace probe
