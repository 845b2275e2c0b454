// ReportTraces.h - the report's traces: rays through the plug-in at every
// bin angle and at the middle of every band, each with its means and
// spreads (standard errors beside them), the fits, the bin mix, the
// three-panel figure and the marks of its fits.
#pragma once

#include <string>

#include "tools/probe/report/Report.h"
#include "tools/probe/trace/TraceInputs.h"

namespace probe {

// The angles traced, in rising order: the bin angles and the mid-band ones.
std::vector<double> ReportAnglesDeg();

// The section's HTML; every trace takes the set, its sources and the plug-in from `inputs`.
std::string TracesSection(const ReportOptions& options, TraceInputs& inputs);

}  // namespace probe
