// CsvGridSource.h - five densities from CSV grids, one per bin angle, in the
// layout of tableset/DensityCsv.h.
#pragma once

#include <array>
#include <istream>
#include <string>
#include <vector>

#include "tools/probe/tableset/DensityCsv.h"

namespace probe {

// Read the five grids for 0, 5, 10, 15 and 20 degrees.
std::array<Density, BinCount> CsvGridDensities(const std::vector<std::string>& paths);

}  // namespace probe
