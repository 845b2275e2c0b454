// FitSection.h - the report's section on a set made from a fit (tables
// --fit FIT.json, whose record's source keeps the fit under "fit"): the
// model and its formula, the parameters with both standard errors, the fit's
// figures (residual rms, reduced chi^2, noise, points) and, where the fit
// kept one, the profile of the data against the model.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "tools/probe/sources/fit/FitJson.h"

namespace probe {

struct RecordedFit {
    bool present = false;   // the record's source holds a fit
    std::string error;      // the fit there cannot be read: why
    std::string path, sha256;
    FitResult result;
    FitProfile profile;
    nlohmann::json record;  // the fit as recorded
    std::string sourceWithoutFit;  // the source's JSON with the fit named by its file only, for SourceTable
};

// The fit in DIR/table-set.json's source, if there is one (read within the record's bounds).
RecordedFit ReadRecordedFit(const std::filesystem::path& tables);

// The section's HTML; empty where the set was not made from a fit.
std::string FitSection(const RecordedFit& fit);

}  // namespace probe
