// Density.h - where a table set's scatter distribution comes from.
//
// Either the built-in elliptical Gaussian over the offsets (alpha, beta), whose
// centre and widths may change linearly with the incidence angle, or one
// CSV grid per bin. A CSV grid has 128 rows of 128 non-negative numbers: row j
// is grid coordinate j on the second axis (the top row is beta = +0.015, the
// bottom row beta = -0.015) and column i is grid coordinate i on the first axis
// (the left column is alpha = -0.015, the right column alpha = +0.015), so the
// file reads like a picture of the lobe with alpha to the right and beta up.
#pragma once

#include <array>
#include <string>

#include "TableSet.h"

namespace probe {

struct GaussianModel {
    double centreAlpha = 0.0, centreBeta = 0.0;  // at normal incidence
    double driftAlpha = 0.0, driftBeta = 0.0;    // centre change from 0 to 20 degrees
    double sigmaAlpha = 0.003, sigmaBeta = 0.003;
    double widen = 1.0;                          // width factor at 20 degrees over 0

    double CentreAlpha(double deg) const { return centreAlpha + driftAlpha * deg / 20.0; }
    double CentreBeta(double deg) const { return centreBeta + driftBeta * deg / 20.0; }
    double Scale(double deg) const { return 1.0 + (widen - 1.0) * deg / 20.0; }
};

Density GaussianDensity(const GaussianModel& model, double incidenceDeg);

// Read one CSV grid; throws std::runtime_error naming the file and line.
Density ReadDensityCsv(const std::string& path);

// Write a density in the CSV layout above.
void WriteDensityCsv(const fs::path& path, const Density& density);

// The source densities kept beside a table set that `tables` made, so that
// a trace can compare with them; empty if there are none.
constexpr const char* SourceFolder = "source-density";
bool ReadSourceDensities(const fs::path& baseDirectory, std::array<Density, BinCount>* out);
void WriteSourceDensities(const fs::path& baseDirectory, const std::array<Density, BinCount>& densities);

// Build both factorisations of each bin's density and write the set below
// `baseDirectory`, keeping the densities beside it for later comparison and,
// where `tableSetJson` is not empty, that text as `baseDirectory`/table-set.json
// (what the set was made from, and what it keeps). Throws std::runtime_error
// naming the bin whose density cannot be used.
constexpr const char* TableSetRecord = "table-set.json";
void WriteTablesFromDensities(const fs::path& baseDirectory, const std::array<Density, BinCount>& densities,
                              const std::string& tableSetJson = std::string());

}  // namespace probe
