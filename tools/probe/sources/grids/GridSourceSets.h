// GridSourceSets.h - the Gaussian model and the five CSV grids as sets with
// their record. Both give shapes only, no absolute power, so every power and
// the coverage stay null.
#pragma once

#include <string>
#include <vector>

#include "tools/probe/sources/grids/CsvGridSource.h"
#include "tools/probe/sources/models/GaussianSource.h"
#include "tools/probe/tableset/TableSetRecord.h"

namespace probe {

MadeSet MakeGaussianSet(const GaussianModel& model);
MadeSet MakeCsvGridSet(const std::vector<std::string>& files);

}  // namespace probe
