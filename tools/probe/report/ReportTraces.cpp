/*
 * Runs the report's traces and turns them into HTML. The work goes in two stages: the first builds
 * the list of angle pairs, traces them one after another while adding up their tests, and judges
 * the traces only when the total is known. The second summarises the judged traces, draws their
 * figures in parallel and joins the pieces in page order. A trace's position in the list ties the
 * stages together: its seed, its anchor, its summary and its figure all follow from that index.
 * The small helpers at the top turn judgements already made into table cells and decide nothing
 * themselves.
 */
#include "tools/probe/report/ReportTraces.h"
#include "tools/probe/system/FormatNumbers.h"

#include <algorithm>
#include <cstdio>
#include <future>

#include "tools/probe/report/ProfilePlot.h"
#include "tools/probe/report/ReportPage.h"
#include "tools/probe/figures/TraceAdapter.h"
#include "tools/probe/system/Interrupts.h"
#include "tools/probe/trace/TraceResults.h"

namespace probe {

namespace {

// A traced value with its standard error, beside what the tables and the source give.
std::string Row(const TraceMeasure& m, double markZ) {
    // The decimals follow from the standard error, and the traced value, its error, the tables'
    // value and the source's value all share them, so the columns compare digit for digit. With 3
    // decimals a signed measure is printed with "%+.3f" and its error with "%.3f".
    std::string digits = "." + std::to_string(DecimalsFor(m.error, 6)) + "f";
    std::string value = (m.hasSign ? "%+" : "%") + digits;
    // Points into `value`, which must stay alive and unchanged until the row is built.
    const char* format = value.c_str();
    // `tested` is asked before `marked`, so a measure with too few rays shows neither agreement
    // nor a fault. markZ is only printed here; the mark itself is already in the measure. A
    // measure without a source value gets a dash.
    return "<tr><th>" + EscapeHtml(m.name) + "</th><td class=\"n\">" + FormatNumbers(format, m.traced) +
           FormatNumbers((" ± %" + digits).c_str(), m.error) + "</td><td class=\"n\">" + FormatNumbers(format, m.tables) + "</td><td class=\"n\">" +
           (m.source ? FormatNumbers(format, *m.source) : std::string("—")) + "</td><td>" +
           (!m.tested ? std::string("too few rays to judge")
                      : m.marked ? "<span class=\"mark fault\">** " + FormatNumbers("more than %.2f", markZ) +
                                       " standard errors off</span>"
                                 : "<span class=\"mark ok\">agrees</span>") +
           "</td></tr>";
}

// The order of the questions matters: an untested fit says so even if it is also not judged, and
// `misfit` counts only for a fit that was both tested and judged.
std::string Mark(const TraceFit& f) {
    if (!f.tested) return "<span class=\"mark\">no test possible: too few rays</span>";
    if (!f.judged) return "<span class=\"mark\">shown, not judged</span>";
    return f.misfit ? "<span class=\"mark fault\">misfit</span>" : "<span class=\"mark ok\">agrees</span>";
}

// `fit` is a position in s.fits. The summary table relies on their order: 0 goes under "against
// the tables" and 1 under "against the source". A summary with fewer fits gets a dash instead of a
// read past the end.
std::string MarkCell(const TraceSummary& s, std::size_t fit) {
    if (fit >= s.fits.size()) return "<td>—</td>";
    return "<td>" + Mark(s.fits[fit]) + FormatNumbers(" p = %.3g", s.fits[fit].pValue) + "</td>";
}

std::string Mark(const TraceLevels& l) {
    if (!l.tested) return "<span class=\"mark\">no test possible</span>";
    return l.departs ? "<span class=\"mark fault\">departs</span>" : "<span class=\"mark ok\">agrees</span>";
}

// With nothing scattered the cell is a dash, and the p-value is added only when the levels were
// tested.
std::string LevelsCell(const TraceSummary& s) {
    if (s.scattered == 0) return "<td>—</td>";
    return "<td>" + Mark(s.levels) + (s.levels.tested ? FormatNumbers(" p = %.3g", s.levels.pValue) : "") + "</td>";
}

}  // namespace

// The list holds BinCount + 8 entries: one per bin angle, then two for each of the four mid-band
// angles. The comma in the second loop joins both push_backs into one loop body, so the first
// azimuth goes in ahead of the second.
std::vector<ReportAngle> ReportAngles(const ReportOptions& o) {
    std::vector<ReportAngle> angles;
    for (int k = 0; k < BinCount; ++k) angles.push_back({BinAngleDeg(k), o.azimuthDeg});
    for (double a : MidBandAnglesDeg) angles.push_back({a, o.azimuthDeg}), angles.push_back({a, o.secondAzimuthDeg});
    // The comparison looks at incidence alone, so the sort has to be stable: 2.5° at the first
    // azimuth must stay ahead of 2.5° at the second. Reordering the list also changes which seed
    // each angle gets.
    std::stable_sort(angles.begin(), angles.end(),
                     [](const ReportAngle& a, const ReportAngle& b) { return a.incidenceDeg < b.incidenceDeg; });
    return angles;
}

// With 13 traces, page seed 1 gives seeds 1 to 13 and page seed 2 gives 14 to 26. The number of
// traces is the stride, so adding an angle changes the seeds of pages other than page 1. The
// arithmetic is unsigned, so page seed 0 wraps round instead of overflowing.
std::uint64_t ReportTraceSeed(std::uint64_t pageSeed, std::size_t index, std::size_t traces) {
    return (pageSeed - 1) * static_cast<std::uint64_t>(traces) + 1 + static_cast<std::uint64_t>(index);
}

std::vector<ReportTrace> TraceReportAngles(const ReportOptions& o, TraceInputs& inputs) {
    std::vector<ReportAngle> angles = ReportAngles(o);
    std::vector<ReportTrace> traces;
    int tests = 0;
    for (std::size_t i = 0; i < angles.size(); ++i) {
        if (o.progress)
            o.progress("report: tracing at " +
                       FormatNumbers("%g deg, azimuth %g deg (", angles[i].incidenceDeg, angles[i].azimuthDeg) +
                       std::to_string(i + 1) + " of " + std::to_string(angles.size()) + ")");
        // These options are kept beside the report, and the page later prints its command from
        // them, so they must be the very values the trace ran with.
        TraceOptions t;
        t.plugin = o.plugin.string();
        t.tables = o.tables.string();
        t.incidenceDeg = angles[i].incidenceDeg;
        t.azimuthDeg = angles[i].azimuthDeg;
        t.rays = o.rays;
        t.threads = o.threads;
        t.seed = ReportTraceSeed(o.seed, i, angles.size());  // a seed of its own, so that the tests are independent
        TraceReport traced = RunTrace(t, inputs);
        // A trace cut short by Ctrl-C would show too few rays: the page is not written
        StopIfInterrupted("the report page was not written");
        // Counted before the report is moved into the list on the next line.
        tests += traced.TestCount();
        traces.push_back({t, std::move(traced)});
    }
    // The page's tests are one family: one budget over them all
    TestBudget budget = BudgetFor(tests);
    // Judging waits for a second pass because the budget depends on the sum of the tests, which is
    // known only after the last trace.
    for (ReportTrace& t : traces) Judge(t.report, budget);
    return traces;
}

std::string TracesSection(const ReportOptions& o, const std::vector<ReportTrace>& traces) {
    std::string summary, details;
    // The traces were judged with one shared budget, so the first one's stands for the page.
    // BudgetFor(1) only fills the place when there are no traces.
    TestBudget budget = traces.empty() ? BudgetFor(1) : traces.front().report.budget;
    // Each trace's figure drawn and encoded on a thread of its own; the page is then written in order
    std::vector<TraceSummary> summaries;
    // Declared after `summaries`, so it is destroyed first: futures from std::async wait for their
    // tasks, and if an exception leaves this function the tasks still find the summaries they
    // refer to.
    std::vector<std::future<std::string>> figures;
    // The list is completed before any task starts, since a later push_back could move the
    // elements the tasks are reading.
    for (const ReportTrace& t : traces) summaries.push_back(SummariseTrace(t.options, t.report));
    for (std::size_t i = 0; i < traces.size(); ++i)
        figures.push_back(std::async(std::launch::async, [&, i] {
            // `i` is captured by value because the loop goes on while the task runs; the rest is
            // captured by reference and only read.
            const TraceSummary& s = summaries[i];
            std::string angle = FormatNumbers("%g°, azimuth %g°", traces[i].options.incidenceDeg,
                                              traces[i].options.azimuthDeg);
            return s.scattered == 0 ? std::string()
                                    : FigureImage(DrawTraceFigure(s.figure), TraceFigurePanels(s.figure),
                                                  "traced, expected and their difference at " + angle);
        }));
    for (std::size_t i = 0; i < traces.size(); ++i) {
        const TraceOptions& t = traces[i].options;
        const TraceSummary& s = summaries[i];
        std::string angle = FormatNumbers("%g°", t.incidenceDeg), azimuth = FormatNumbers("%g°", t.azimuthDeg);
        // The same id is the link's target in the summary row and the heading's anchor below, so
        // the two must stay equal.
        std::string id = "trace-" + std::to_string(i);
        std::string counts = std::to_string(s.scattered) + " of " + std::to_string(s.rays);

        // The summary line, and the trace's own block with the command that draws it again
        summary += "<tr><td><a href=\"#" + id + "\">" + angle + "</a></td><td class=\"n\">" + azimuth + "</td><td>" +
                   EscapeHtml(s.binMix) + "</td><td class=\"n\">" + counts + "</td>" + MarkCell(s, 0) + LevelsCell(s) +
                   MarkCell(s, 1) + "</tr>\n";
        details += "<h3 id=\"" + id + "\">" + angle + " incidence, azimuth " + azimuth + "</h3>\n<p>" +
                   EscapeHtml(s.binMix) + "; " + counts + " rays scattered, " + std::to_string(s.refused) +
                   " refused; seed " + std::to_string(t.seed) + " (<code>scatter-probe trace --tables \"" +
                   EscapeHtml(o.tables.string()) + "\" --angle " + FormatShortest(t.incidenceDeg) + " --azimuth " +
                   FormatShortest(t.azimuthDeg) + " --rays " + std::to_string(t.rays) + " --seed " +
                   std::to_string(t.seed) + "</code> draws it again).</p>\n";
        if (s.scattered == 0) {
            details += "<p class=\"fault\">No ray was scattered.</p>\n";
            // The summary row is already written, so an empty trace still appears in the table.
            // Its figure is an empty string and is left unread.
            continue;
        }
        details += "<table><thead><tr><th></th><th>traced ± standard error</th><th>tables</th><th>source</th><th>mark</th></tr></thead>";
        for (const TraceMeasure& m : s.measures) details += Row(m, budget.markZ);
        details += "</table>\n<p>";
        for (const TraceFit& f : s.fits)
            details += "Fit against " + f.against + FormatNumbers(": χ² %.1f on ", f.chiSquare) +
                       std::to_string(f.degreesOfFreedom) + FormatNumbers(" degrees of freedom, p = %.3g — ", f.pValue) +
                       Mark(f) + "<br>";
        // get() waits for this trace's figure and rethrows whatever its drawing threw. It may be
        // called only once per future.
        details += "Percentile levels against the tables: " + EscapeHtml(s.levels.text) + " — " + Mark(s.levels) +
                   "</p>\n" + figures[i].get() + "\n";
    }
    // Each bin's distance from its source, exact from the tables (no rays), once per bin
    std::vector<const TraceReport::BinDistance*> distances;
    // Several traces can carry the same bin, as a mid-band angle mixes two, so only the first one
    // found is kept. The pointers lead into `traces`, which outlives them.
    for (const ReportTrace& t : traces)
        for (const TraceReport::BinDistance& b : t.report.sourceDistances)
            if (std::none_of(distances.begin(), distances.end(), [&](const auto* d) { return d->index == b.index; }))
                distances.push_back(&b);
    // Bins were gathered in the order the traces met them; the table lists them by index. No two
    // are equal here, so a plain sort is enough.
    std::sort(distances.begin(), distances.end(), [](const auto* a, const auto* b) { return a->index < b->index; });
    std::string source;
    if (!distances.empty()) {
        source = "<h3 id=\"source-distance\">How far each bin's tables are from their source</h3>\n<p>" +
                 FormatNumbers("Exact, from the tables' distribution and the source density, no rays. Tolerances: "
                               "means %.2f widths, spreads %.0f %%, power moved %.0f %% on cells one grid step wide. "
                               "A departure describes the tables' resolution and never fails the verdict.",
                               MaxMeanShiftWidths, 100 * MaxSpreadChange, 100 * MaxPowerMoved) +
                 "</p>\n<table><thead><tr><th>bin</th><th>mean α, β (widths)</th><th>spread α, β</th>"
                 "<th>power moved</th><th>verdict</th></tr></thead>\n";
        for (const TraceReport::BinDistance* b : distances) {
            // Spreads and moved power are held as fractions and printed as percentages: 0.012
            // appears as 1.2 %. The mean shifts are printed as they are, in widths.
            const SourceDistance& d = b->distance;
            source += "<tr><td>" + std::to_string(BinId(b->index)) + "</td><td class=\"n\">" +
                      FormatNumbers("%+.3f, %+.3f", d.meanAlpha, d.meanBeta) + "</td><td class=\"n\">" +
                      FormatNumbers("%+.1f %%, %+.1f %%", 100 * d.spreadAlpha, 100 * d.spreadBeta) +
                      "</td><td class=\"n\">" + FormatNumbers("%.1f %%", 100 * d.powerMoved) + "</td><td>" +
                      (d.Reproduces() ? "<span class=\"ok\">reproduces the source</span>"
                                      : "<span class=\"fault\">departs from the source (" + EscapeHtml(d.Departure()) +
                                            ")</span>") +
                      "</td></tr>\n";
        }
        source += "</table>\n";
    }
    // The first and last seeds describe the whole range because the seeds rise by one along the
    // list.
    std::string seeds = traces.empty() ? std::string()
                                       : " (page seed " + std::to_string(o.seed) + ": trace seeds " +
                                             std::to_string(traces.front().options.seed) + " to " +
                                             std::to_string(traces.back().options.seed) + ")";
    return "<h2 id=\"traces\">Traces through the plug-in</h2>\n<p>" + std::to_string(o.rays) +
           " rays in each trace: every angle at azimuth " + FormatShortest(o.azimuthDeg) +
           "°, and the mid-band angles again at azimuth " + FormatShortest(o.secondAzimuthDeg) +
           "°: a frame turned about the ray the wrong way round turns the lobe by twice the azimuth, and so not at "
           "all at azimuth 0. Each trace has a seed of its own" + seeds + ". " + EscapeHtml(DescribeBudget(budget)) +
           " The fit against the source density is shown, not judged: the tables hold 101 levels per row, so a "
           "large sample shows their small departures from the source (see each bin's distance from its source).</p>\n"
           "<table><thead><tr><th>angle</th><th>azimuth</th><th>bins</th><th>scattered</th><th>against the tables</th>"
           "<th>percentile levels</th><th>against the source</th></tr></thead>\n" +
           summary + "</table>\n" + source + details;
}

}  // namespace probe
