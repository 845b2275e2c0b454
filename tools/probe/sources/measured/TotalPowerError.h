// TotalPowerError.h - how far linear interpolation between a measurement's
// points moves its total power T, judged on a stand-in lobe.
//
// T integrates the points' BSDF over the exit hemisphere's unit disc by linear
// interpolation over their triangles (Triangulation.h). Between the points a
// lobe need not be linear: a wing that falls off as a power of x = |b - b0|
// (b a projected direction, b0 the unscattered one) lies below the chords, so
// that T comes out too high; a core that curves down lies above them. On a
// hemisphere scanned in steps of 2.5 deg by 5 deg the first outweighs the
// second by some per cent.
//
// The stand-in is a lobe symmetric about b0 with the points' own fall-off:
// the mean BSDF of the points in each tenth of a decade of x, those means
// joined by straight lines on log-log scales, held flat beyond the first and
// the last (a tenth of a decade with no point, or a mean not above 0, is
// bridged by its neighbours). From a point at b0 itself to the nearest others
// the stand-in's log falls with x^2, as a smooth core's does; where the BSDF
// falls more than 4-fold there, the points do not resolve the core, what lies
// between them is a guess, and the error is not judged. As the sampling's
// power error is
// (SamplingCheck.h), it is evaluated at the points, interpolated by the same
// triangles, and compared with its own integral over them, each triangle's
// taken by the edge-midpoint rule (exact for quadratics) on a subdivision fine
// enough for the stand-in's change across it. The relative difference is the
// error T carries where the lobe falls off about b0 as the stand-in does. It
// is an estimate, not a bound: a lobe much narrower across than along, or
// centred away from b0, falls off otherwise, and noise between the points is
// not in it.
#pragma once

#include <vector>

#include "tools/probe/sources/measured/Triangulation.h"

namespace probe {

// The stand-in lobe of the points `sites` (projected directions with their BSDF) about (centreX, centreY).
class RadialFallOff {
public:
    RadialFallOff(const std::vector<PlanePoint>& sites, double centreX, double centreY);
    // No stand-in: fewer than two tenths of a decade hold light
    bool Empty() const { return logX_.size() < 2; }
    // The stand-in's BSDF at (x, y)
    double At(double x, double y) const;
    // How much the BSDF falls from the point at b0 to the nearest others, and how far they are, where that is
    // more than the stand-in's core may guess; none (0) otherwise
    struct Core {
        double fall = 0.0, reach = 0.0;
    };
    Core UnresolvedCore() const;

private:
    double centreX_, centreY_;
    std::vector<double> logX_, logValue_;  // the nodes, ascending in log x
};

// The relative error of T over every triangle of `triangles` (gaps included) that linear interpolation makes
// on the stand-in of their points about (centreX, centreY): its interpolated integral over its own, less 1;
// 0 where there is no stand-in, NaN where the core is not resolved (and `core` says how).
struct TotalPowerEstimate {
    double error = 0.0;
    RadialFallOff::Core core;
};
TotalPowerEstimate EstimateTotalPowerError(const Triangles& triangles, double centreX, double centreY);

}  // namespace probe
