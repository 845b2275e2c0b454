// ModelConstants.h - fixed values of the scatter model, compiled in.
//
// The model tabulates one 2-D distribution of direction-cosine offsets per
// angle bin, over a square grid of GridPoints x GridPoints points spanning
// -HalfWidth..+HalfWidth on both axes. Each table row is an inverse
// cumulative distribution sampled at Levels percentile levels (0..100).
// None of these values can change at run time; the table files are laid
// out from them (see BinFileFormat.h).
#pragma once

namespace mvt {

// Grid points per offset axis; grid coordinates run 0 to GridPoints - 1.
constexpr int GridPoints = 128;
// Angle bins and bin files: 0, 5, 10, 15 and 20 degrees of incidence.
constexpr int BinCount = 5;
// Half-width of the offset grid, in direction-cosine units.
constexpr double HalfWidth = 0.015;
// Largest incidence angle served, in degrees.
constexpr double MaxIncidenceDeg = 20.0;
// Width of one angle bin's band, in degrees.
constexpr double BandWidthDeg = 5.0;
// Percentile levels per table row (0 to 100 percent).
constexpr int Levels = 101;
// Entries of one conditional table: one row of Levels per grid point.
constexpr int ConditionalEntries = GridPoints * Levels;

// Bin ids: 101, 201, ..., 501 for bin index 0..4.
constexpr int BinIdFromIndex(int index) { return 100 * (index + 1) + 1; }
constexpr int BinIndexFromId(int id) { return id / 100 - 1; }
constexpr int FirstBinId = BinIdFromIndex(0);
constexpr int LastBinId = BinIdFromIndex(BinCount - 1);

}  // namespace mvt
