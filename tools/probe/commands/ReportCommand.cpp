// scatter-probe report: one self-contained HTML page about a table set.
#include <iostream>

#include "tools/probe/bins/BinTables.h"
#include "tools/probe/commands/CommandLine.h"
#include "tools/probe/commands/Commands.h"
#include "tools/probe/commands/PathOptions.h"
#include "tools/probe/report/Report.h"
#include "tools/probe/report/ReportTraces.h"
#include "tools/probe/system/Interrupts.h"
#include "tools/probe/trace/Trace.h"

namespace fs = std::filesystem;

namespace probe {

// Parses the command line into a ReportOptions, then does the work inside RunReportingFailures: it
// settles the paths, checks the output name, locks the set for reading, traces and writes the
// page. Values set in the options before parsing are the defaults that parsing may overwrite. The
// lock lives until the lambda returns, so it covers the whole of WriteReport. The exit status
// comes from the parser, from a failure in the lambda, or from the soundness and verdict of the
// result.
int ReportCommand(int argc, char** argv) {
    CLI::App app{"Write one self-contained HTML page about a table set", "scatter-probe report"};
    ReportOptions o;
    o.plugin = DefaultPlugin();
    o.threads = AllHardwareThreads(MaxThreads);
    // The count options parse into unsigned 64-bit values, so these copies carry the defaults in
    // and are cast back into the options after parsing.
    std::uint64_t rays = static_cast<std::uint64_t>(o.rays), threads = static_cast<std::uint64_t>(o.threads);
    AddPathOption(&app, "DIR", &o.tables, "Base directory holding KTZ/, or its KTZ folder")->required()->check(ExistingFolderUtf8);
    CLI::Option* outOption = AddPathOption(&app, "--out", &o.out, "The page to write (default: DIR/report.html)");
    AddCountOption(&app, "--rays", &rays, {1, static_cast<std::uint64_t>(MaxRays), "rays"},
                   "Rays to trace in each of the page's traces");
    AddCountOption(&app, "--threads", &threads, {1, MaxThreads, "threads"},
                   "Threads calling the plug-in at once (default: every hardware thread)");
    // Counted from ReportAngles so that the help follows the list of angles. With 5 traces, N = 2
    // would take the seeds 5 (2 - 1) + 1 = 6 to 10, so no two values of N share a seed.
    std::string traces = std::to_string(ReportAngles(o).size());
    AddCountOption(&app, "--seed", &o.seed, {0, UINT64_MAX, ""},
                   "The page's seed N: its " + traces + " traces take the seeds " + traces + " (N - 1) + 1 to " +
                       traces + " N, one each, shown with them; the same N draws the same page again")
        ->default_str("1");
    // AddPathOption stores through a callback, which leaves CLI11 no value to show, so the
    // default's text is given here.
    AddPathOption(&app, "--plugin", &o.plugin, "The plug-in module")->default_str(o.plugin.string())
        ->check(ReadableFile());
    double wait = 0;
    AddWaitOption(&app, &wait, "a scatter-probe tables run writing DIR");
    bool strict = false;
    app.add_flag("--strict", strict,
                 "Exit 1 when the verdict fails: the set or its record is faulty, or the plug-in disagrees with the "
                 "tables in any trace, all the page's tests sharing one budget of 0.001");
    app.footer("Exit status: 0 written; 1 the set is faulty as check finds it (its bins, its record or its source "
               "densities: the page holds the check alone), a step failed, or with --strict the verdict fails (a "
               "departure from the source never fails it); 2 a usage error; 130 stopped by Ctrl-C (no page written).");
    if (std::optional<int> status = ParseCommandLine(app, argc, argv)) return *status;

    return RunReportingFailures("report", [&] {
        o.rays = static_cast<std::int64_t>(rays);
        o.threads = static_cast<int>(threads);
        // Must come before the default page name, the output check and the lock, which all use the
        // resolved base.
        o.tables = ResolveBaseDirectory(o.tables);  // a KTZ folder means its parent: the page goes beside it
        // An empty --out is refused as an empty file name, not taken for the default
        if (o.out.empty() && outOption->count() == 0) o.out = o.tables / "report.html";
        // Checked before the lock is waited for and any ray is traced, so a bad name costs no
        // time.
        if (std::string problem = FindOutputProblem("--out", o.out, ListFilesRead(o.tables, o.plugin)); !problem.empty())
            throw UsageError(problem);
        // No tables run replaces the set while it is read
        TableSetLock lock = LockSetForReading(o.tables, wait);
        o.commandLine = CommandLineText(argc, argv);
        o.progress = ProgressLines();
        // Ctrl-C stops the traces and writes no page
        CatchInterrupts(InterruptMode::DeferAll);
        ReportResult result = WriteReport(o);
        std::cout << result.verdictText << "report: " << o.out.string() << "\n";
        if (!result.sound)
            std::cerr << "scatter-probe report: " << o.tables.string() << ": " << result.faults
                      << (result.faults == 1 ? " fault" : " faults")
                      << " found; the report shows the check alone (run `check` for the list)\n";
        // An unsound set fails with or without --strict; a failed verdict on a sound set changes
        // the status only with it.
        if (!result.sound) return ExitFailed;
        return strict && result.verdictFails ? ExitFailed : ExitDone;
    });
}

}  // namespace probe
