// SamplingCheck.h - whether measured points sample a lobe finely enough, judged
// where the lobe's power lies, axis by axis.
//
// Linear interpolation over a triangle with edges e1, e2, e3 (in offsets)
// adds D = (1/12) sum of e e^T to the covariance of what it interpolates. Over
// a bin, the power-weighted mean of D over the triangles in the window
// (GridResampling::spreadAlpha, spreadBeta) is added to the lobe's variance,
// so the tables' width on an axis is too large by sqrt(1 + D / s^2) - 1, with
// s^2 the interpolated variance less D (valid for spacings up to about one
// width). The step reported is that of a square lattice with the same spread,
// sqrt(6 D). A bin is adequately sampled when neither width is more than
// MaxWidthError too large: a step of at most about 0.78 of the width.
//
// The power error is that of a stand-in: a Gaussian of the bin's centre and
// widths (as the tables hold them) is evaluated at the file's own points,
// interpolated onto the grid by the same triangles as the measurement, and
// its window power compared with the Gaussian's own. Where the spacing is
// within about one width it is the measured lobe's error too; on a scan far
// coarser than the lobe the tables' lobe is wider than the true one and
// suffers less, so the true error is larger still.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "tools/probe/tableset/TableSetRecord.h"
#include "tools/probe/sources/measured/Triangulation.h"

namespace probe {

constexpr double MaxWidthError = 0.05;
// A power error beyond this, on a bin sampled finely enough for its widths, is warned of: the
// tables' W is then likely off by about as much, which the printed W does not show.
constexpr double MaxPowerError = 0.01;

// The sampling of a lobe whose interpolated moments are `interpolated`, with
// the interpolation's spread on each axis; the power error is left at 0.
SamplingRecord JudgeSampling(const LobeMoments& interpolated, double spreadAlpha, double spreadBeta);

// Both widths resolved: the interpolation's spread is less than the interpolated
// variance less the square of half a grid step. Where it is not, the lobe's width,
// the width error and the power error are unknown (NaN; null in the record) and the
// bin is not adequately sampled.
bool SamplingResolved(const SamplingRecord& sampling);

// The relative error of the window power of a Gaussian lobe with moments
// `lobe`, evaluated at `vertices` and interpolated over `corners` onto the grid.
double GaussianPowerError(const std::vector<std::array<int, 3>>& corners, const std::vector<PlanePoint>& vertices,
                          const LobeMoments& lobe);

// The warning of an inadequately sampled bin: spacing, width, errors, and what would serve.
std::string UnderSampledWarning(const SamplingRecord& sampling);
// The warning of a bin sampled finely enough for its widths whose power error exceeds MaxPowerError.
std::string SamplingMovesPowerWarning(const SamplingRecord& sampling);

}  // namespace probe
