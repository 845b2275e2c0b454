// BinInterpolation.h - a bin's lobe from the measured angles around it.
//
// A bin whose angle was measured (within MatchDeg) uses that measurement. A
// bin between measured angles theta1 < theta < theta2 is made by
// displacement interpolation with w = (theta - theta1) / (theta2 - theta1):
// each neighbour's points are moved so that their centroid lies at
// c = (1 - w) c1 + w c2 and scaled about it, axis by axis, to the standard
// deviation s = (1 - w) s1 + w s2 (values scaled so the power is kept), and
// the two resampled lobes are blended with weights 1 - w and w. One lobe
// moves and widens, where a plain blend would show two; for Gaussian lobes
// the result is exact.
//
// Outside the measured range a bin is missing unless an extension serves it
// from the nearest measured angle theta_m:
//   nearest          the measured lobe as it is: its offsets unchanged.
//   shift-invariant  the BSDF held fixed as a function of b - b0 (b a
//                    direction's projection on the surface, b0 the
//                    unscattered one's), as the ABg model assumes of most
//                    optical surfaces. In the ray frame turned into the
//                    plane of incidence, a point at offsets (alpha, beta)
//                    about k(theta_m) has
//                      b - b0 = (gamma sin theta_m + beta cos theta_m - sin theta_m, -alpha);
//                    at the bin's angle the same b - b0 gives the direction
//                    d = (sin theta + (b - b0)_x, -alpha, d_z), whose offsets
//                    are alpha (unchanged) and beta = d.e1, about
//                    beta_m cos theta_m / cos theta to first order. The
//                    density p = BSDF d_z / gamma takes the factor
//                    (gamma_m / d_z,m) (d_z / gamma), so that the power in
//                    each patch of b is kept. A point that would leave below
//                    the horizon, or behind k, is left out.
// Rayleigh-Rice scatter holds BSDF / (cos theta_i cos theta_s) fixed instead,
// which multiplies W by about (cos theta / cos theta_m)^2 beyond what the
// shift-invariant extension gives (docs/models.md).
#pragma once

#include <string>
#include <vector>

#include "tools/probe/tableset/TableSetRecord.h"
#include "tools/probe/sources/measured/Triangulation.h"

namespace probe {

// Angles closer than this are the same angle.
constexpr double MatchDeg = 0.05;

// How a bin outside the measured range is served: not at all, or from the nearest measured angle.
enum class Extension { None, Nearest, ShiftInvariant };
// "" -> None, "nearest", "shift-invariant"; the name as --extend and the record give it.
Extension ExtensionNamed(const std::string& name);
const char* ExtensionName(Extension extension);

struct AngleChoice {
    enum Kind { Measured, Between, Nearest, Shifted, Missing } kind = Missing;
    int lower = -1, upper = -1;  // indices into the measured angles
    double w = 0.0;              // weight of `upper`
};

// How to make a bin at `angleDeg` from the ascending `measuredDeg`.
AngleChoice ChooseMeasuredAngles(const std::vector<double>& measuredDeg, double angleDeg, Extension extension);

// The moments between two lobes at weight w of the second.
LobeMoments BlendMoments(const LobeMoments& first, const LobeMoments& second, double w);

// Points of a lobe with moments `from` moved and scaled to moments `to`.
std::vector<PlanePoint> MovePoints(const std::vector<PlanePoint>& points, const LobeMoments& from,
                                   const LobeMoments& to);

// Points at offsets about k(fromDeg), with their densities, moved to the
// offsets and densities about k(toDeg) that the same BSDF of b - b0 gives
// there (the shift-invariant extension above); a point with no place there
// gets x = NaN, as a vertex without offsets has.
std::vector<PlanePoint> ShiftPoints(const std::vector<PlanePoint>& points, double fromDeg, double toDeg);

}  // namespace probe
