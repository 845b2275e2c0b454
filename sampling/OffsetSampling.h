// OffsetSampling.h - one pair of direction-cosine offsets from a bin's tables.
//
// Sampling is direct lookup in inverse cumulative tables: a percentile on
// the marginal gives a coordinate on one axis, a second percentile on the
// conditional rows around that coordinate gives the other. Each attempt
// uses one of the bin's two factorisations at even odds. Grid coordinates
// map linearly onto -HalfWidth..+HalfWidth, the second axis running
// against its coordinate (coordinate 0 gives alpha -0.015, beta +0.015), as
// SampledAlphaFromCoordinate and SampledBetaFromCoordinate (tables/ModelFacts.h) round it.
// The tables are trusted: an entry outside the grid gives offsets outside
// it, and a row outside the table contributes nothing.
#pragma once

#include "Random.h"
#include "tables/WorkingTables.h"

namespace mvt {

struct Offsets {
    double alpha;  // first axis
    double beta;   // second axis
    double sigma;  // alpha^2 + beta^2
};

// Interpolate a row of Levels values at percentile x; x must lie in [0, 100].
double LinearLookup(const double* row, double x);

// The offsets for conditional percentile p, marginal percentile q (both in
// [0, 100]) and the block chooser s in [0, 1] (below 0.5: block 1).
Offsets OffsetsFromPercentiles(const BinTables& bin, double p, double q, double s);

// Draw one attempt's offsets: p, q and s in that order, drawing p and q
// again from the start while either is exactly 0.
Offsets SampleOffsets(const WorkingTables& tables, RandomState* random);

}  // namespace mvt
