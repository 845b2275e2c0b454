// SourceDensities.h - the densities a table set was made from, kept beside it.
//
// `tables` keeps each bin's density as DIR/source-density/density-<bin>.csv, in
// the CSV grid layout (see sources/CsvGridSource.h), so that a trace can
// compare the rays with what the tables were made from. Values are written in
// the shortest form that reads back to the same double, so the kept density is
// exactly the one the tables were built from.
#pragma once

#include <array>

#include "TableSet.h"

namespace probe {

constexpr const char* SourceFolder = "source-density";

// DIR/source-density/density-<bin>.csv for bin index `index`.
fs::path SourceDensityPath(const fs::path& baseDirectory, int index);

// Write a density in the CSV grid layout; throws std::runtime_error naming the file.
void WriteDensityCsv(const fs::path& path, const Density& density);

// Read the five kept densities; false if any is missing. Throws
// std::runtime_error naming the file and line if one is faulty.
bool ReadSourceDensities(const fs::path& baseDirectory, std::array<Density, BinCount>* out);

}  // namespace probe
