/*
 * Builds a MadeSet from a Gaussian model or from CSV grid files. Both functions start from
 * EmptySet, fill its densities and describe the input as JSON in the set's source, so the record
 * tells what the shapes were made from.
 */
#include "tools/probe/sources/grids/GridSourceSets.h"

#include "tools/probe/system/Sha256.h"
#include "tools/probe/system/Utf8Path.h"

namespace probe {

MadeSet MakeGaussianSet(const GaussianModel& model) {
    MadeSet set = EmptySet();
    // The model's own warnings (a lobe cut off by the grid) go into each bin's record
    GaussianSet made = GaussianDensities(model);
    set.densities = std::move(made.densities);
    for (int k = 0; k < BinCount; ++k)
        for (std::string& w : made.warnings[k]) set.bins[k].warnings.push_back({"lobe-cut-off", std::move(w)});
    set.source = {{"kind", "gaussian"},          {"centre_alpha", model.centreAlpha}, {"centre_beta", model.centreBeta},
                  {"drift_alpha", model.driftAlpha}, {"drift_beta", model.driftBeta},   {"sigma_alpha", model.sigmaAlpha},
                  {"sigma_beta", model.sigmaBeta},   {"widen", model.widen}};
    return set;
}

MadeSet MakeCsvGridSet(const std::vector<std::string>& files) {
    MadeSet set = EmptySet();
    // Comes before the loop because it throws unless there are BinCount paths; indexing files[k]
    // below relies on that.
    set.densities = CsvGridDensities(files);
    nlohmann::json list = nlohmann::json::array();
    for (int k = 0; k < BinCount; ++k) {
        nlohmann::json file = InputFileRecord(files[k]);
        file["bin"] = BinId(k);
        // Hashes the file itself, so the record identifies its content and not just its path.
        file["sha256"] = Sha256OfFile(PathFromUtf8(files[k]));
        list.push_back(file);
    }
    set.source = {{"kind", "csv-grid"}, {"files", list}};
    return set;
}

}  // namespace probe
