// AbgSource.h - five densities from the ABg scatter model.
//
// BSDF(d) = A / (B + |b(d) - b(k)|^G), with b(v) = (v_x, v_y) the projection
// of a direction on the surface and k the specular direction; A is per
// steradian, B in direction cosines to the power G, A / B the peak BSDF.
// Each bin is reflection at its own incidence angle, so the lobe in offsets
// is wider along beta by 1 / cos theta and the five bins differ. The window
// power W and total power T are integrated as RadialSource.h says, resolving
// the peak at the knee B^(1/G) however small B is.
#pragma once

#include "tools/probe/tableset/TableSetRecord.h"

namespace probe {

struct AbgModel {
    double a = 0.0, b = 0.0, g = 0.0;
    double Bsdf(double distance) const;  // at |b(d) - b(k)| = distance
};

// Why the parameters cannot be used, or empty when they can.
[[nodiscard]] std::string FindAbgModelProblem(const AbgModel& model);

// p(alpha, beta) at incidence thetaDeg, W and T by quadrature.
double AbgDensityAt(const AbgModel& model, double thetaDeg, double alpha, double beta);
double AbgWindowPower(const AbgModel& model, double thetaDeg);
double AbgTotalPower(const AbgModel& model, double thetaDeg);

// The set: densities on the grid, W, T and the model in the record. Throws
// std::invalid_argument with FindAbgModelProblem's reason.
MadeSet MakeAbgSet(const AbgModel& model);

}  // namespace probe
