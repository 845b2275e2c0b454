// ReportTraces.h - the report's traces: rays through the plug-in at every
// bin angle and at the middle of every band, each with its means and
// spreads (standard errors beside them), the fits, the bin mix, the
// three-panel figure and the marks of its fits.
#pragma once

#include <string>
#include <vector>

#include "tools/probe/report/Report.h"
#include "tools/probe/trace/Trace.h"
#include "tools/probe/trace/TraceInputs.h"

namespace probe {

// The angles traced, in rising order: the bin angles and the mid-band ones.
std::vector<double> ReportAnglesDeg();

// The page's traces, one per angle of ReportAnglesDeg, each with a seed of
// its own, all judged by one family-wise budget over every test they hold
// (BudgetFor of the sum of their TestCount).
struct ReportTrace {
    TraceOptions options;
    TraceReport report;
};
std::vector<ReportTrace> TraceReportAngles(const ReportOptions& options, TraceInputs& inputs);

// The section's HTML.
std::string TracesSection(const ReportOptions& options, const std::vector<ReportTrace>& traces);

}  // namespace probe
