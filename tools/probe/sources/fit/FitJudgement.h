// FitJudgement.h - what tables --fit makes of a fit's JSON by what it holds,
// before it makes a table from it.
//
// Refused whatever is accepted, since no W the host takes can rest on it: a
// parameter shaping the lobe (FitParameterNamesOf) that the fit's points did
// not determine (no standard error, and not held by --fix) or whose relative
// standard error is above 100 %, and a total integrated scatter above 1 by
// more than ScatterCalibrationTolerance (a passive surface scatters at most
// what it receives) in a fit of calibrated values.
//
// Misfits, refused unless accepted: those the fit recorded (its "misfit",
// written only with fit --accept-misfit, so accepted there); for a JSON
// written before fits were judged against the data (no "misfit" key), those
// its figures show: a relative noise above 1, a noise floor above the median
// of its profile's data, and under equal weights a residual rms above
// MisfitRmsDecades.
//
// What the JSON cannot show is listed, each as "what (why)": under the noise
// weights an older JSON's rms is over values held at the floor, and a JSON
// may lack a profile or a total integrated scatter.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tools/probe/sources/fit/FitJson.h"
#include "tools/probe/sources/fit/ModelFit.h"
#include "tools/probe/tableset/TableSetRecord.h"

namespace probe {

// A measured calibration carries 1 to 2 %: a total integrated scatter this far above 1 is no passive surface's,
// the same tolerance every source's W and T are judged by
constexpr double ScatterCalibrationTolerance = PowerTolerance;

struct FitJudgement {
    std::vector<std::string> refusals, misfits, unjudged;
    bool misfitAcceptedAtFit = false;  // the misfits are the fit's own, accepted with fit --accept-misfit
};

// The judgement of the fit `fit` read from `record` (with its `profile`, empty where it has none).
FitJudgement JudgeRecordedFit(const FitResult& fit, const nlohmann::json& record, const FitProfile& profile);

}  // namespace probe
