// ImpliedDistribution.h - what a table set implies at one incidence angle, exactly as
// the plug-in samples it.
//
// The plug-in picks one of two neighbouring bins with odds that depend on
// the angle it computes from the ray, then one of the bin's two blocks at
// even odds, then a marginal percentile q and a conditional one p, each one
// of the 32767 values 100 v / 32767, v = 1..32767 (its generator's values; a
// draw of 0 is drawn again). The marginal gives the first coordinate r by
// linear interpolation between levels; the conditional value is the two rows
// that bracket r, each read at p and mixed linearly in r. Every figure here
// is computed from those draws and that lookup, never from binned samples:
//
// - Each of the 32767 marginal draws is visited; at each, the conditional
//   value is linear in p within every percentile step, so its mean and
//   variance over the 32767 conditional draws are closed-form sums, and the
//   share of draws below any offset is counted from where it crosses that
//   offset. Means and variances are exact up to rounding.
// - The source density, bilinear between grid points, is integrated exactly
//   over each grid square (three-point Gauss-Legendre, exact to degree five).
//
// This re-derives the plug-in's sampling on purpose, as an independent check
// of it: a trace compares the plug-in's rays with these figures, so they must
// not come from the code they check. It shares the model's facts (the grid and
// its mapping to offsets, the bin odds per degree, pi: tables/ModelFacts.h, and
// the plug-in's constants), never the sampler's code (sampling/). Offsets of a
// coordinate are taken by the step (AlphaFromCoordinate), which may differ
// from the sampler's own rounding in the last place.
//
// The work is fixed whatever the tables hold: 32767 draws per block, each
// over 101 levels and the cells' edges. Tables are expected to pass
// CheckTableSet first (entries in 0..127, rows non-decreasing); other
// values give meaningless figures but never an out-of-bounds read.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tools/probe/geometry/OffsetHistogram.h"
#include "tools/probe/bins/BinTables.h"

namespace probe {

// Means and standard deviations of both offsets.
struct Moments {
    double meanAlpha = 0.0, meanBeta = 0.0, sdAlpha = 0.0, sdBeta = 0.0;
};

// The bins the plug-in picks between for a ray at `incidenceDeg` (signed: a
// negative angle is the same ray as its magnitude, turned by 180 degrees of
// azimuth), and the exact share of draws that take the upper one. Empty when
// the plug-in refuses the angle (above 20 degrees, or not finite).
struct BinMix {
    int lowerIndex = 0, upperIndex = 0;  // upperIndex == lowerIndex: one bin alone
    double upperShare = 0.0;             // of all rays, in [0, 1)
    double pluginAngleDeg = 0.0;         // the incidence angle as the plug-in computes it
};
std::optional<BinMix> ChooseBinMix(double incidenceDeg);

// Exact moments of the offsets one bin's tables give: the even mixture of
// its two blocks' (block 0 x-first, 1 y-first), each of which may be
// computed on a thread of its own.
Moments ImpliedMoments(const BinFile& bin);
Moments ImpliedBlockMoments(const BinFile& bin, int block);

// Moments of a mixture: `upper` at share `upperShare`, `lower` at the rest.
Moments MixMoments(const Moments& lower, const Moments& upper, double upperShare);

// Fill the cells of `cells` (its geometry kept, its values overwritten)
// with the probability of each under one bin's tables; returns the share
// that falls outside the cells' rectangle.
double FillImpliedCells(const BinFile& bin, OffsetHistogram* cells);

// The same two figures for a source density, bilinear between grid points
// and integrated exactly over each grid square. The density is scaled by its
// largest value before anything is summed, so any finite values serve.
// Throws std::invalid_argument when it holds no positive finite mass.
Moments DensityMoments(const Density& density);
double FillDensityCells(const Density& density, OffsetHistogram* cells);

// How far one bin's tables are from the density they were made from,
// computed exactly from the tables' distribution (the plug-in's own draws)
// and the source density, bilinear as the tables take it, never from rays:
// the difference of each mean in units of the source lobe's width on that
// axis, of each spread as a fraction of the source's, and the power moved
// (half the sum of absolute differences of cell probabilities, on cells one
// grid step wide, edged midway between grid coordinates: the tables' own
// resolution). The tables reproduce the source within all three tolerances.
constexpr double MaxMeanShiftWidths = 0.02;
constexpr double MaxSpreadChange = 0.02;
constexpr double MaxPowerMoved = 0.02;
struct SourceDistance {
    double meanAlpha = 0.0, meanBeta = 0.0;      // (tables - source) / source width
    double spreadAlpha = 0.0, spreadBeta = 0.0;  // tables / source - 1
    double powerMoved = 0.0;
    bool Reproduces() const;
    std::string Departure() const;  // the figures beyond their tolerance, "" where none is
};
// Throws std::invalid_argument when the density holds no positive finite mass.
SourceDistance DistanceFromSource(const BinFile& bin, const Density& source);
// Its two parts: the power moved, from the cells (the costly part, which needs
// no moments), and the distance from that and the moments of both
// (ImpliedMoments and DensityMoments).
double PowerMovedFromSource(const BinFile& bin, const Density& source);
SourceDistance DistanceFromSource(const Moments& implied, const Moments& sourceMoments, double powerMoved);

// For each bin, where the tables built from its density depart from that
// density, what departs ("the tables depart from the source (spread alpha
// +4.5%); ..."): a warning `tables` keeps in the bin's record. Empty where
// they reproduce it, and for a density with no mass (which the writer refuses).
// The bins are compared `threads` at once.
std::array<std::string, BinCount> SourceDepartures(const std::array<Density, BinCount>& densities, int threads = 1);

// The percentile levels of the marginals, where a ray's share below each is
// counted: on the alpha axis (LevelAxis 0) the 101 levels of each bin's block 0
// (x-first) marginal, on the beta axis (1) those of its block 1 (y-first)
// marginal, in grid coordinates (beta's coordinate runs against beta). A ray
// counts as below a level where its coordinate lies more than LevelMarginSteps
// of a grid step below the level's: a lobe narrower than a step puts many rays
// exactly on a level, and a threshold on it would split them by rounding alone
// (the traced coordinates are within 1e-11 of the plug-in's). The thresholds of
// one axis rise and are taken once each; `levels` names the first bin and level
// at each. A level's share is not k %: each attempt takes one of the bin's two
// factorisations at even odds, and the other one reaches that axis through its
// conditional rows.
constexpr double LevelMarginSteps = 1e-6;
struct MarginalLevel {
    int bin = 0;    // the bin's index
    int level = 0;  // 0..100
};
struct LevelThresholds {
    std::vector<double> coordinates;    // rising
    std::vector<MarginalLevel> levels;  // the level each threshold stands for
};
LevelThresholds MarginalLevelThresholds(const std::vector<std::pair<int, const BinFile*>>& bins, int axis);

// The share of one bin's offsets (both blocks at even odds) whose coordinate on
// `axis` lies below each of `coordinates` (rising), counted exactly over the
// plug-in's draws: on the marginal's own axis from the draws' coordinates, on
// the other from where each draw's conditional crosses each coordinate.
std::vector<double> ImpliedSharesBelow(const BinFile& bin, int axis, const std::vector<double>& coordinates);

// Cells sized from the lobe the tables imply: mean +- 5 standard deviations
// of the mixture on each axis, within the grid, with cells a whole number of
// grid steps wide, about a third as wide as the narrower of the two bins' own
// lobes (4 to 64 cells per axis), so that a narrow lobe is seen in detail,
// also beside another one, and a broad one still fills every cell. Every
// edge lies midway between two grid coordinates: the tables' levels sit on
// whole coordinates often (a lobe narrower than one step puts every ray
// there), and an edge there would split such rays by rounding alone.
OffsetHistogram CellsForLobe(const Moments& mixture, const Moments& lower, const Moments& upper);

}  // namespace probe
