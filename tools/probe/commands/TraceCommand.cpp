// scatter-probe trace: rays through the plug-in as the host traces them, compared with the tables.
#include <iostream>

#include "tools/probe/commands/CommandLine.h"
#include "tools/probe/commands/Commands.h"
#include "tools/probe/commands/PathOptions.h"
#include "tools/probe/figures/TraceAdapter.h"
#include "tools/probe/system/FormatNumbers.h"
#include "tools/probe/system/Interrupts.h"
#include "tools/probe/system/OutputFile.h"
#include "tools/probe/system/Utf8Path.h"
#include "tools/probe/trace/TraceResults.h"
#include "tools/probe/trace/Verdict.h"

namespace fs = std::filesystem;

namespace probe {

namespace {

// --normal X,Y,Z: three finite numbers, all used.
std::array<double, 3> ReadNormal(const std::string& text) {
    // Starts with no parts, so a wrong number of commas is found by counting: "0,0" gives two
    // parts, "0,0,1," gives four.
    std::vector<std::string> parts;
    std::string part;
    // The added comma ends the last number too, since a part is stored only when a comma is met.
    // "0,0,1" becomes "0", "0" and "1".
    for (char c : text + ",") {
        if (c == ',') parts.push_back(part), part.clear();
        else part += c;
    }
    std::array<double, 3> normal{};
    bool good = parts.size() == 3;
    // The count is tested before the loop, so parts[i] exists in each round, and the first bad
    // number ends it.
    for (int i = 0; good && i < 3; ++i) {
        char* end = nullptr;
        normal[i] = std::strtod(parts[i].c_str(), &end);
        // strtod accepts more than is wanted here. An empty part leaves end on the terminator and
        // looks fully read, "1x" stops at the x, and "inf", "nan" or an overflowing "1e999" give
        // values that are not finite.
        good = !parts[i].empty() && *end == '\0' && std::isfinite(normal[i]);
    }
    if (!good) throw UsageError("--normal " + text + ": give three finite numbers X,Y,Z, such as 0,0,1");
    return normal;
}

}  // namespace

// Options are parsed into locals first, then the lambda checks them together, locks the table set,
// traces, reports and writes the files. The locals are filled with defaults before the options are
// added, because capture_default_str puts the value held at that moment into the help.
int TraceCommand(int argc, char** argv) {
    CLI::App app{"Trace rays through the plug-in as the host does and compare", "scatter-probe trace"};
    TraceOptions o;
    o.plugin = DefaultPlugin().string();
    o.threads = AllHardwareThreads(MaxThreads);
    // The count options write 64-bit unsigned values, so these two stand in for the fields of o,
    // start from their defaults and are copied back after parsing.
    std::uint64_t rays = static_cast<std::uint64_t>(o.rays), threads = static_cast<std::uint64_t>(o.threads);
    std::string normal = "0,0,1";
    fs::path png, json;
    bool logScale = false, strict = false;
    app.add_option("--tables", o.tables, "Base directory of the table set, or its KTZ folder")->required()->check(ExistingFolderUtf8)
        ->type_name("PATH");
    app.add_option("--plugin", o.plugin, "The plug-in module (a relative path means the working directory)")
        ->capture_default_str()->check(ReadableFile())->type_name("PATH");
    AddNumberOption(&app, "--angle", &o.incidenceDeg, "Incidence angle in degrees, -20 to 20", "ANGLE")
        ->capture_default_str();
    AddNumberOption(&app, "--azimuth", &o.azimuthDeg, "Azimuth of the incident ray in degrees", "ANGLE")
        ->capture_default_str();
    AddCountOption(&app, "--rays", &rays, {1, static_cast<std::uint64_t>(MaxRays), "rays"}, "Rays to trace");
    AddCountOption(&app, "--threads", &threads, {1, MaxThreads, "threads"},
                   "Threads calling the plug-in at once (default: every hardware thread)");
    AddCountOption(&app, "--seed", &o.seed, {0, UINT64_MAX, ""},
                   "Seed from which every ray's seed is derived");
    app.add_option("--normal", normal, "Surface normal X,Y,Z")->capture_default_str()->type_name("X,Y,Z");
    AddNumberOption(&app, "--transmission", &o.transmission, "Value of the Transmission parameter")
        ->capture_default_str();
    // The option's pointer is kept because --log depends on it and because its count later tells
    // whether --png was given.
    CLI::Option* pngOption = AddPathOption(&app, "--png", &png,
                                           "Write a figure of traced against expected offsets and their difference");
    app.add_flag("--log", logScale, "Colour the --png figure's counts on a log scale, for the tails")->needs(pngOption);
    CLI::Option* jsonOption =
        AddPathOption(&app, "--json", &json, "Write every figure of the report, with its standard error, as one JSON object");
    std::string budget = FormatNumbers("%g", FamilyWiseP);
    app.add_flag("--strict", strict,
                 "Exit 1 when the plug-in disagrees with the tables: a figure is marked, the fit against the tables "
                 "is a misfit or the percentile levels depart, all the trace's tests sharing one budget of " + budget);
    double wait = 0;
    AddWaitOption(&app, &wait, "a scatter-probe tables run writing the set");
    app.footer(
        "A negative --angle is the same ray as its magnitude at the azimuth turned by 180 deg; it is compared\n"
        "with the bins the plug-in picks for that ray. Rays never depend on --threads.\n"
        "Exit status: 0 traced and compared; 1 no ray was scattered, a file is faulty, or with --strict a\n"
        "figure is marked, the fit against the tables is a misfit or the percentile levels depart: the m tests\n"
        "that run share one budget of " + budget + ", each at " + budget + "/m, a figure marked beyond the\n"
        "two-sided normal quantile of that share (the trace prints m and the quantile);\n"
        "a departure from the source is reported, never failed; 2 an option is wrong; 130 interrupted by Ctrl-C (the rays traced so far are reported,\n"
        "no --json or --png file is written).");
    // The test is whether there is a status, not what it is, so a status of 0 ends the command as
    // well.
    if (std::optional<int> status = ParseCommandLine(app, argc, argv)) return *status;

    return RunReportingFailures("trace", [&] {
        // From here on Ctrl-C stops the trace cleanly, however early it comes
        CatchInterrupts(InterruptMode::StopOnce);
        o.rays = static_cast<std::int64_t>(rays);
        o.threads = static_cast<int>(threads);
        // Parsed in here, not beside the other options, so that its UsageError is thrown inside
        // RunReportingFailures.
        o.normal = ReadNormal(normal);
        // Needs the three assignments above, as it judges the values in o. An empty string means
        // no problem.
        if (std::string problem = FindOptionProblem(o); !problem.empty()) throw UsageError(problem);
        // Done before the file list, the lock and the trace, so that all three start from the same
        // base directory.
        o.tables = BaseDirectoryOf(o.tables);
        std::vector<fs::path> read = ListFilesRead(PathFromUtf8(o.tables), PathFromUtf8(o.plugin));
        std::string problem;
        // Both output paths are checked against the files to be read before any ray is traced, so
        // a bad path costs no finished trace. Asking count() instead of png.empty() also catches
        // an empty path given on the command line.
        if (pngOption->count() > 0) problem = FindOutputProblem("--png", png, read);
        // Runs only if --png raised no problem, so the first one found is reported. The --png path
        // goes along to be checked against this one.
        if (problem.empty() && jsonOption->count() > 0) problem = FindOutputProblem("--json", json, read, {{"--png", png}});
        if (!problem.empty()) throw UsageError(problem);

        // No tables run replaces the set while it is read
        TableSetLock lock = LockSetForReading(PathFromUtf8(o.tables), wait);
        o.progress = ErrorsGoToTerminal() ? Progress::Bar : Progress::Lines;
        TraceReport report = RunTrace(o);
        // Comes before the interruption test so that a stopped trace still shows its rays so far.
        WriteTraceReport(std::cout, o, report);
        // Leaves before the verdict, so a partial trace is not judged, with or without --strict.
        if (report.interrupted) {
            std::cout << "interrupted: no output file written\n";
            return ExitInterrupted;
        }
        // Worked out once and used for both the printed text and the JSON.
        Verdict verdict = TraceVerdict(o, report);
        WriteVerdict(std::cout, verdict);
        // With no scattered ray there is nothing to draw and the figure is left out, while the
        // JSON below is still written.
        if (!png.empty() && report.scattered > 0) {
            WritePng(png, DrawTraceFigure(TraceFigureOf(o, report, logScale ? ColourScale::Log : ColourScale::Linear)));
            std::cout << "figure: " << png.string() << " (traced, expected, their difference in standard errors)\n";
        }
        if (!json.empty()) {
            nlohmann::json j = TraceReportJson(o, report);
            j["verdict"] = VerdictJson(verdict);
            WriteFileWhole(json, j.dump(2) + "\n");
        }
        // The status comes last, so a run that fails under --strict has already written its report
        // and files. The flag changes only this status.
        return TraceExitStatus(report, strict);
    });
}

}  // namespace probe
