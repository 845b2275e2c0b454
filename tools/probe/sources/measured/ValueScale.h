// ValueScale.h - measured values near either end of the double range.
//
// The import sums measured values many times over (the triangles' integral
// over the disc, the grid's window power, the centre and width moments, the
// averages of repeats and of neighbouring angles). A BSDF of 1.7e308 would
// make those sums infinite, and one of 1e-300 would lose its digits among
// subnormal numbers. So before the import, where the largest magnitude lies
// outside 2^-ScaleFreeExponent .. 2^ScaleFreeExponent, every value of every
// file is divided by one power of two 2^e that brings that largest magnitude
// into [1, 2) (exact: only the exponents change), and once the bins are made
// their densities and powers are multiplied back by 2^e. Ratios (the kept
// share, the centre and width, the coverage, every percentage) do not depend
// on the scale. A figure whose true value lies beyond the largest double is
// refused, naming the bin.
#pragma once

#include <vector>

#include "tools/probe/sources/measured/MeasuredFile.h"
#include "tools/probe/tableset/TableSetRecord.h"

namespace probe {

// Values within 2^-256 .. 2^256 are summed as they are.
constexpr int ScaleFreeExponent = 256;

// The largest finite magnitude of a file's values.
double LargestValue(const MeasuredFile& file);

// The exponent e of 2^e that brings `largest` (over every file) into [1, 2),
// or 0 where it lies within the scale-free range.
int ScaleExponentOf(double largest);

// Divide every value of a measurement by 2^e (exact: only exponents change).
void ScaleValues(Measurement* m, int exponent);

// The figure `value` of the import's scale 2^-e, in its own: value 2^e.
double RestoreScale(double value, int exponent);

// Multiply each bin's density, W, T and measured power by 2^e; throws
// std::runtime_error naming the bin and the figure that lies beyond the
// largest double.
void RestoreMeasuredScale(MadeSet* set, int exponent);

}  // namespace probe
