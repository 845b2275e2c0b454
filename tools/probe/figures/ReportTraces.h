// ReportTraces.h - the report's traces: rays through the plug-in at every
// bin angle and at the middle of every band, each with its means and
// spreads (standard errors beside them), the fits, the bin mix, the
// three-panel figure and its mark.
//
// A trace is marked "misfit" where the chance of so large a departure from
// the tables, were the rays to follow them exactly, is below MisfitP.
#pragma once

#include <string>

#include "Report.h"

namespace probe {

constexpr double MisfitP = 0.001;

// The angles traced, in rising order: the bin angles and the mid-band ones.
std::vector<double> ReportAnglesDeg();

// The section's HTML.
std::string TracesSection(const ReportOptions& options);

}  // namespace probe
