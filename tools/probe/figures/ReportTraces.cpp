/*
 * Builds the HTML section that compares traced rays with the tables and, where there is one, the
 * source density, over a sorted list of incidence angles. TracesSection runs one trace per angle
 * in turn and grows two strings side by side: rows for a summary table, and detail blocks with
 * moments, fit verdicts and a figure. They are joined under the introduction at the end, each row
 * linking to its block through a shared id.
 */
#include "ReportTraces.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "ProfilePlot.h"
#include "ReportPage.h"
#include "TraceAdapter.h"

namespace probe {

namespace {

// Both doubles are passed whatever the format uses; a surplus argument is ignored, so one-number
// formats can leave b out. Results are cut at 95 bytes, so formats must stay short.
std::string Printf(const char* format, double a, double b = 0) {
    char text[96];
    std::snprintf(text, sizeof text, format, a, b);
    return text;
}

// A traced value with its standard error, beside what the tables and the source give.
// Means carry their sign; spreads are never negative.
std::string Row(const char* name, double traced, double error, double tables, const std::optional<double>& source) {
    // The label's first letter picks the format, so renaming a row can change its signs: 0.00123
    // prints as +0.001230 under "mean α" and as 0.001230 under "spread α".
    bool mean = name[0] == 'm';
    const char* format = mean ? "%+.6f" : "%.6f";
    return std::string("<tr><th>") + name + "</th><td class=\"n\">" + Printf(format, traced) + Printf(" ± %.6f", error) +
           "</td><td class=\"n\">" + Printf(format, tables) + "</td><td class=\"n\">" +
           (source ? Printf(format, *source) : std::string("—")) + "</td></tr>";
}

std::string FitText(const Fit& f) {
    return Printf("χ² %.1f on ", f.chiSquare) + std::to_string(f.degreesOfFreedom) +
           Printf(" degrees of freedom, p = %.3g", f.pValue);
}

std::string Mark(const Fit& f) {
    // The comparison is strict: p equal to MisfitP still counts as agreeing.
    return f.pValue < MisfitP ? "<span class=\"mark fault\">misfit</span>" : "<span class=\"mark ok\">agrees</span>";
}

}  // namespace

std::vector<double> ReportAnglesDeg() {
    std::vector<double> angles(std::begin(MidBandAnglesDeg), std::end(MidBandAnglesDeg));
    // Duplicates are kept, so an angle present in both lists would be traced and reported twice.
    for (int k = 0; k < BinCount; ++k) angles.push_back(BinAngleDeg(k));
    std::sort(angles.begin(), angles.end());
    return angles;
}

std::string TracesSection(const ReportOptions& o) {
    std::vector<double> angles = ReportAnglesDeg();
    std::string summary, details;
    for (std::size_t i = 0; i < angles.size(); ++i) {
        if (o.progress)
            o.progress("report: tracing at " + Printf("%g deg (", angles[i]) + std::to_string(i + 1) + " of " +
                       std::to_string(angles.size()) + ")");
        TraceOptions t;
        t.plugin = o.plugin.string();
        t.tables = o.tables.string();
        t.incidenceDeg = angles[i];
        t.rays = o.rays;
        t.threads = o.threads;
        TraceReport r = RunTrace(t);
        std::string angle = Printf("%g°", angles[i]);
        // Built from the index, not the angle, so two angles that print alike still get separate
        // link targets.
        std::string id = "trace-" + std::to_string(i);

        // The summary line, and the trace's own block
        summary += "<tr><td><a href=\"#" + id + "\">" + angle + "</a></td><td>" + EscapeHtml(DescribeBinMix(r)) +
                   "</td><td class=\"n\">" + std::to_string(r.scattered) + " of " + std::to_string(r.rays) + "</td><td>" +
                   (r.scattered > 0 ? Mark(r.tablesFit) + Printf(" p = %.3g", r.tablesFit.pValue) : std::string("—")) +
                   "</td><td>" + (r.sourceFit ? Mark(*r.sourceFit) + Printf(" p = %.3g", r.sourceFit->pValue) : std::string("—")) +
                   "</td></tr>\n";
        details += "<h3 id=\"" + id + "\">" + angle + " incidence</h3>\n<p>" + EscapeHtml(DescribeBinMix(r)) + "; " +
                   std::to_string(r.scattered) + " of " + std::to_string(r.rays) + " rays scattered, " +
                   std::to_string(r.refused) + " refused.</p>\n";
        // Leaves before the moments, whose standard errors divide by the square root of the
        // scattered count. The summary row and the heading are already written, so the angle still
        // appears in the report.
        if (r.scattered == 0) {
            details += "<p class=\"fault\">No ray was scattered.</p>\n";
            continue;
        }
        double n = static_cast<double>(r.scattered);
        // For a normal distribution the standard error of a spread is about sd / sqrt(2(n - 1)):
        // with 20001 rays the factor is 0.005, so a spread of 0.02 carries an error of 0.0001. The
        // inner max avoids dividing by zero for a single ray.
        double spreadFactor = 1.0 / std::sqrt(2.0 * std::max(n - 1.0, 1.0));
        std::optional<Moments> s = r.source;
        details += "<table><tr><th></th><th>traced ± standard error</th><th>tables</th><th>source</th></tr>" +
                   Row("mean α", r.sampled.meanAlpha, r.sampled.sdAlpha / std::sqrt(n), r.expected.meanAlpha,
                       s ? std::optional(s->meanAlpha) : std::nullopt) +
                   Row("mean β", r.sampled.meanBeta, r.sampled.sdBeta / std::sqrt(n), r.expected.meanBeta,
                       s ? std::optional(s->meanBeta) : std::nullopt) +
                   Row("spread α", r.sampled.sdAlpha, r.sampled.sdAlpha * spreadFactor, r.expected.sdAlpha,
                       s ? std::optional(s->sdAlpha) : std::nullopt) +
                   Row("spread β", r.sampled.sdBeta, r.sampled.sdBeta * spreadFactor, r.expected.sdBeta,
                       s ? std::optional(s->sdBeta) : std::nullopt) +
                   "</table>\n<p>Fit against the tables: " + FitText(r.tablesFit) + " — " + Mark(r.tablesFit);
        // The paragraph opened after the table is still open here, so this line joins it; the
        // figure's string closes it.
        if (r.sourceFit) details += "<br>Fit against the source density: " + FitText(*r.sourceFit) + " — " + Mark(*r.sourceFit);
        // The same figure data feeds both the drawing and the panels, so the values offered to the
        // reader's pointer belong to the picture shown.
        TraceFigureData figure = TraceFigureOf(t, r, ColourScale::Linear);
        details += "</p>\n" + FigureImage(DrawTraceFigure(figure), TraceFigurePanels(figure),
                                          "traced, expected and their difference at " + angle) + "\n";
    }
    // Assembled last because the summary rows are complete only after the loop. The threshold is
    // printed from MisfitP, the constant Mark tests, so text and verdicts stay in step.
    return "<h2 id=\"traces\">Traces through the plug-in</h2>\n<p>" + std::to_string(o.rays) +
           " rays at each angle, azimuth 0°. A fit is marked misfit where p, the chance of a departure at least this "
           "large if the rays followed that distribution exactly, is below " + Printf("%g", MisfitP) +
           ". The tables hold 101 levels per row, so a large sample shows their small departures from the source.</p>\n"
           "<table><tr><th>angle</th><th>bins</th><th>scattered</th><th>against the tables</th><th>against the source</th></tr>\n" +
           summary + "</table>\n" + details;
}

}  // namespace probe
