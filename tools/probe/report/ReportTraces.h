// ReportTraces.h - the report's traces: rays through the plug-in at every
// bin angle and at the middle of every band, and at the middle of every band
// again at a second azimuth, each with its means and spreads (standard errors
// beside them), the fits, the test of the percentile levels, the bin mix, the
// three-panel figure and the marks of its tests.
//
// A frame turned about the ray the wrong way round turns the lobe by twice
// the azimuth: not at all at azimuth 0, where such a plug-in passes. The
// second azimuth, 30 degrees by default, turns it by 60, which only a lobe
// unchanged by a sixth of a turn hides (a centred ellipse would hide the half
// turn of azimuth 90). Each mid-band angle mixes two bins, so every bin is
// traced at both azimuths. Each trace has a seed of its own, drawn from the
// page's seed, so that a page can be drawn again, or anew.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/probe/report/Report.h"
#include "tools/probe/trace/Trace.h"
#include "tools/probe/trace/TraceInputs.h"

namespace probe {

// Where the page traces: every bin angle and mid-band angle at
// options.azimuthDeg, the mid-band angles again at options.secondAzimuthDeg;
// by rising angle, then in that order of azimuths.
struct ReportAngle {
    double incidenceDeg = 0.0, azimuthDeg = 0.0;
};
std::vector<ReportAngle> ReportAngles(const ReportOptions& options);

// The seed of trace `index` of a page of `traces` drawn with `pageSeed`:
// (pageSeed - 1) * traces + 1 + index, so that page 1 takes seeds 1, 2, ...,
// and the pages of two seeds share no trace's seed (modulo 2^64).
std::uint64_t ReportTraceSeed(std::uint64_t pageSeed, std::size_t index, std::size_t traces);

// The page's traces, one per ReportAngles entry, each with its seed, all
// judged by one family-wise budget over every test they hold (BudgetFor of
// the sum of their TestCount).
struct ReportTrace {
    TraceOptions options;
    TraceReport report;
};
std::vector<ReportTrace> TraceReportAngles(const ReportOptions& options, TraceInputs& inputs);

// The section's HTML.
std::string TracesSection(const ReportOptions& options, const std::vector<ReportTrace>& traces);

}  // namespace probe
