// scatter-probe demo: example tables, traced at six angles, with figures and a report page.
#include <cmath>
#include <cstdio>
#include <iostream>
#include <sstream>

#include "tools/probe/commands/CommandLine.h"
#include "tools/probe/commands/Commands.h"
#include "tools/probe/commands/PathOptions.h"
#include "tools/probe/figures/TraceAdapter.h"
#include "tools/probe/report/Report.h"
#include "tools/probe/sources/grids/GridSourceSets.h"
#include "tools/probe/system/FormatNumbers.h"
#include "tools/probe/system/InputFile.h"
#include "tools/probe/system/Interrupts.h"
#include "tools/probe/system/OutputFile.h"
#include "tools/probe/tableset/TableSetWriter.h"
#include "tools/probe/trace/Trace.h"
#include "tools/probe/trace/TraceResults.h"

namespace fs = std::filesystem;

namespace probe {

namespace {

// The demo's figures trace at this azimuth, and so does its page, the mid-band angles again at 0.
constexpr double DemoAzimuthDeg = 30.0;

// Runs the steps in the order they depend on each other: the tables are written first, then traced
// and drawn angle by angle, then read again for the report page. An empty `out` asks for a new
// temporary folder. Failures leave as exceptions, which DemoCommand's wrapper turns into exit
// statuses.
int RunDemo(fs::path out, int threads, const std::string& commandLine) {
    // The plug-in must be there before anything is written
    if (std::string problem = DescribeInputFileProblem(DefaultPlugin()); !problem.empty())
        throw std::runtime_error(problem + " (the demo traces through the plug-in built beside scatter-probe: build "
                                           "it first)");
    // Ctrl-C from here on stops the demo between its steps, with nothing half-written left
    CatchInterrupts(InterruptMode::DeferAll);
    if (out.empty()) {
        out = fs::temp_directory_path() / ("scatter-probe-demo-" + RandomHexName());
        std::cout << "The demo's folder: " << out.string() << " (a new one; it stays after the demo, "
                     "remove it when done)\n\n";
    } else {
        std::cout << "The demo's folder: " << out.string() << " (it stays after the demo)\n\n";
    }
    // Shows the folder's name before the slow steps begin, so that it is known even if one of them
    // fails.
    std::cout << std::flush;
    fs::path tables = out / "tables";
    // Written with its record, as tables writes it; the demo shows its own table instead
    std::ostringstream setTable;
    // The record has to be set before the set is moved into WriteMadeSet, since `set` is not to be
    // read after that.
    MadeSet set = MakeGaussianSet(DemoGaussianModel());
    set.madeBy = MadeByRecord(commandLine);
    WriteMadeSet(tables, std::move(set), setTable);
    std::cout << "Example tables: an elliptical Gaussian lobe, centre (+0.002, -0.001) drifting to (+0.005, +0.001)"
                 " at 20 deg,\nwidths 0.0025 x 0.0012 growing 1.6 times by 20 deg, written to "
              << tables.string() << "\n\n";
    std::printf("%7s  %-9s %-25s %-20s %-20s %9s %9s\n", "angle", "bins", "upper bin share", "mean alpha / beta",
                "spread alpha / beta", "p(tables)", "M rays/s");
    // A second heading row, for the share column alone; its widths repeat those of the row above
    // and must change with them.
    std::printf("%7s  %-9s %-25s %-20s %-20s %9s %9s\n", "", "", "estimated (expected)", "", "", "", "");
    std::vector<std::string> maps;
    // The starting values are the wrong way round on purpose: any share between 0 and 1 replaces
    // both at the first trace.
    double leastShare = 1.0, mostShare = 0.0;  // of the budget, each trace's per test, as the traces ran
    TraceInputs inputs(DefaultPlugin().string(), tables.string());  // the set and the plug-in, read once
    // 0 and 20 are angles of bins themselves; 2.5, 7.5, 12.5 and 17.5 lie halfway between two
    // bins, where rays are shared between both.
    for (double angle : {0.0, 2.5, 7.5, 12.5, 17.5, 20.0}) {
        TraceOptions o;
        o.plugin = DefaultPlugin().string();
        o.tables = tables.string();
        o.incidenceDeg = angle;
        o.azimuthDeg = DemoAzimuthDeg;
        o.rays = 200000;
        o.threads = threads;
        // A fixed seed, the same for all six angles, rather than a new one for each run.
        o.seed = 2026;
        TraceReport r = RunTrace(o, inputs);
        // Ctrl-C is only noted while a trace runs, so it is acted on here, before this angle's row
        // is printed or its figure written; earlier figures stay.
        StopIfInterrupted("the demo stopped; what it wrote so far stays in " + out.string());
        // One id where the lower and upper bin are the same, otherwise both, lower first, with a
        // slash between them.
        std::string bins = r.lowerIndex == r.upperIndex ? std::to_string(BinId(r.lowerIndex))
                                                        : std::to_string(BinId(r.lowerIndex)) + "/" +
                                                              std::to_string(BinId(r.upperIndex));
        // Shares are fractions, shown in per cent: 0.5 prints as 50.0. Without an estimate a dash
        // stands in. With the two-byte sign the field below is 27 bytes, which is 26 columns: the
        // heading's 25 and the space after it.
        std::string share = r.upperShare ? FormatNumbers("%5.1f \u00b1 %.1f %% (%.1f %%)", 100 * *r.upperShare,
                                                         100 * r.upperShareError, 100 * r.expectedUpperShare)
                                         : std::string("-");
        // The sign "±" is two bytes and one column: printf pads by bytes
        std::printf("%6.1f°  %-9s %-*s", angle, bins.c_str(), r.upperShare ? 27 : 26, share.c_str());
        std::cout << FormatNumbers("%+8.5f / %+8.5f  %.5f / %.5f", r.sampled.meanAlpha, r.sampled.meanBeta,
                                   r.sampled.sdAlpha, r.sampled.sdBeta)
                  << FormatNumbers("   %9.3g %9.2f\n", r.tablesFit.pValue, r.raysPerSecond / 1e6) << std::flush;
        // The angle is padded with a zero to four characters, 02.5 beside 12.5, so that the
        // figures sort by angle in a folder listing.
        fs::path map = out / FormatNumbers("heatmap-%04.1fdeg.png", angle);
        WritePng(map, DrawTraceFigure(TraceFigureOf(o, r, ColourScale::Linear)));
        maps.push_back(map.string());
        // Keeps the extremes over the six traces for the closing text, which gives one number when
        // they are equal and a range when they are not.
        leastShare = std::fmin(leastShare, r.budget.perTestP), mostShare = std::fmax(mostShare, r.budget.perTestP);
    }
    std::cout << "\nupper bin share: the share of rays served by the upper of the two bins, estimated from the\n"
                 "offsets with its standard error (expected in brackets). The estimate is not held within 0 to\n"
                 "100 %: where the truth is 100 % it reads a little above as often as below.\n"
                 "p(tables): chi-square p-value of the traced offsets against the distribution the tables imply\n"
                 "at that angle (above its share of a "
              << FormatNumbers("%g", FamilyWiseP) << " budget over the trace's tests, "
              << (leastShare == mostShare ? FormatNumbers("%.2g", leastShare)
                                          : FormatNumbers("%.2g to %.2g", leastShare, mostShare))
              << " here: they agree).\n";
    std::cout << "\nFigures (traced offsets, what the tables imply, their difference; alpha to the right, beta up):\n";
    for (const std::string& m : maps) std::cout << "  " << m << "\n";

    // The report page on the example set
    ReportOptions report;
    // The page is made from the tables just written, not from the traces above; it gets the same
    // plug-in, thread count and main azimuth, so that page and figures can be compared.
    report.tables = tables;
    report.out = out / "report.html";
    report.plugin = DefaultPlugin();
    report.threads = threads;
    report.azimuthDeg = DemoAzimuthDeg;
    report.secondAzimuthDeg = 0.0;
    report.commandLine = commandLine;
    report.progress = ProgressLines();
    // An interrupt during the report arrives as an exception. It is raised again with the demo's
    // own message, which tells the user where the tables and figures already written are.
    try {
        WriteReport(report);
    } catch (const Interrupted&) {
        StopIfInterrupted("the demo stopped before its report page; what it wrote so far stays in " + out.string());
    }
    std::cout << "\nReport page: " << report.out.string() << "\n";
    std::cout << "\nEverything the demo wrote stays in " << out.string() << "\n";
    return ExitDone;
}

}  // namespace

int DemoCommand(int argc, char** argv) {
    CLI::App app{"Make example tables, trace six angles, show the results", "scatter-probe demo"};
    fs::path out;
    std::uint64_t threads = static_cast<std::uint64_t>(AllHardwareThreads(MaxThreads));
    AddPathOption(&app, "--out", &out, "Folder for the example tables, figures and report page (default: a new "
                  "temporary one)");
    // The upper limit also keeps the value within an int, which the cast in the call of RunDemo
    // relies on.
    AddCountOption(&app, "--threads", &threads, {1, MaxThreads, "threads"},
                   "Threads calling the plug-in at once (default: every hardware thread)");
    app.footer("Exit status: 0 done; 1 a step failed; 2 a usage error; 130 stopped by Ctrl-C (between steps: "
               "no file is left half-written). The demo's folder stays.");
    if (std::optional<int> status = ParseCommandLine(app, argc, argv)) return *status;
    // Everything from here on may throw: a UsageError ends with status 2, other failures with 1.
    // The folder check counts only when --out was given, as an empty path means a temporary
    // folder.
    return RunReportingFailures("demo", [&] {
        // Refuse a file as --out before any work
        if (std::string problem = FindFolderProblem(out); !out.empty() && !problem.empty())
            throw UsageError("--out: " + problem);
        return RunDemo(out, static_cast<int>(threads), CommandLineText(argc, argv));
    });
}

}  // namespace probe
