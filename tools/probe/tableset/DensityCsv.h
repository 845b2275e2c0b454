// DensityCsv.h - densities as CSV grids, read and written here, and the
// densities a table set was made from, kept beside it.
//
// `tables` keeps each bin's density as DIR/source-density/density-<bin>.csv, in
// the CSV grid layout (below), so that a trace can
// compare the rays with what the tables were made from. Values are written in
// the shortest form that reads back to the same double, so the kept density is
// exactly the one the tables were built from.
//
// The CSV grid layout:
// A grid has 128 rows of 128 comma-separated non-negative numbers: row j is
// grid coordinate j on the second axis (the top row is beta = +0.015, the
// bottom row beta = -0.015) and column i is grid coordinate i on the first axis
// (the left column is alpha = -0.015, the right column alpha = +0.015), so the
// file reads like a picture of the lobe with alpha to the right and beta up.
// Lines end with LF or CR LF, or, in a file whose first line ends so (old Mac
// files), with a CR alone; blank lines are skipped; spaces, tabs and a
// carriage return around a value are allowed; a UTF-8 byte order mark before the first value is skipped. A
// grid of zeros is refused.
//
// Promises: every finite non-negative decimal number is read, subnormal ones
// included (a value too small for a double reads as 0); only regular files
// are opened, so a device, a FIFO or a folder is refused with its kind
// (InputFile.h); a line
// longer than MaxCsvLineBytes is refused as soon as it is reached, so no input
// makes the reader hold more than that. Every refusal is a std::runtime_error
// that starts "file:line:" and says what is wrong.
#pragma once

#include <array>
#include <istream>
#include <string>

#include "tools/probe/bins/BinTables.h"

namespace probe {

// Longest line accepted: a row of 128 values in full precision is about 3 KB.
constexpr std::size_t MaxCsvLineBytes = 1 << 20;

// Parse one grid from `in`; `name` is the file named in messages.
Density ParseDensityCsv(std::istream& in, const std::string& name);

// Read one grid from a regular file.
Density ReadDensityCsv(const std::string& path);

constexpr const char* SourceFolder = "source-density";

// DIR/source-density/density-<bin>.csv for bin index `index`.
fs::path SourceDensityPath(const fs::path& baseDirectory, int index);

// A density in the CSV grid layout, as WriteDensityCsv writes it.
std::string DensityCsvText(const Density& density);

// Write a density in the CSV grid layout; throws std::runtime_error naming the file.
void WriteDensityCsv(const fs::path& path, const Density& density);

// Whether the set keeps all five densities.
bool HasSourceDensities(const fs::path& baseDirectory);

// The first value of `density` that no density may hold (not finite, or
// negative), or that it is zero everywhere; empty when it is a density.
[[nodiscard]] std::string FindDensityValueProblem(const Density& density);

// Read the five kept densities; false if any is missing. Throws
// std::runtime_error naming the file and line if one is faulty.
bool ReadSourceDensities(const fs::path& baseDirectory, std::array<Density, BinCount>* out);

}  // namespace probe
