// Trace.h - rays traced through the plug-in, and what their offsets show.
//
// The plug-in is loaded by path and called through its exported entry
// point, exactly as the host calls it. Each outgoing direction is turned back
// into the two offsets about the incident ray; their histogram is compared
// with the distribution that the tables imply at that incidence angle (the
// two neighbouring bins mixed at the odds the plug-in uses) and, where the
// tables were made from a known density, with that density.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Density.h"
#include "TableSet.h"

namespace probe {

// Histogram cells per axis over -0.015..+0.015 of each offset.
constexpr int Cells = 64;

// Probabilities or counts over Cells x Cells cells, [a * Cells + b] for
// first-axis cell a (alpha rising) and second-axis cell b (beta rising).
using Histogram = std::vector<double>;

struct TraceOptions {
    std::string plugin;     // module path
    std::string tables;     // base directory of the table set
    double incidenceDeg = 0.0;
    double azimuthDeg = 0.0;
    std::int64_t rays = 100000;
    int threads = 1;
    std::uint64_t seed = 1;  // ray i gets a seed mixed from this and i
    std::array<double, 3> normal = {0.0, 0.0, 1.0};
    double transmission = 1.0;
    bool progress = false;   // draw a progress bar on stderr
};

struct Fit {
    double chiSquare = 0.0;
    int degreesOfFreedom = 0;
    double pValue = 0.0;
};

struct Moments {
    double meanAlpha = 0.0, meanBeta = 0.0, sdAlpha = 0.0, sdBeta = 0.0;
};

struct TraceReport {
    std::int64_t rays = 0, scattered = 0, refused = 0;
    double seconds = 0.0, raysPerSecond = 0.0;
    int lowerIndex = 0, upperIndex = 0;  // the neighbouring bins
    double expectedUpperShare = 0.0;     // the odds the plug-in uses
    std::optional<double> upperShare;    // measured, where the two bins differ enough
    double upperShareError = 0.0;        // its standard error
    Moments sampled, expected;           // offsets traced, and implied by the tables
    Histogram sampledHistogram, expectedHistogram;
    Fit tablesFit;
    std::optional<Fit> sourceFit;        // against the density the tables came from
    std::optional<Moments> source;
};

// The bins that bracket an incidence angle, and the odds of the upper one.
void NeighbouringBins(double incidenceDeg, int* lower, int* upper, double* upperShare);

// The distribution of offsets that one bin's tables imply, as cell probabilities.
Histogram ImpliedHistogram(const BinFile& bin);

// A density's distribution of offsets, as cell probabilities.
Histogram DensityHistogram(const Density& density);

Moments HistogramMoments(const Histogram& probabilities);

// Pearson's chi-square of `counts` against `probabilities`, cells with fewer
// than 5 expected pooled.
Fit ChiSquareFit(const Histogram& counts, const Histogram& probabilities);

// Trace the rays; throws std::runtime_error with a message for the user.
TraceReport RunTrace(const TraceOptions& options);

}  // namespace probe
