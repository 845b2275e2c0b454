/*
 * The ABg formula is wrapped as a radial lobe, and the shared radial routines do the integration
 * and build the set. The density and power functions pass the model on unchecked; MakeAbgSet
 * checks it first and throws.
 */
#include "tools/probe/sources/models/AbgSource.h"

#include <cmath>
#include <stdexcept>

#include "tools/probe/sources/models/RadialSource.h"

namespace probe {

namespace {

// The lobe turns over at r0 = B^(1/G), kept as its logarithm since for a small G it underflows.
RadialLobe AbgLobe(const AbgModel& model) {
    // With B = 1e-4 and G = 0.01 the logarithm is about -921, whose exponential is below the
    // smallest double. The lambda copies the model, so the lobe may outlive the argument.
    return {[model](double x, double) { return model.Bsdf(x); }, std::log(model.b) / model.g};
}

}  // namespace

double AbgModel::Bsdf(double distance) const { return a / (b + std::pow(distance, g)); }

std::string FindAbgModelProblem(const AbgModel& m) {
    auto bad = [](double v) { return !std::isfinite(v) || !(v > 0.0); };
    if (bad(m.a)) return "A (the BSDF scale, per steradian) must be finite and positive";
    if (bad(m.b)) return "B (in direction cosines to the power G) must be finite and positive";
    if (bad(m.g)) return "G (the fall-off exponent) must be finite and positive";
    // Two finite parameters can still overflow here, as A = 1e300 with B = 1e-300 does.
    if (!std::isfinite(m.a / m.b)) return "the peak BSDF A / B is not finite";
    return std::string();
}

double AbgDensityAt(const AbgModel& model, double thetaDeg, double alpha, double beta) {
    return RadialDensityAt(AbgLobe(model), thetaDeg, alpha, beta);
}

double AbgWindowPower(const AbgModel& model, double thetaDeg) { return RadialWindowPower(AbgLobe(model), thetaDeg); }

double AbgTotalPower(const AbgModel& model, double thetaDeg) { return RadialTotalPower(AbgLobe(model), thetaDeg); }

MadeSet MakeAbgSet(const AbgModel& model) {
    std::string refused = FindAbgModelProblem(model);
    if (!refused.empty()) throw std::invalid_argument(refused);
    return MakeRadialSet([&](double) { return AbgLobe(model); },
                         {{"kind", "abg"}, {"A", model.a}, {"B", model.b}, {"G", model.g}, {"side", "reflection"}});
}

}  // namespace probe
