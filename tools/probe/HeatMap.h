// HeatMap.h - a picture of sampled against expected offsets.
//
// Two panels side by side, the sampled histogram on the left and the
// expected distribution on the right, each scaled to its own peak, both
// over the histograms' own rectangle of cells (the two must share it). Alpha
// runs to the right and beta upwards; thin grey lines mark alpha = 0 and
// beta = 0 where they cross the rectangle.
#pragma once

#include <string>

#include "OffsetHistogram.h"

namespace probe {

// Write the PNG; throws std::runtime_error if the file cannot be written.
void WriteHeatMap(const std::string& path, const OffsetHistogram& sampled, const OffsetHistogram& expected);

}  // namespace probe
