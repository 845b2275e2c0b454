/*
 * Loads one density grid per bin, refusing any other number of paths before a file is read, so
 * paths[k] can fill bin k.
 */
#include "tools/probe/sources/grids/CsvGridSource.h"

#include <stdexcept>

namespace probe {

std::array<Density, BinCount> CsvGridDensities(const std::vector<std::string>& paths) {
    if (paths.size() != BinCount) throw std::invalid_argument("--csv needs five grids, for 0, 5, 10, 15 and 20 deg");
    std::array<Density, BinCount> densities;
    for (int k = 0; k < BinCount; ++k) densities[k] = ReadDensityCsv(paths[k]);
    return densities;
}

}  // namespace probe
