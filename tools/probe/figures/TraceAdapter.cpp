/*
 * Translates a trace's report and options into the plain values that figures and the report page
 * show. SummariseTrace is the widest path: it copies the counts, builds the linear figure through
 * TraceFigureOf, then adds measures, fits and the level test if rays were scattered. The remaining
 * functions fill histograms of probability per cell, from a bin's tables or from a source density.
 */
#include "tools/probe/figures/TraceAdapter.h"
#include "tools/probe/system/FormatNumbers.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

#include "tools/probe/trace/TraceResults.h"

namespace probe {

TraceFigureData TraceFigureOf(const TraceOptions& o, const TraceReport& r, ColourScale scale) {
    TraceFigureData f;
    f.title = {"Offsets traced at " + FormatShortest(o.incidenceDeg) + "\u00b0 incidence, azimuth " +
                   FormatShortest(o.azimuthDeg) + "\u00b0, " +
                   (scale == ColourScale::Log ? "log" : "linear") + " scale",
               "table set " + o.tables,
               DescribeBinMix(r) + " \u00b7 " + std::to_string(r.rays) + " rays, " + std::to_string(r.scattered) +
                   " scattered"};
    f.traced = r.sampledHistogram;
    f.expected = r.expectedHistogram;
    // The scattered count, not the number of rays sent, because the figure multiplies it by the
    // cell probabilities to get the counts it expects.
    f.rays = r.scattered;
    f.scale = scale;
    return f;
}

// `text` with the letters α and β for the words alpha and beta.
static std::string WithGreekAxes(std::string text) {
    // Each search starts again from the beginning, and it ends because neither letter contains the
    // word it replaces.
    for (auto [word, letter] : {std::pair{"alpha", "\u03b1"}, std::pair{"beta", "\u03b2"}})
        for (std::size_t at; (at = text.find(word)) != std::string::npos;) text.replace(at, std::strlen(word), letter);
    return text;
}

TraceSummary SummariseTrace(const TraceOptions& o, const TraceReport& r) {
    TraceSummary s;
    s.binMix = DescribeBinMix(r);
    s.rays = r.rays, s.scattered = r.scattered, s.refused = r.refused;
    s.figure = TraceFigureOf(o, r, ColourScale::Linear);
    // Without scattered rays the measures and fits stay empty and the levels keep their untested
    // defaults, while the counts and the figure are already set.
    if (r.scattered == 0) return s;

    // The trace's own figures with their standard errors and marks
    for (const Figure& f : r.figures) {
        s.measures.push_back({WithGreekAxes(f.name), f.traced, f.standardError, f.tables, f.source, IsMeanFigure(f),
                              f.tested, f.marked});
    }
    // Only the fit against the tables is judged: against the source the hypothesis is never exactly true
    s.fits.push_back({"the tables", r.tablesFit.chiSquare, r.tablesFit.pValue, r.tablesFit.degreesOfFreedom,
                      r.tablesFit.tested, r.Misfit(), true});
    // The source fit is optional. Its misfit flag is fixed at false whatever its p-value.
    if (r.sourceFit)
        s.fits.push_back({"the source density", r.sourceFit->chiSquare, r.sourceFit->pValue,
                          r.sourceFit->degreesOfFreedom, r.sourceFit->tested, false, false});
    s.levels = {WithGreekAxes(DescribeLevelTest(r)), r.levelTest.pValue, r.levelTest.tested, r.LevelsDepart()};
    return s;
}

OffsetHistogram ImpliedOffsets(const BinFile& bin) { return ImpliedOffsets(bin, ImpliedMoments(bin)); }

OffsetHistogram ImpliedOffsets(const BinFile& bin, const Moments& lobe) {
    // One lobe fills all three arguments, so the cells are sized by this bin alone.
    OffsetHistogram cells = CellsForLobe(lobe, lobe, lobe);
    FillImpliedCells(bin, &cells);
    return cells;
}

OffsetHistogram SourceOffsets(const Density& density, const OffsetHistogram& cells) {
    // Working on a copy leaves the caller's histogram unchanged and gives the result the same
    // cells, so the two can be compared cell by cell.
    OffsetHistogram onCells = cells;
    FillDensityCells(density, &onCells);
    return onCells;
}

}  // namespace probe
