#include "OffsetSampling.h"

#include <cmath>

#include "tables/ModelFacts.h"

namespace mvt {

constexpr double PercentScale = 100.0;
constexpr double BlockThreshold = 0.5;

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

// The offsets from the given block (0: x-first, 1: y-first) at percentiles p and q.
static Offsets OffsetsFromBlock(const BinTables& bin, double p, double q, int yFirst) {
    // Look up both coordinates; the block is chosen at random, so index by
    // it rather than branch on it
    const TableBlock& block = bin.block[yFirst];
    double coordinates[2];
    coordinates[0] = LinearLookup(block.marginal, q);
    coordinates[1] = LookupConditional(block.conditional, coordinates[0], p);
    double x = coordinates[yFirst];
    double y = coordinates[1 - yFirst];

    // Map grid coordinates onto offsets; the second axis runs backwards
    Offsets offsets;
    offsets.alpha = SampledAlphaFromCoordinate(x);
    offsets.beta = SampledBetaFromCoordinate(y);
    offsets.sigma = offsets.alpha * offsets.alpha + offsets.beta * offsets.beta;
    return offsets;
}

Offsets OffsetsFromPercentiles(const BinTables& bin, double p, double q, double s) {
    return OffsetsFromBlock(bin, p, q, !(s < BlockThreshold));
}

// Generator values up to this one scale below the block threshold 0.5.
constexpr int LastFirstBlockValue = RandomMax / 2;
static_assert(LastFirstBlockValue / double(RandomMax) < BlockThreshold &&
                  (LastFirstBlockValue + 1) / double(RandomMax) >= BlockThreshold,
              "block threshold in generator values");

Offsets SampleOffsets(const WorkingTables& tables, RandomState* random) {
    // Draw both percentiles, starting over whenever either is exactly 0; a
    // draw is 0 exactly when its generator value is
    int pValue, qValue;
    do {
        pValue = NextRandom(random);
        qValue = pValue == 0 ? 0 : NextRandom(random);
    } while (qValue == 0);
    // The block draw is compared with 0.5 only, so its generator value decides
    // it without waiting for a division
    int yFirst = NextRandom(random) > LastFirstBlockValue;
    double p = PercentScale * (pValue / static_cast<double>(RandomMax));
    double q = PercentScale * (qValue / static_cast<double>(RandomMax));
    return OffsetsFromBlock(*tables.bin, p, q, yFirst);
}

}  // namespace mvt
