// TraceAdapter.h - what the figures and the report page need from a trace.
//
// This is the one place that reads TraceReport for them; the figures and
// the report see only OffsetHistograms and plain values. Figures carry the
// trace's own marks (by its budget, TraceReport::budget), and the fit
// against the tables is marked "misfit" as the trace's text says; the fit
// against the source density is shown, never judged.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/probe/trace/Trace.h"
#include "tools/probe/trace/TraceResults.h"
#include "tools/probe/figures/Figure.h"

namespace probe {

// One measure of the traced offsets beside what the tables and the source give.
struct TraceMeasure {
    std::string name;              // "mean α"
    double traced = 0, error = 0;  // with its standard error
    double tables = 0;
    std::optional<double> source;
    bool hasSign = true;           // a mean; a spread is never negative
    bool tested = false;           // enough rays to judge it
    bool marked = false;           // beyond the trace's budget from the tables
};

// One goodness of fit, and its mark.
struct TraceFit {
    std::string against;  // "the tables", "the source density"
    double chiSquare = 0, pValue = 0;
    int degreesOfFreedom = 0;
    bool tested = false;  // false: too few rays for any test
    bool misfit = false;
    bool judged = true;   // false: shown for information (against the source), never marked
};

// The test of the percentile levels, and its mark.
struct TraceLevels {
    std::string text;  // DescribeLevelTest's, with α and β for alpha and beta
    double pValue = 1.0;
    bool tested = false;
    bool departs = false;
};

// What a trace found, as the report shows it.
struct TraceSummary {
    std::string binMix;
    std::int64_t rays = 0, scattered = 0, refused = 0;
    std::vector<TraceMeasure> measures;  // empty when no ray was scattered
    std::vector<TraceFit> fits;          // against the tables first; empty when no ray was scattered
    TraceLevels levels;
    TraceFigureData figure;
};
TraceSummary SummariseTrace(const TraceOptions& options, const TraceReport& report);

// The three-panel figure of a trace: title, traced and expected histograms.
TraceFigureData TraceFigureOf(const TraceOptions& options, const TraceReport& report, ColourScale scale);

// Probability per cell of the offsets that one bin's tables imply, on cells
// sized from that bin's lobe as a trace sizes them (CellsForLobe), so that a
// narrow lobe is seen in detail; and of a source density on given cells.
OffsetHistogram ImpliedOffsets(const BinFile& bin);
// The same where the bin's implied moments are known already (TraceInputs::Implied).
OffsetHistogram ImpliedOffsets(const BinFile& bin, const Moments& lobe);
OffsetHistogram SourceOffsets(const Density& density, const OffsetHistogram& cells);

}  // namespace probe
