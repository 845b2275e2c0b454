#include "OffsetSampling.h"

#include <cmath>

namespace mvt {

constexpr double PercentScale = 100.0;
constexpr double BlockThreshold = 0.5;
constexpr double LastGridCoordinate = GridPoints - 1;

double LinearLookup(const double* row, double x) {
    // Find the surrounding levels; x is never negative, so truncation is floor,
    // and the upper level is the next one unless x is integral
    int i0 = static_cast<int>(x);
    double f = x - i0;
    if (f == 0.0) return row[i0];
    return (1.0 - f) * row[i0] + f * row[i0 + 1];
}

// Interpolate the conditional table between the rows that bracket r, each
// row read at percentile p. Rows outside the table contribute nothing.
static double LookupConditional(const double* conditional, double r, double p) {
    // Inside the table both rows exist and truncation is floor
    if (r >= 0.0 && r < LastGridCoordinate) {
        int i0 = static_cast<int>(r);
        double f = r - i0;
        double w0 = LinearLookup(conditional + i0 * Levels, p);
        if (f == 0.0) return w0;
        return 0.0 + (1.0 - f) * w0 + f * LinearLookup(conditional + (i0 + 1) * Levels, p);
    }

    // At and beyond the edges, test each row as a double before indexing
    double i0 = std::floor(r);
    double i1 = std::ceil(r);
    bool has0 = i0 >= 0.0 && i0 <= LastGridCoordinate;
    if (i0 == i1) return has0 ? LinearLookup(conditional + static_cast<int>(i0) * Levels, p) : 0.0;
    double f = r - i0;
    double w = 0.0;
    if (has0) w += (1.0 - f) * LinearLookup(conditional + static_cast<int>(i0) * Levels, p);
    if (i1 >= 0.0 && i1 <= LastGridCoordinate)
        w += f * LinearLookup(conditional + static_cast<int>(i1) * Levels, p);
    return w;
}

Offsets OffsetsFromPercentiles(const BinTables& bin, double p, double q, double s) {
    // Pick the factorisation and look up both coordinates; the block is
    // chosen at random, so index by it rather than branch on it
    int yFirst = !(s < BlockThreshold);
    const TableBlock& block = bin.block[yFirst];
    double coordinates[2];
    coordinates[0] = LinearLookup(block.marginal, q);
    coordinates[1] = LookupConditional(block.conditional, coordinates[0], p);
    double x = coordinates[yFirst];
    double y = coordinates[1 - yFirst];

    // Map grid coordinates onto offsets; the second axis runs backwards
    Offsets offsets;
    offsets.alpha = x * (2.0 * HalfWidth) / LastGridCoordinate - HalfWidth;
    offsets.beta = -(y * (2.0 * HalfWidth) / LastGridCoordinate - HalfWidth);
    offsets.sigma = offsets.alpha * offsets.alpha + offsets.beta * offsets.beta;
    return offsets;
}

Offsets SampleOffsets(const WorkingTables& tables, RandomState* random) {
    // Draw both percentiles, starting over whenever either is exactly 0
    double p, q;
    do {
        p = UniformDraw(random);
        q = p == 0.0 ? 0.0 : UniformDraw(random);
    } while (q == 0.0);
    double s = UniformDraw(random);
    return OffsetsFromPercentiles(*tables.bin, PercentScale * p, PercentScale * q, s);
}

}  // namespace mvt
