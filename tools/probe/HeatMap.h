// HeatMap.h - a picture of sampled against expected offsets.
//
// Two panels side by side, the sampled histogram on the left and the
// expected distribution on the right, each scaled to its own peak. Alpha
// runs to the right and beta upwards over -0.015..+0.015; thin grey lines
// mark alpha = 0 and beta = 0.
#pragma once

#include <string>

#include "Trace.h"

namespace probe {

// Write the PNG; throws std::runtime_error if the file cannot be written.
void WriteHeatMap(const std::string& path, const Histogram& sampled, const Histogram& expected);

}  // namespace probe
