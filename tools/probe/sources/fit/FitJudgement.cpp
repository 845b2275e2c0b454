/*
 * Judges a recorded fit and sorts what it finds, as sentences, into refusals, misfits and checks
 * that could not be made. Poorly determined parameters and too much scattered light give refusals,
 * while disagreement with the data gives misfits. JudgeRecordedFit runs the checks in turn on one
 * FitJudgement to which the helpers only append, so one finding does not hide those of another
 * check. Misfits come from the record where it carries a verdict, and are otherwise worked out
 * from its figures.
 */
#include "tools/probe/sources/fit/FitJudgement.h"

#include <algorithm>
#include <cmath>

#include "tools/probe/system/FormatNumbers.h"

namespace probe {

namespace {

// Each parameter that shapes the lobe and that the points left free: a W resting on it rests on nothing
void JudgeShapingParameters(const FitResult& fit, FitJudgement* judged) {
    for (const FitParameter& p : fit.parameters) {
        if (!p.shapesLobe || p.fixed) continue;
        // A value of 0 gives infinity or NaN here, and the negated test below refuses both. For
        // example, 0.02 with an error of 0.03 gives 1.5 and is reported as 150 %.
        double relative = p.standardError / std::fabs(p.value);
        // Tested first because an undetermined parameter has a NaN error, which would otherwise be
        // printed as a percentage.
        if (!p.determined)
            judged->refusals.push_back(p.name +
                                       FormatNumbers(" = %.4g is not determined by the fit's points (it has no "
                                                     "standard error)",
                                                     p.value));
        else if (!(relative <= 1.0))
            judged->refusals.push_back(p.name + FormatNumbers(" = %.4g has a relative standard error of %.0f %%",
                                                              p.value, 100.0 * relative));
    }
}

// Each recorded total integrated scatter above what a passive surface can give back
void JudgeScatter(const FitResult& fit, const nlohmann::json& record, FitJudgement* judged) {
    auto tis = record.find("total_integrated_scatter");
    if (tis == record.end() || !tis->is_array() || tis->empty()) {
        judged->unjudged.push_back("the total integrated scatter (the JSON has none)");
        return;
    }
    // Comes after the test for absence, so a relative fit without any recorded scatter is still
    // listed as unjudged.
    if (fit.relative) return;  // in the files' unknown unit: no bound applies
    for (const nlohmann::json& e : *tis) {
        // An entry without a numeric value is skipped silently and does not count as unjudged.
        if (!e.is_object() || !e.contains("value") || !e["value"].is_number()) continue;
        double value = e["value"].get<double>();
        // The angle serves the message only; an entry without one is still judged.
        double angle = e.contains("angle_deg") && e["angle_deg"].is_number() ? e["angle_deg"].get<double>() : NAN;
        if (value > 1.0 + ScatterCalibrationTolerance) {
            judged->refusals.push_back(FormatNumbers("the total integrated scatter at %g deg is %.4g, above 1 by more "
                                                     "than a calibration's %g %%: a passive surface scatters at most "
                                                     "what it receives",
                                                     angle, value, 100.0 * ScatterCalibrationTolerance));
            // The first angle above the limit is enough to refuse, so later ones are not reported.
            return;
        }
    }
}

// The median of every bin's median data in the profile, NaN where it has none.
double ProfileMedian(const FitProfile& profile) {
    // Bins of all the curves are pooled with equal weight, whatever number of points each stands
    // for.
    std::vector<double> values;
    for (const FitProfileCurve& c : profile.curves)
        for (double v : c.dataBsdf)
            if (std::isfinite(v)) values.push_back(v);
    if (values.empty()) return NAN;
    // Only the middle element needs its sorted place, so no full sort is done. For an even count
    // this is the upper of the two middle values: 1, 2, 3, 4 gives 3.
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

// The misfits an older JSON's figures show, and what they cannot
void JudgeOlderFigures(const FitResult& fit, const nlohmann::json& record, const FitProfile& profile,
                       FitJudgement* judged) {
    if (fit.relativeNoise && *fit.relativeNoise > 1.0)
        judged->misfits.push_back(FormatNumbers("the relative noise %.3g is above 1: the residuals exceed the model "
                                                "itself",
                                                *fit.relativeNoise));
    // A fit without a noise floor has nothing to compare, so nothing is noted, not even as
    // unjudged.
    if (fit.noiseFloor) {
        double median = ProfileMedian(profile);
        if (std::isnan(median))
            judged->unjudged.push_back("the noise floor against the data (the JSON has no profile of the data)");
        else if (*fit.noiseFloor > median)
            judged->misfits.push_back(FormatNumbers("the noise floor %.3g per sr lies above the median %.3g per sr of "
                                                    "its profile's data: the fit follows the floor rather than the "
                                                    "data",
                                                    *fit.noiseFloor, median));
    }
    auto weights = record.find("weights");
    // A record with no "weights", or one that is not text, counts as not equal.
    bool equal = weights != record.end() && weights->is_string() && weights->get<std::string>() == "equal";
    // The order matters: under other weights the rms is left unjudged even when it is recorded,
    // and only then is a missing one told from one above the limit.
    if (!equal)
        judged->unjudged.push_back("the residual rms against the data (a fit's JSON written before fits were judged "
                                   "against the data gives it under the noise weights over values held at the "
                                   "floor; fit the files again to have it judged)");
    else if (std::isnan(fit.residualRmsDecades))
        judged->unjudged.push_back("the residual rms against the data (the JSON has none)");
    else if (fit.residualRmsDecades > MisfitRmsDecades)
        judged->misfits.push_back(FormatNumbers("the residual rms is %.3g decades, above %g", fit.residualRmsDecades,
                                                MisfitRmsDecades));
}

}  // namespace

// `fit` and `profile` should come from the same JSON as `record`, since the record's keys decide
// how the fit's own fields are read.
FitJudgement JudgeRecordedFit(const FitResult& fit, const nlohmann::json& record, const FitProfile& profile) {
    FitJudgement judged;
    JudgeShapingParameters(fit, &judged);
    JudgeScatter(fit, record, &judged);
    // A fit judged against its data when it was made says how; an older one is judged by its figures
    if (record.contains("misfit")) {
        // The key alone decides: an empty array or null means judged with no misfit, and the older
        // figures are then not consulted. Assigning loses nothing, as neither check above writes
        // misfits.
        judged.misfits = fit.misfits;
        judged.misfitAcceptedAtFit = !fit.misfits.empty();
    } else {
        JudgeOlderFigures(fit, record, profile, &judged);
    }
    return judged;
}

}  // namespace probe
