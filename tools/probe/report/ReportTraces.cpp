#include "tools/probe/report/ReportTraces.h"
#include "tools/probe/system/FormatNumbers.h"

#include <algorithm>
#include <cstdio>

#include "tools/probe/report/ProfilePlot.h"
#include "tools/probe/report/ReportPage.h"
#include "tools/probe/figures/TraceAdapter.h"
#include "tools/probe/system/Interrupts.h"
#include "tools/probe/trace/TraceResults.h"

namespace probe {

namespace {

// A traced value with its standard error, beside what the tables and the source give.
std::string Row(const TraceMeasure& m) {
    std::string digits = "." + std::to_string(DecimalsFor(m.error, 6)) + "f";
    std::string value = (m.hasSign ? "%+" : "%") + digits;
    const char* format = value.c_str();
    return "<tr><th>" + EscapeHtml(m.name) + "</th><td class=\"n\">" + FormatNumbers(format, m.traced) +
           FormatNumbers((" ± %" + digits).c_str(), m.error) + "</td><td class=\"n\">" + FormatNumbers(format, m.tables) + "</td><td class=\"n\">" +
           (m.source ? FormatNumbers(format, *m.source) : std::string("—")) + "</td><td>" +
           (!m.tested ? std::string("too few rays to judge")
                      : m.marked ? "<span class=\"mark fault\">** more than 4 standard errors off</span>"
                                 : "<span class=\"mark ok\">agrees</span>") +
           "</td></tr>";
}

std::string Mark(const TraceFit& f) {
    if (!f.tested) return "<span class=\"mark\">no test possible: too few rays</span>";
    return f.misfit ? "<span class=\"mark fault\">misfit</span>" : "<span class=\"mark ok\">agrees</span>";
}

std::string MarkCell(const TraceSummary& s, std::size_t fit) {
    if (fit >= s.fits.size()) return "<td>—</td>";
    return "<td>" + Mark(s.fits[fit]) + FormatNumbers(" p = %.3g", s.fits[fit].pValue) + "</td>";
}

}  // namespace

std::vector<double> ReportAnglesDeg() {
    std::vector<double> angles(std::begin(MidBandAnglesDeg), std::end(MidBandAnglesDeg));
    for (int k = 0; k < BinCount; ++k) angles.push_back(BinAngleDeg(k));
    std::sort(angles.begin(), angles.end());
    return angles;
}

std::string TracesSection(const ReportOptions& o, TraceInputs& inputs) {
    std::vector<double> angles = ReportAnglesDeg();
    std::string summary, details;
    for (std::size_t i = 0; i < angles.size(); ++i) {
        if (o.progress)
            o.progress("report: tracing at " + FormatNumbers("%g deg (", angles[i]) + std::to_string(i + 1) + " of " +
                       std::to_string(angles.size()) + ")");
        TraceOptions t;
        t.plugin = o.plugin.string();
        t.tables = o.tables.string();
        t.incidenceDeg = angles[i];
        t.azimuthDeg = o.azimuthDeg;
        t.rays = o.rays;
        t.threads = o.threads;
        t.seed = 1 + i;  // a seed of its own at each angle, so that the page's tests are independent
        TraceReport traced = RunTrace(t, inputs);
        // A trace cut short by Ctrl-C would show too few rays: the page is not written
        StopIfInterrupted("the report page was not written");
        TraceSummary s = SummariseTrace(t, traced);
        std::string angle = FormatNumbers("%g°", angles[i]);
        std::string id = "trace-" + std::to_string(i);
        std::string counts = std::to_string(s.scattered) + " of " + std::to_string(s.rays);

        // The summary line, and the trace's own block
        summary += "<tr><td><a href=\"#" + id + "\">" + angle + "</a></td><td>" + EscapeHtml(s.binMix) +
                   "</td><td class=\"n\">" + counts + "</td>" + MarkCell(s, 0) + MarkCell(s, 1) + "</tr>\n";
        details += "<h3 id=\"" + id + "\">" + angle + " incidence</h3>\n<p>" + EscapeHtml(s.binMix) + "; " + counts +
                   " rays scattered, " + std::to_string(s.refused) + " refused.</p>\n";
        if (s.scattered == 0) {
            details += "<p class=\"fault\">No ray was scattered.</p>\n";
            continue;
        }
        details += "<table><thead><tr><th></th><th>traced ± standard error</th><th>tables</th><th>source</th><th>mark</th></tr></thead>";
        for (const TraceMeasure& m : s.measures) details += Row(m);
        details += "</table>\n<p>";
        for (const TraceFit& f : s.fits)
            details += "Fit against " + f.against + FormatNumbers(": χ² %.1f on ", f.chiSquare) +
                       std::to_string(f.degreesOfFreedom) + FormatNumbers(" degrees of freedom, p = %.3g — ", f.pValue) +
                       Mark(f) + "<br>";
        details += "</p>\n" + FigureImage(DrawTraceFigure(s.figure), TraceFigurePanels(s.figure),
                                          "traced, expected and their difference at " + angle) + "\n";
    }
    return "<h2 id=\"traces\">Traces through the plug-in</h2>\n<p>" + std::to_string(o.rays) +
           " rays at each angle, azimuth " + FormatShortest(o.azimuthDeg) + "°. A fit is marked misfit where p, the chance of a departure at least this "
           "large if the rays followed that distribution exactly, is below " + FormatNumbers("%g", MisfitP) +
           ". The tables hold 101 levels per row, so a large sample shows their small departures from the source.</p>\n"
           "<table><thead><tr><th>angle</th><th>bins</th><th>scattered</th><th>against the tables</th><th>against the source</th></tr></thead>\n" +
           summary + "</table>\n" + details;
}

}  // namespace probe
