// SamplingCheck.h - whether measured points sample a bin's lobe finely enough
// for the tables' W and widths, and what a run writes of a bin they do not.
//
// The judgement. A stand-in lobe is fitted to the points the window's
// triangles are made of (StandInLobe.h: a Gaussian or an ABg shape, whichever
// fits their values better), evaluated at the same points and interpolated over
// the same triangles as the measurement; what that does to the stand-in, taken
// from the tables, is the stand-in's view of the lobe itself. Against it, each
// bin's record holds how far the tables' width on each axis and their window
// power W are off (width_error, power_error), and the lobe's width (the width
// exact tables of it would have, within the window). A flat density
// interpolates exactly and is judged so, whatever the spacing; a Gaussian or
// ABg lobe's errors are found as they are, whatever the spacing, wherever the
// points determine the stand-in. Where they do not (along an axis the points
// holding the lobe's power lie in one line, as in a scan of azimuth planes far
// apart, or there are too few of them), the lobe's width and the errors cannot
// be judged: they are NaN (null in the record). The step reported is that of a
// square lattice with the same spread as the triangles where the lobe's power
// lies, sqrt(6 D), D the power-weighted mean of (1/12) sum of e e^T over them.
//
// The tiers. A bin that cannot be judged, or is off by more than
// RefusedWidthError in a width or RefusedPowerError in W, is not adequately
// sampled (adequate false, a warning of kind under-sampled): by default the
// run refuses it and writes nothing; --accept-under-sampled writes it, the
// reservation kept in the record and shown. One off by more than MaxWidthError
// in a width or MaxPowerError in W is adequate but warned of (kinds
// sampling-moves-width, sampling-moves-power), and --strict refuses it too.
#pragma once

#include <string>
#include <vector>

#include "tools/probe/sources/measured/StandInLobe.h"
#include "tools/probe/tableset/TableSetRecord.h"

namespace probe {

// Beyond these a bin is warned of: the tables' widths or W are likely off by about as much,
// which the printed figures do not show.
constexpr double MaxWidthError = 0.05;
constexpr double MaxPowerError = 0.01;
// Beyond these a bin is not adequately sampled, and not written by default.
constexpr double RefusedWidthError = 0.25;
constexpr double RefusedPowerError = 0.05;

// Judge how finely `points` sample the lobe of the bin whose tables' density is
// `tables` (the spreads, GridResampling's, give the step), record it in
// bin->sampling and warn of it in bin->warnings.
void JudgeSampling(const std::vector<BinPoints>& points, const Density& tables, double spreadAlpha, double spreadBeta,
                   BinRecord* bin);

// Both widths judged: the points determine the stand-in. Where they do not, the lobe's width,
// the width errors and the power error are NaN (null in the record) and the bin is not adequate.
bool SamplingResolved(const SamplingRecord& sampling);

// What a run does with bins whose sampling is in doubt.
enum class UnderSampledRule {
    Refuse,  // by default: refuse a bin that is not adequately sampled
    Accept,  // --accept-under-sampled: write it, with the reservation kept
    Strict,  // --strict: refuse it, and every bin warned of for its sampling
};

// The refusal `rule` makes of `set`: the bins and their warnings, and what would
// serve; empty where the set is to be written.
[[nodiscard]] std::string FindSamplingRefusal(const MadeSet& set, UnderSampledRule rule);

// Under --accept-under-sampled: the set's warning naming the bins written with the reservation.
void NoteAcceptedUnderSampled(MadeSet* set);

}  // namespace probe
