/*
 * An elliptical Gaussian is sampled on each bin's grid after its parameters have been checked.
 * GaussianDensities is the full path: it refuses an unusable model, then fills the densities and
 * adds a warning where too much of the lobe falls outside the grid. The check itself samples every
 * bin through GaussianDensity, so it has to establish usable widths before it reaches that step.
 */
#include "tools/probe/sources/models/GaussianSource.h"
#include "tools/probe/system/FormatNumbers.h"
#include "tools/probe/system/UsageError.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace probe {

static std::string Number(double value) { return FormatNumbers("%.6g", value); }

// `limit` rounded up to five significant digits, or more where that is not above it: a value that passes.
static std::string NumberAtLeast(double limit) {
    // Rounding up in decimal can still print a number that parses below the limit, so the text is
    // read back and a digit added until it passes. For a limit of 0.000118110236 the step is 1e-8,
    // the quotient 11811.02 goes up to 11812, and the text is 0.00011812.
    for (int digits = 5; digits < 17; ++digits) {
        double step = std::pow(10.0, std::floor(std::log10(limit)) - digits + 1);
        char text[40];
        std::snprintf(text, sizeof text, "%.*g", digits, std::ceil(limit / step) * step);
        if (std::strtod(text, nullptr) >= limit) return text;
    }
    return Number(std::nextafter(limit, HUGE_VAL));
}

void RefuseUnusableGaussianModel(const GaussianModel& m) {
    // Every parameter must be a finite number
    const struct {
        const char* option;
        double value;
    } all[] = {{"--centre-alpha", m.centreAlpha}, {"--centre-beta", m.centreBeta}, {"--drift-alpha", m.driftAlpha},
               {"--drift-beta", m.driftBeta},     {"--sigma-alpha", m.sigmaAlpha}, {"--sigma-beta", m.sigmaBeta},
               {"--widen", m.widen}};
    for (const auto& p : all)
        if (!std::isfinite(p.value))
            throw UsageError(std::string(p.option) + " " + Number(p.value) + " is not a finite number");
    if (!(m.widen > 0.0))
        throw UsageError("--widen " + Number(m.widen) + " must be positive (1 keeps the widths)");

    // Each width, at 0 and at 20 degrees, must be finite and resolved by the grid
    const struct {
        const char* option;
        double sigma;
    } widths[] = {{"--sigma-alpha", m.sigmaAlpha}, {"--sigma-beta", m.sigmaBeta}};
    for (const auto& w : widths) {
        if (!(w.sigma > 0.0)) throw UsageError(std::string(w.option) + " " + Number(w.sigma) +
                                               ": the Gaussian's widths must be positive");
        // The width is linear in the angle, so between 0 and 20 degrees it is smallest at one of
        // the two ends and checking them covers every angle between.
        for (double deg : {0.0, 20.0}) {
            double width = w.sigma * m.Scale(deg);
            std::string at = deg == 0.0 ? "" : " (times --widen at 20 deg)";
            if (!std::isfinite(width))
                throw UsageError(std::string(w.option) + at + " is not a finite width");
            // A sigma of 0.0002 with widen 0.5 passes at 0 degrees but shrinks to 0.0001 at 20, so
            // it is refused; the message divides the minimum by the scale and suggests 0.00023623.
            if (width < MinGaussianWidth)
                throw UsageError(std::string(w.option) + " " + Number(w.sigma) + at + " gives a width of " +
                                 Number(width) + ", below half a grid step (" + Number(MinGaussianWidth) +
                                 "): the 128-point grid cannot resolve it; give " + w.option + " " +
                                 NumberAtLeast(MinGaussianWidth / m.Scale(deg)) + " or more");
        }
    }

    // Each bin's lobe must reach the grid: a centre far outside leaves no grid point above zero
    for (int k = 0; k < BinCount; ++k) {
        double deg = BinAngleDeg(k);
        // The exponential underflows to exactly 0 roughly 39 widths from the centre, so a narrow
        // lobe well off the grid can vanish at every point. Sampling the real density tests just
        // that.
        Density density = GaussianDensity(m, deg);
        bool positive = false;
        for (double v : density.values) positive = positive || v > 0.0;
        if (!positive)
            throw UsageError("bin " + std::to_string(BinId(k)) + " (" + Number(deg) + " deg): the centre (" +
                             Number(m.CentreAlpha(deg)) + ", " + Number(m.CentreBeta(deg)) +
                             ") lies so far outside the grid's +-0.015 that the density is 0 at every "
                             "grid point; give --centre-alpha, --centre-beta and the drifts inside the grid");
    }
}

Density GaussianDensity(const GaussianModel& model, double deg) {
    Density density;
    double sa = model.sigmaAlpha * model.Scale(deg), sb = model.sigmaBeta * model.Scale(deg);
    for (int x = 0; x < Grid; ++x)
        for (int y = 0; y < Grid; ++y) {
            double da = (AlphaFromCoordinate(x) - model.CentreAlpha(deg)) / sa;
            double db = (BetaFromCoordinate(y) - model.CentreBeta(deg)) / sb;
            // Not normalised: the value is 1 at the centre and about 0.607 one width away along
            // one axis.
            density.at(x, y) = std::exp(-0.5 * (da * da + db * db));
        }
    return density;
}

// The share of a unit Gaussian's mass between `low` and `high` standard units.
static double ShareBetween(double low, double high) {
    // From -1 to 1 this gives 0.5 (1.6827 - 0.3173) = 0.6827. Using erfc keeps the digits of a
    // small share far out on the high side, where differences of erf would cancel.
    return 0.5 * (std::erfc(low / std::sqrt(2.0)) - std::erfc(high / std::sqrt(2.0)));
}

double GaussianShareOutsideGrid(const GaussianModel& model, double deg) {
    // The lobe is separable: the share inside the square is the product of the axes' shares
    double h = mvt::HalfWidth;
    double sa = model.sigmaAlpha * model.Scale(deg), sb = model.sigmaBeta * model.Scale(deg);
    double ca = model.CentreAlpha(deg), cb = model.CentreBeta(deg);
    // The edges are measured in widths from the centre. A centred lobe of width 0.006 on both axes
    // has them at +-2.5, so 0.9876 squared, or 0.975, lies inside and about 2.5 % outside, enough
    // for a warning.
    double inside = ShareBetween((-h - ca) / sa, (h - ca) / sa) * ShareBetween((-h - cb) / sb, (h - cb) / sb);
    // Rounding can take the product slightly past 1, so the result is held within 0 to 1.
    return std::fmin(std::fmax(1.0 - inside, 0.0), 1.0);
}

GaussianSet GaussianDensities(const GaussianModel& model) {
    RefuseUnusableGaussianModel(model);
    GaussianSet set;
    for (int k = 0; k < BinCount; ++k) {
        double deg = BinAngleDeg(k);
        set.densities[k] = GaussianDensity(model, deg);
        double outside = GaussianShareOutsideGrid(model, deg);
        // A cut-off lobe is still usable, so this only warns and the density stays in the set.
        if (outside > MaxShareOutsideGrid) {
            char text[320];
            // The buffer bounds the message: snprintf would truncate a longer one.
            std::snprintf(text, sizeof text,
                          "bin %d (%g deg): %.3g %% of the lobe (centre %+.6g, %+.6g; widths %.3g, %.3g) lies outside "
                          "the grid's +-0.015 and is cut off; the tables hold only the part inside. Move the centre "
                          "inward or narrow the widths",
                          BinId(k), deg, 100.0 * outside, model.CentreAlpha(deg), model.CentreBeta(deg),
                          model.sigmaAlpha * model.Scale(deg), model.sigmaBeta * model.Scale(deg));
            set.warnings[k].push_back(text);
        }
    }
    return set;
}

}  // namespace probe
