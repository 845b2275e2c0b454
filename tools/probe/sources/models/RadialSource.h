// RadialSource.h - tables from any scatter model whose BSDF depends on the
// distance x = |b(d) - b(k)| between the projections on the surface of the
// scattered and the unscattered direction (and, for the Rayleigh-Rice
// models, on the scattered direction's cosine).
//
// Each bin is the model at the bin's own incidence angle, so the lobe in
// offsets is wider along beta by 1 / cos theta and the five bins differ.
// The window power W and total power T are integrated by adaptive
// Gauss-Kronrod quadrature to a relative 1e-7, well inside the 0.1 %
// promised, in polar coordinates about the peak (in offsets for W, on the
// unit disc for T) with the logarithm of the radius as the variable, split at
// the lobe's knee: a peak of any width, such as ABg's with B = 1e-100, is
// resolved. Each radial integrand is taken at a power-of-two scale near its
// largest value, so that W and T are finite wherever the true figures are; a
// set whose W or T is not is refused. T is the integral of BSDF cos theta_s
// over the exit hemisphere: for a surface model, its total integrated scatter.
#pragma once

#include <cmath>
#include <functional>

#include "tools/probe/geometry/Geometry.h"
#include "tools/probe/tableset/TableSetRecord.h"

namespace probe {

// One bin's lobe: the BSDF at distance x and scattered cosine cosS, and the
// logarithm of the distance where it turns from its peak to its wings, at
// which the quadrature splits.
struct RadialLobe {
    std::function<double(double x, double cosS)> bsdf;
    double logKnee = 0.0;
};

// The ray frame of thetaDeg in the plane phi = 0.
RayFrameAxes RadialFrame(double thetaDeg);

// p(alpha, beta) at incidence thetaDeg, W and T by quadrature.
double RadialDensityAt(const RadialLobe& lobe, double thetaDeg, double alpha, double beta);
double RadialWindowPower(const RadialLobe& lobe, double thetaDeg);
double RadialTotalPower(const RadialLobe& lobe, double thetaDeg, double within = INFINITY);  // x below `within` only

// The set: each bin's densities on the grid, W, T, coverage 1 and what a W or
// T above 1 says of a model (MadeSet::powerCause), with `source` as its record.
// Throws std::runtime_error naming the bin whose W or T exceeds the largest double.
MadeSet MakeRadialSet(const std::function<RadialLobe(double thetaDeg)>& lobeAt, const nlohmann::json& source);

}  // namespace probe
