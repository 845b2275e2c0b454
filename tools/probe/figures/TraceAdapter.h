// TraceAdapter.h - what the figures need from a trace, taken from today's
// TraceReport.
//
// This is the one place that knows how TraceReport and the trace's
// histograms are laid out (Cells x Cells over the whole window); the figures
// and the report see only OffsetHistograms and plain values.
#pragma once

#include <string>

#include "../Trace.h"
#include "Figure.h"

namespace probe {

// The three-panel figure of a trace: title, traced and expected histograms.
TraceFigureData TraceFigureOf(const TraceOptions& options, const TraceReport& report, ColourScale scale);

// Which bins served the rays and at what odds, as one line of text.
std::string DescribeBinMix(const TraceReport& report);

// Probability per cell of the offsets that one bin's tables imply, and of a
// source density, on the cells a trace uses.
OffsetHistogram ImpliedOffsets(const BinFile& bin);
OffsetHistogram SourceOffsets(const Density& density);

}  // namespace probe
