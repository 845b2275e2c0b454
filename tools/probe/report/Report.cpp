/*
 * Builds the report on a table set as one HTML page and writes it out. The check runs first and
 * decides the path: a set with faults gets the check's findings and a verdict, while a sound one
 * goes on to the module, the record, the density of each bin and the traces. The sections are
 * appended to one body while a Verdict gathers findings from the check, the record and the traces.
 * The verdict's box stands near the top of the page but is rendered last, once those findings are
 * in. The section functions return finished HTML, so they must escape outside text where they
 * insert it.
 */
#include "tools/probe/report/Report.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <future>
#include <set>
#include <sstream>

#include "tools/probe/system/FormatNumbers.h"
#include "tools/probe/system/InputFile.h"
#include "tools/probe/system/OutputFile.h"
#include "tools/probe/system/StampTime.h"
#include "tools/probe/bins/BinTables.h"
#include "tools/probe/report/FitSection.h"
#include "tools/probe/report/ModuleInfo.h"
#include "tools/probe/report/ProfilePlot.h"
#include "tools/probe/report/ReportPage.h"
#include "tools/probe/report/ReportTraces.h"
#include "tools/probe/report/SourceTable.h"
#include "tools/probe/tableset/Check.h"
#include "tools/probe/tableset/TableSetFacts.h"
#include "tools/probe/tableset/TableSetWriter.h"
#include "tools/probe/figures/TraceAdapter.h"
#include "tools/probe/trace/Verdict.h"
#include "probe/Version.h"

namespace probe {

namespace {

// Faults listed one by one on the page; the rest are counted.
constexpr std::size_t ShownFaults = 200;

std::string Fixed(const char* format, double v) { return FormatNumbers(format, v); }

// BuildReport calls this at its end, so the time shown is that of the page's assembly, after the
// traces.
std::string Header(const ReportOptions& o, const std::string& title) {
    return "<h1>" + EscapeHtml(title) + "</h1>\n<table>"
           "<tr><th>tool</th><td>scatter-probe " + EscapeHtml(ToolVersion) + "</td></tr>"
           "<tr><th>made</th><td>" + StampTime("%Y-%m-%d %H:%M:%S UTC") + "</td></tr>"
           "<tr><th>command line</th><td><code>" + EscapeHtml(o.commandLine) + "</code></td></tr></table>\n";
}

// What check finds (`faults`: its SetFaults, a line each), and the files the
// plug-in would open for this set, with the base directory shown as check
// shows it: absolute, with its byte count.
std::string CheckSection(const CheckReport& report, const std::vector<std::string>& faults) {
    // `faults` can hold more than this result's own list: it also covers the parts of the set
    // outside the bins. The closing message below depends on that difference.
    const CheckResult& check = report.result;
    const PluginView& view = report.plugin;

    std::string html = "<h2 id=\"check\">Check</h2>\n<p>The plug-in is given the base directory <code>" +
                       EscapeHtml(view.baseDirectory) + "</code> (" + std::to_string(view.bytes) + " bytes, " +
                       (view.accepted ? "within its limit of " : "over its limit of ") +
                       std::to_string(MaxBaseDirectoryBytes) + ") and opens these five files:</p>\n"
                       "<table><thead><tr><th>bin</th><th>angle</th><th>file opened</th><th>state</th><th>bytes</th>"
                       "<th>median α</th><th>median β</th></tr></thead>\n";
    // view.paths must run parallel to check.bins. The angle comes from the position k, not from
    // the bin's id.
    for (std::size_t k = 0; k < check.bins.size(); ++k) {
        const BinSummary& b = check.bins[k];
        // Readability is tested first, since the fault count says nothing useful of a bin that
        // could not be read. Its byte count and medians are shown as dashes for the same reason.
        std::string state = !b.readable ? "<span class=\"fault\">unreadable</span>"
                            : b.faults == 0 ? "<span class=\"ok\">sound</span>"
                                            : "<span class=\"fault\">" + std::to_string(b.faults) + " faults</span>";
        html += "<tr><td>" + std::to_string(b.id) + "</td><td class=\"n\">" + Fixed("%g°", BinAngleDeg(int(k))) +
                "</td><td><code>" + EscapeHtml(view.paths[k]) + "</code></td><td>" + state +
                "</td><td class=\"n\">" + (b.readable ? std::to_string(b.bytes) : "—") + "</td><td class=\"n\">" +
                (b.readable ? Fixed("%+.5f", b.medianAlpha) : "—") + "</td><td class=\"n\">" +
                (b.readable ? Fixed("%+.5f", b.medianBeta) : "—") + "</td></tr>\n";
    }
    html += "</table>\n";
    if (faults.empty()) return html + "<p class=\"ok\">The table set is sound.</p>\n";
    // An empty check.faults means that the bins themselves passed and the plug-in can still use
    // them; otherwise the message says that the plug-in cannot serve the set.
    html += "<p class=\"fault\">" + std::to_string(faults.size()) + (faults.size() == 1 ? " fault" : " faults") +
            " found" + (check.faults.empty() ? ": the bins are sound and the plug-in can use them, but trace and "
                                               "report cannot rely on the rest of the set"
                                             : ": the plug-in cannot serve this set as it is") +
            ". Nothing was traced. Fix them and make the report again.</p>\n<ul>\n";
    for (std::size_t i = 0; i < faults.size() && i < ShownFaults; ++i)
        html += "<li class=\"fault\">" + EscapeHtml(faults[i]) + "</li>\n";
    // With 250 faults the list holds 200 and this line counts the other 50.
    if (faults.size() > ShownFaults) html += "<li>… and " + std::to_string(faults.size() - ShownFaults) + " more</li>\n";
    return html + "</ul>\n";
}

std::string ModuleSection(const ReportOptions& o) {
    // This throws if the module cannot be read, and nothing here catches it: the report is then
    // abandoned and not made without its module.
    ModuleInfo m = DescribeModule(o.plugin);
    return "<h2 id=\"module\">Plug-in module</h2>\n<table>"
           "<tr><th>path</th><td><code>" + EscapeHtml(m.path) + "</code></td></tr>"
           "<tr><th>SHA-256</th><td><code>" + m.sha256 + "</code></td></tr>"
           "<tr><th>version resource</th><td>" +
           (m.version.empty() ? std::string("none (the module carries no version resource)") : EscapeHtml(m.version)) +
           "</td></tr><tr><th>tool version</th><td>" + EscapeHtml(ToolVersion) + "</td></tr></table>\n";
}

std::string Cell(const std::optional<double>& v, const char* format) {
    // An empty optional shows as a dash, so a value that was not recorded cannot be mistaken for a
    // zero.
    return "<td class=\"n\">" + (v ? Fixed(format, *v) : std::string("—")) + "</td>";
}

// A share as per cent, as the terminal shows it
std::string PercentCell(const std::optional<double>& v) {
    // A share of 0.9876 shows as 98.8 %. The doubled percent sign is how a printf format writes a
    // literal one.
    return "<td class=\"n\">" + (v ? Fixed("%.1f %%", 100 * *v) : std::string("—")) + "</td>";
}

// A pair of alpha and beta, or a dash where the record holds none
std::string Cell(const std::optional<LobeMoments>& m, bool widths) {
    if (!m) return "<td class=\"n\">—</td>";
    // `widths` chooses which of the two pairs is shown, the standard deviations or the centre.
    double a = widths ? m->sdAlpha : m->centreAlpha, b = widths ? m->sdBeta : m->centreBeta;
    return "<td class=\"n\">" + Fixed("%+.5f", a) + ", " + Fixed("%+.5f", b) + "</td>";
}

// W, and under it, where a specular peak was set aside (tables --exclude-specular),
// the bracket on the scatter's W and the power set aside, from the bin's own figures
std::string WindowPowerCell(const BinFacts& b) {
    // The notes below do not depend on each other: each appears when the bin's figures hold it in
    // the expected form. The remark on the upper end is added only where W itself is shown.
    std::string html = "<td class=\"n\">" + (b.windowPower ? Fixed("%.6g", *b.windowPower) : std::string("—"));
    auto range = b.figures.find("window_power_range");
    if (range != b.figures.end() && range->is_array() && range->size() == 2 && (*range)[0].is_number() &&
        (*range)[1].is_number())
        html += "<div class=\"note\">range of the scatter's W under the peak's fill: " +
                Fixed("%.6g", (*range)[0].get<double>()) + " to " + Fixed("%.6g", (*range)[1].get<double>()) +
                (b.windowPower ? " (W is its upper end)" : "") + "</div>";
    auto specular = b.figures.find("specular_power");
    if (specular != b.figures.end() && specular->is_number())
        html += "<div class=\"note\">specular power set aside: " + Fixed("%.6g", specular->get<double>()) + "</div>";
    return html + "</td>";
}

// The record the set was made with, where there is one.
std::string FactsSection(const ReportOptions& o) {
    std::string html = "<h2 id=\"record\">What the set was made from (table-set.json)</h2>\n";
    bool present = false;
    TableSetFacts facts = ReadTableSetFacts(o.tables, &present);
    // A set without a record is an ordinary case and gets a plain sentence, while a record with an
    // error gets that error in the fault style. Either way the section ends before its tables.
    if (!present) return html + "<p>The set has no <code>table-set.json</code>: it was made without a record.</p>\n";
    if (!facts.error.empty()) return html + "<p class=\"fault\">" + EscapeHtml(facts.error) + "</p>\n";
    // A fit is shown in a section of its own (FitSection), named here by its file
    RecordedFit fit = ReadRecordedFit(o.tables);
    // For a set made from a fit, the source table gets the JSON in which the fit is cut down to
    // its file name. Otherwise the fit's whole content would be laid out here, ahead of its own
    // section.
    html += SourceTable(fit.present ? fit.sourceWithoutFit : facts.source);
    html += "<table><thead><tr><th>bin</th><th>angle</th><th>window power</th><th>total power</th><th>measured power</th>"
            "<th>kept share</th><th>coverage</th><th>centre α, β (direction cosine)</th><th>width α, β (direction cosine)</th>"
            "<th>warnings</th></tr></thead>\n";
    for (const BinFacts& b : facts.bins) {
        std::string warnings;
        for (const RecordWarning& w : b.warnings) warnings += "<div class=\"fault\">" + EscapeHtml(w.message) + "</div>";
        html += "<tr><td>" + (b.id ? std::to_string(*b.id) : std::string("—")) + "</td>" + Cell(b.angleDeg, "%g°") +
                WindowPowerCell(b) + Cell(b.totalPower, "%.6g") + Cell(b.measuredPower, "%.6g") +
                PercentCell(b.keptShare) + PercentCell(b.coverage) + Cell(b.moments, false) + Cell(b.moments, true) + "<td>" +
                (warnings.empty() ? "none" : warnings) + "</td></tr>\n";
    }
    // FitSection returns an empty string for a set that was not made from a fit, so no test is
    // needed here.
    return html + "</table>\n" + FitSection(fit);
}

// The cell holding a histogram's mean offset: the profiles run through it.
void CentreCell(const OffsetHistogram& h, int* a, int* b) {
    double total = 0, sa = 0, sb = 0;
    for (int i = 0; i < h.alphaCells; ++i)
        for (int j = 0; j < h.betaCells; ++j) {
            // Sums for the weighted mean: each cell counts at its centre with its value as the
            // weight.
            total += h.at(i, j), sa += h.at(i, j) * h.AlphaCentre(i), sb += h.at(i, j) * h.BetaCentre(j);
        }
    // The test of total comes first and guards the divisions. If it fails, or the mean falls in no
    // cell, the middle cell is taken (index 15 of 31), so a and b are set on every path and
    // callers may pass them uninitialised.
    if (!(total > 0) || !h.CellOf(sa / total, sb / total, a, b)) *a = h.alphaCells / 2, *b = h.betaCells / 2;
}

// Per bin: the implied density as heat maps, and profiles through its centre.
std::string BinsSection(const ReportOptions& o, TraceInputs& inputs) {
    bool haveSource = inputs.HaveSources();
    // Each bin's cells and figure on a thread of its own; the page is then written in bin order
    auto binName = [](int k) { return "bin " + std::to_string(BinId(k)) + Fixed(" (%g° incidence)", BinAngleDeg(k)); };
    struct BinCells {
        OffsetHistogram implied;
        std::string figure;
    };
    // Declared after binName so that, on an exception, the futures are destroyed before it. A
    // future from std::async waits for its task in its destructor, so no thread outlives what it
    // captured by reference.
    std::array<std::future<BinCells>, BinCount> cells;
    // k is captured by value because the loop goes on changing it; the rest is captured by
    // reference. inputs.Bin and inputs.Implied are therefore called from several threads at once,
    // each with a k of its own, and TraceInputs has to allow that.
    for (int k = 0; k < BinCount; ++k)
        cells[k] = std::async(std::launch::async, [&, k] {
            BinCells b{ImpliedOffsets(inputs.Bin(k), inputs.Implied(k)), {}};
            std::string name = binName(k);
            DensityFigureData f{{"Offsets the tables imply, " + name + ", linear and log scale", "table set " + o.tables.string()},
                                b.implied, "probability per cell"};
            b.figure = FigureImage(DrawDensityFigure(f), DensityFigurePanels(f), "density of " + name + ", linear and log scale");
            return b;
        });
    std::string html = "<h2 id=\"bins\">The density each bin's tables imply</h2>\n<p>Probability per cell of the "
                       "offsets the plug-in draws from each bin alone, on cells sized from that bin's lobe as the traces size "
                       "them (a third of a standard deviation wide, over ±5 standard deviations); α to the right, β up. Profiles run through the "
                       "cell holding the mean offset" + std::string(haveSource ? ", with the source density the set "
                       "was made from on the same cells." : "; the set keeps no source density to compare with.") +
                       "<span class=\"hint\"> Hover over a point to read it; zoom a profile with the mouse wheel, "
                       "double-click to restore.</span></p>\n";
    for (int k = 0; k < BinCount; ++k) {
        if (o.progress) o.progress("report: bin " + std::to_string(BinId(k)));
        // Waits for this bin's task and rethrows here whatever the task threw. The result is moved
        // out, so get can be called once per future.
        BinCells bin = cells[k].get();
        const OffsetHistogram& implied = bin.implied;
        std::string name = binName(k);
        html += "<h3 class=\"bin\">" + name + "</h3>\n";
        html += bin.figure;
        html += "\n<div class=\"row\">";
        int ca, cb;
        CentreCell(implied, &ca, &cb);
        // `implied` is passed along to fix the cells: the loop below reads both histograms at the
        // same indices, so their grids must be the same. Without a source the histogram stays
        // empty and must not be indexed.
        OffsetHistogram source = haveSource ? SourceOffsets(inputs.Source(k), implied) : OffsetHistogram();
        for (int axis = 0; axis < 2; ++axis) {
            ProfilePlot plot;
            // Axis 0 steps through alpha with beta held at cell cb, and axis 1 steps through beta
            // with alpha held at ca, so the two profiles cross in the centre cell.
            int n = axis == 0 ? implied.alphaCells : implied.betaCells;
            plot.title = name + (axis == 0 ? ": along α at β = " + FormatTick(implied.BetaCentre(cb), 1e-5)
                                           : ": along β at α = " + FormatTick(implied.AlphaCentre(ca), 1e-5));
            plot.xName = axis == 0 ? "α (direction cosine)" : "β (direction cosine)";
            plot.yName = "probability per cell";
            ProfileSeries tables{"tables", "#1f5fa8", {}}, src{"source", "#c0392b", {}};
            for (int i = 0; i < n; ++i) {
                plot.x.push_back(axis == 0 ? implied.AlphaCentre(i) : implied.BetaCentre(i));
                tables.y.push_back(axis == 0 ? implied.at(i, cb) : implied.at(ca, i));
                if (haveSource) src.y.push_back(axis == 0 ? source.at(i, cb) : source.at(ca, i));
            }
            // The order counts: ProfileSvg draws the first series as a solid line and later ones
            // dashed, so the source appears dashed over the tables.
            plot.series.push_back(tables);
            if (haveSource) plot.series.push_back(src);
            html += ProfileSvg(plot);
        }
        html += "</div>\n";
    }
    return html;
}

// The verdict, in a box at the top of the page.
std::string VerdictBox(const Verdict& v) {
    // `text` goes in as HTML, because some rows carry lists or links, so callers escape what comes
    // from outside. `good` only picks the style of the cell; whether the set passes is decided by
    // v.Fails().
    auto row = [](const std::string& what, bool good, const std::string& text) {
        return "<tr><th>" + what + "</th><td class=\"" + (good ? "ok" : "fault") + "\">" + text + "</td></tr>\n";
    };
    auto items = [](const std::vector<std::string>& lines) {
        std::string html = "<ul>";
        // The same limit as in CheckSection, applied to each list by itself, with the remainder
        // counted in a last line.
        for (std::size_t i = 0; i < lines.size() && i < ShownFaults; ++i) html += "<li>" + EscapeHtml(lines[i]) + "</li>";
        if (lines.size() > ShownFaults) html += "<li>… and " + std::to_string(lines.size() - ShownFaults) + " more</li>";
        return html + "</ul>";
    };
    std::string html = "<div class=\"verdict\" id=\"verdict\"><h2>Verdict: " +
                       std::string(v.Fails() ? "<span class=\"fault\">fails</span>" : "<span class=\"ok\">passes</span>") +
                       "</h2>\n<table>\n";
    // What the record cannot tell belongs to the set's row: a note, never a fault
    std::string note = v.recordNote.empty() ? "" : "<div class=\"note\">note: " + EscapeHtml(v.recordNote) + "</div>";
    html += row("set", v.Sound(),
                (v.Sound() ? "sound" : "not sound: " + std::to_string(v.faults.size()) +
                                           (v.faults.size() == 1 ? " fault" : " faults") + items(v.faults)) + note);
    // A sound set without traces is said to be not traced. For a set that is not sound the row is
    // left out, since the row above already gives the reason.
    if (v.traces > 0)
        html += row("plug-in", v.Agrees(),
                    (v.Agrees() ? "agrees with the tables in all " + std::to_string(v.traces) + " traces"
                                : "disagrees with the tables" + items(v.disagreements)) +
                        " (" + EscapeHtml(DescribeTestCount(v.budget)) + ": see <a href=\"#traces\">Traces</a>)");
    else if (v.Sound())
        html += row("plug-in", false, "not traced");
    if (!v.sources.empty()) {
        // Collects the bins that do not reproduce the source, each with its departure. The row
        // takes the fault style then, and its text says that this is reported and not failed.
        std::vector<std::string> departing;
        for (const Verdict::BinSource& b : v.sources)
            if (!b.reproduces) departing.push_back("bin " + std::to_string(b.id) + ": " + b.departure);
        html += row("source", v.Reproduces(),
                    v.Reproduces() ? "the tables reproduce it at every bin"
                                   : "the tables depart from it (reported, not failed: the tables' resolution)" +
                                         items(departing));
    }
    if (!v.keptShares.empty()) {
        // For ids 1 and 2, with a share of 0.98768 and none recorded, this reads "1: 98.77 % · 2:
        // unknown".
        std::string kept;
        for (const Verdict::KeptShare& k : v.keptShares)
            kept += (kept.empty() ? "" : " · ") + std::to_string(k.id) + ": " +
                    (k.share ? Fixed("%.2f %%", 100 * *k.share) : std::string("unknown"));
        html += "<tr><th>kept share</th><td>" + kept + "</td></tr>\n";
    }
    if (!v.underSampled.empty()) {
        std::string bins;
        for (int id : v.underSampled) bins += (bins.empty() ? "" : ", ") + std::to_string(id);
        html += row("reservation", false,
                    (v.underSampled.size() == 1 ? "bin " : "bins ") + bins + EscapeHtml(UnderSampledReservation));
    }
    // A group holds one message and the bins it applies to, so a warning shared by several bins
    // takes a single row. A group without a kind leaves out the label.
    for (const Verdict::WarningGroup& w : v.warnings) {
        std::string bins;
        for (int id : w.bins) bins += (bins.empty() ? "" : ", ") + std::to_string(id);
        html += "<tr><th>warning" + (w.kind.empty() ? "" : " <code>" + EscapeHtml(w.kind) + "</code>") +
                "</th><td>" + (w.bins.size() == 1 ? "bin " : "bins ") + bins + ": " + EscapeHtml(w.message) + "</td></tr>\n";
    }
    return html + "</table></div>\n";
}

}  // namespace

std::string BuildReport(const ReportOptions& o, ReportResult* result) {
    // The set is read once, by the check, and serves every section after it
    std::array<BinFile, BinCount> files;
    // This also fills `files`, which the traces need later, so it must come before TraceInputs is
    // made.
    CheckReport check = RunCheck(o.tables, &files);
    Verdict verdict;
    verdict.set = o.tables.string();
    AddCheck(&verdict, check);
    // The fault list, the count and `sound` are taken after AddCheck and before the record and the
    // traces are added, so they describe the check alone. The overall outcome goes into
    // verdictFails further down.
    result->faultList = verdict.faults;
    result->faults = static_cast<int>(verdict.faults.size());
    result->sound = verdict.Sound();
    std::string body = CheckSection(check, verdict.faults);
    bool present = false;
    TableSetFacts facts = ReadTableSetFacts(o.tables, &present);
    // Done for a set with faults too, so that its verdict also carries what the record tells.
    AddRecord(&verdict, facts, present);
    // What follows reads the bins and loads the plug-in's inputs, so it is limited to a set that
    // the check found sound.
    if (result->sound) {
        body += ModuleSection(o) + FactsSection(o);
        // `files` is declared at the top of the function and so outlives this object.
        TraceInputs inputs(o.plugin.string(), o.tables.string(), files);
        body += BinsSection(o, inputs);
        std::vector<ReportTrace> traces = TraceReportAngles(o, inputs);
        // These are pointers into `traces`, which must not be resized while they are in use.
        // `angles` and `azimuths` hold the values for the report at the same index.
        std::vector<const TraceReport*> reports;
        std::vector<double> angles, azimuths;
        for (const ReportTrace& t : traces)
            reports.push_back(&t.report), angles.push_back(t.options.incidenceDeg),
                azimuths.push_back(t.options.azimuthDeg);
        AddTraces(&verdict, reports, angles, azimuths);
        body += TracesSection(o, traces);
    }
    // Read after the last Add call, because the traces can still turn a sound set into a failing
    // one.
    result->verdictFails = verdict.Fails();
    std::ostringstream text;
    // The caller's plain text comes from the same object as the box on the page, so both give the
    // same verdict.
    WriteVerdict(text, verdict);
    result->verdictText = text.str();
    // This stays plain text: Header escapes it for the heading, and escaping it here would show
    // the entities.
    std::string title = "Scatter tables report: " + (verdict.sample.empty() ? "" : verdict.sample + ", ") + o.tables.string();
    return HtmlPage(title, Header(o, title) + VerdictBox(verdict) + body);
}

ReportResult WriteReport(const ReportOptions& o) {
    ReportResult result;
    // The page is complete in memory before the output is written, so an exception during the
    // check, the reading or the traces leaves the file at o.out as it was.
    std::string page = BuildReport(o, &result);
    WriteFileWhole(o.out, page);
    return result;
}

}  // namespace probe
