// scatter-probe: make, check and trace table sets for the scatter plug-in.
#include <CLI/CLI.hpp>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <functional>
#include <iostream>
#include <sstream>
#include <thread>

#ifdef _WIN32
#include <io.h>
#define isatty _isatty
#define fileno _fileno
#else
#include <unistd.h>
#endif

#include "tools/probe/tableset/Check.h"
#include "tools/probe/system/FormatNumbers.h"
#include "tools/probe/core/TableSet.h"
#include "tools/probe/sources/CsvGridSource.h"
#include "tools/probe/sources/GaussianSource.h"
#include "tools/probe/tableset/DensityCsv.h"
#include "tools/probe/tableset/TableSetWriter.h"
#include "tools/probe/system/InputFile.h"
#include "tools/probe/system/Interrupts.h"
#include "tools/probe/system/OutputFile.h"
#include "tools/probe/commands/PathOptions.h"
#include "tools/probe/trace/TraceResults.h"
#include "tools/probe/system/Utf8Console.h"
#include "tools/probe/report/Report.h"
#include "tools/probe/figures/TraceAdapter.h"
#include "tools/probe/core/TableSet.h"
#include "tools/probe/tableset/TableSetRecord.h"
#include "tools/probe/tableset/TableSetWriter.h"
#include "tools/probe/tableset/DensityCsv.h"
#include "tools/probe/trace/Trace.h"
#include "probe/Version.h"
#include "tools/probe/sources/AbgSource.h"
#include "tools/probe/sources/GridSourceSets.h"
#include "tools/probe/sources/measured/MeasuredImport.h"
#include "tools/PluginLoader.h"

using namespace probe;

namespace {

// The module beside the program, in the platform's own separators
fs::path DefaultPlugin() { return PathFromUtf8(ExecutableDirectory()) / PluginFileName; }

int Check(const fs::path& given, bool all, const fs::path& json) {
    CheckReport report = RunCheck(given);
    std::cout << FormatCheckText(report, all);
    if (!json.empty()) {
        WriteFileWhole(json, FormatCheckJson(report));
        std::cout << "the report as JSON: " << json.string() << "\n";
    }
    return CheckExitStatus(report);
}

// Parse a whole number in [least, most]; false for anything else ("2.5", "-1", "1e3").
bool ParseWholeNumber(const std::string& text, std::uint64_t least, std::uint64_t most, std::uint64_t* value) {
    if (text.empty() || text.size() > 20 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    errno = 0;
    unsigned long long v = std::strtoull(text.c_str(), nullptr, 10);
    if (errno != 0 || v < least || v > most) return false;
    *value = v;
    return true;
}

// A check that an option is a whole number in [least, most], saying what to give.
CLI::Validator WholeNumberIn(std::uint64_t least, std::uint64_t most, const std::string& what) {
    return CLI::Validator(
        [=](std::string& text) {
            std::uint64_t v;
            return ParseWholeNumber(text, least, most, &v) ? std::string() : "give a whole number of " + what;
        },
        "WHOLE");
}

// The trace options given as text, checked and turned into numbers; the first problem, or "".
struct TraceText {
    std::string rays = "100000", threads = "1", seed = "1", normal = "0,0,1";
};
std::string ReadTraceText(const TraceText& text, TraceOptions* o) {
    std::uint64_t v;
    if (!ParseWholeNumber(text.rays, 1, INT64_MAX, &v))
        return "--rays " + text.rays + ": give a whole number of rays, 1 or more";
    o->rays = static_cast<std::int64_t>(v);
    if (!ParseWholeNumber(text.threads, 1, MaxThreads, &v))
        return "--threads " + text.threads + ": give a whole number from 1 to 1024";
    o->threads = static_cast<int>(v);
    if (!ParseWholeNumber(text.seed, 0, UINT64_MAX, &v))
        return "--seed " + text.seed + ": give a whole number from 0 to 18446744073709551615";
    o->seed = v;
    // Three finite numbers, all used
    std::vector<std::string> parts;
    std::string part;
    for (char c : text.normal + ",") {
        if (c == ',') parts.push_back(part), part.clear();
        else part += c;
    }
    bool good = parts.size() == 3;
    for (int i = 0; good && i < 3; ++i) {
        char* end = nullptr;
        o->normal[i] = std::strtod(parts[i].c_str(), &end);
        good = !parts[i].empty() && *end == '\0' && std::isfinite(o->normal[i]);
    }
    if (!good) return "--normal " + text.normal + ": give three finite numbers X,Y,Z, such as 0,0,1";
    return FindOptionProblem(*o);
}

// The problem with a file `trace` or `report` is to write, or "": it must be
// new or a regular file, in an existing folder, so that nothing else (a
// folder, a device, a pipe) is ever replaced and no long run ends unwritten.
// Nor may it replace a file the run reads (`read`: the set's files, the
// plug-in) or one it writes besides (`written`, each named by its option).
std::string FindOutputProblem(const std::string& option, const fs::path& path, const std::vector<fs::path>& read = {},
                              const std::vector<std::pair<std::string, fs::path>>& written = {}) {
    if (path.empty()) return option + ": give a file name";
    std::error_code error;
    fs::file_status status = fs::status(path, error);
    if (fs::exists(status) && !fs::is_regular_file(status))
        return option + " " + path.string() + ": not a regular file (a folder, device or pipe); give a new file or a regular one";
    fs::path folder = fs::absolute(path, error).parent_path();
    if (!fs::is_directory(folder, error))
        return option + " " + path.string() + ": " + folder.string() + " is not a folder; give a file in an existing folder";
    for (const fs::path& file : read)
        if (fs::equivalent(path, file, error))
            return option + " " + path.string() + ": is " + file.string() + ", which this run reads; give another file";
    // Two outputs are one file when they resolve to one path, written yet or not
    fs::path resolved = fs::weakly_canonical(fs::absolute(path, error), error);
    for (const auto& [other, file] : written)
        if (!file.empty() && fs::weakly_canonical(fs::absolute(file, error), error) == resolved)
            return option + " " + path.string() + ": is also the " + other + " file; give each output its own file";
    return std::string();
}

// The files a trace or report of the set in `base` reads through `plugin`.
std::vector<fs::path> ListFilesRead(const fs::path& base, const fs::path& plugin) {
    std::vector<fs::path> files{base / TableSetRecord, plugin};
    for (int k = 0; k < BinCount; ++k) {
        files.push_back(BinFilePath(base, k));
        files.push_back(SourceDensityPath(base, k));
    }
    return files;
}

// The command line as typed, for the report's record.
std::string CommandLine(int argc, char** argv) {
    std::string line;
    for (int i = 0; i < argc; ++i) {
        std::string arg = argv[i];
        bool plain = !arg.empty() && arg.find_first_of(" \t'\"\\$`") == std::string::npos;
        line += (i ? " " : "") + (plain ? arg : "'" + arg + "'");
    }
    return line;
}

// Progress lines on stderr, where a person is watching it.
std::function<void(const std::string&)> ProgressLines() {
    if (isatty(fileno(stderr)) == 0) return {};
    return [](const std::string& step) { std::cerr << step << "\n"; };
}

int Demo(fs::path out, int threads, const std::string& commandLine) {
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
    std::cout << std::flush;
    GaussianModel model = DemoGaussianModel();
    fs::path tables = out / "tables";
    // Written with its record, as tables writes it; the demo shows its own table instead
    std::ostringstream setTable;
    WriteMadeSet(tables, MakeGaussianSet(model), setTable);
    std::cout << "Example tables: an elliptical Gaussian lobe, centre (+0.002, -0.001) drifting to (+0.005, +0.001)"
                 " at 20 deg,\nwidths 0.0025 x 0.0012 growing 1.6 times by 20 deg, written to "
              << tables.string() << "\n\n";
    std::printf("%7s  %-9s %-16s %-20s %-20s %9s %9s\n", "angle", "bins", "upper share", "mean alpha / beta",
                "spread alpha / beta", "p(tables)", "M rays/s");
    std::printf("%7s  %-9s %-16s %-20s %-20s %9s %9s\n", "", "", "meas. (exp.)", "", "", "", "");
    std::vector<std::string> maps;
    for (double angle : {0.0, 2.5, 7.5, 12.5, 17.5, 20.0}) {
        TraceOptions o;
        o.plugin = DefaultPlugin().string();
        o.tables = tables.string();
        o.incidenceDeg = angle;
        o.azimuthDeg = 30.0;
        o.rays = 200000;
        o.threads = threads;
        o.seed = 2026;
        TraceReport r = RunTrace(o);
        StopIfInterrupted("the demo stopped; what it wrote so far stays in " + out.string());
        std::string bins = r.lowerIndex == r.upperIndex ? std::to_string(BinId(r.lowerIndex))
                                                        : std::to_string(BinId(r.lowerIndex)) + "/" +
                                                              std::to_string(BinId(r.upperIndex));
        std::string share = r.upperShare ? FormatNumbers("%4.1f%% (%4.1f%%)", 100 * *r.upperShare, 100 * r.expectedUpperShare)
                                         : std::string("-");
        std::printf("%6.1f°  %-9s %-16s %+.5f / %+.5f  %.5f / %.5f   %9.3g %9.2f\n", angle, bins.c_str(),
                    share.c_str(), r.sampled.meanAlpha, r.sampled.meanBeta, r.sampled.sdAlpha, r.sampled.sdBeta,
                    r.tablesFit.pValue, r.raysPerSecond / 1e6);
        fs::path map = out / FormatNumbers("heatmap-%04.1fdeg.png", angle);
        WritePng(map, DrawTraceFigure(TraceFigureOf(o, r, ColourScale::Linear)));
        maps.push_back(map.string());
    }
    std::cout << "\nupper share: the share of rays served by the upper of the two bins, measured from the offsets\n"
                 "(expected in brackets); p(tables): chi-square p-value of the traced offsets against the\n"
                 "distribution the tables imply at that angle (above 0.001: they agree).\n";
    std::cout << "\nFigures (traced offsets, what the tables imply, their difference; alpha to the right, beta up):\n";
    for (const std::string& m : maps) std::cout << "  " << m << "\n";

    // The report page on the example set
    ReportOptions report;
    report.tables = tables;
    report.out = out / "report.html";
    report.plugin = DefaultPlugin();
    report.threads = threads;
    report.commandLine = commandLine;
    report.progress = ProgressLines();
    try {
        WriteReport(report);
    } catch (const Interrupted&) {
        StopIfInterrupted("the demo stopped before its report page; what it wrote so far stays in " + out.string());
    }
    std::cout << "\nReport page: " << report.out.string() << "\n";
    std::cout << "\nEverything the demo wrote stays in " << out.string() << "\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    ShowUtf8InConsole();
    CLI::App app{"scatter-probe: make, check and trace table sets for the MVT93627XY scatter plug-in.\n"
                 "With no subcommand it runs the demo."};
    app.require_subcommand(0, 1);
    // A path may begin with "/" on Windows too: options are only ever "--name"
    app.allow_windows_style_options(false);
    app.set_version_flag("--version", std::string("scatter-probe ") + ToolVersion);

    // tables
    CLI::App* tables = app.add_subcommand("tables", "Write a table set (five bin files in DIR/KTZ) from a density");
    fs::path tablesOut;
    GaussianModel model;
    std::vector<std::string> csv;
    AddPathOption(tables, "--out", &tablesOut, "Base directory to write, perhaps the host's data folder: the five bin files "
                       "in DIR/KTZ, DIR/source-density and DIR/table-set.json are replaced all together or not "
                       "at all; nothing else in DIR is touched")->required();
    auto csvOption = tables->add_option("--csv", csv,
        "Five CSV grids, for 0, 5, 10, 15 and 20 deg: 128 rows of 128 values; row j is the second axis "
        "(top row beta +0.015), column i the first (left column alpha -0.015)")->expected(5)->check(ReadableFile());
    std::vector<CLI::Option*> gaussian = {
        tables->add_option("--centre-alpha", model.centreAlpha, "Gaussian centre on the first axis at 0 deg"),
        tables->add_option("--centre-beta", model.centreBeta, "Gaussian centre on the second axis at 0 deg"),
        tables->add_option("--drift-alpha", model.driftAlpha, "Change of the first-axis centre from 0 to 20 deg"),
        tables->add_option("--drift-beta", model.driftBeta, "Change of the second-axis centre from 0 to 20 deg"),
        tables->add_option("--sigma-alpha", model.sigmaAlpha, "Gaussian width on the first axis at 0 deg, at least 0.00011811 (half a grid step)")->capture_default_str(),
        tables->add_option("--sigma-beta", model.sigmaBeta, "Gaussian width on the second axis at 0 deg, at least 0.00011811")->capture_default_str(),
        tables->add_option("--widen", model.widen, "Factor by which the widths grow from 0 to 20 deg")->capture_default_str(),
    };
    for (CLI::Option* g : gaussian) g->excludes(csvOption);
    tables->footer("A bin more than 1 % of whose lobe lies outside +-0.015 is warned about.\n"
                   "Exit status: 0 written; 1 an input is faulty or a step failed (the old set stays as it was); "
                   "2 a usage error; 130 stopped by Ctrl-C (the old set put back).");
    // Refuse a model the grid cannot hold, or a file as --out, before any work
    tables->callback([&] {
        if (std::string problem = FolderProblem(tablesOut); !problem.empty())
            throw CLI::ValidationError("--out", problem);
        // The base directory by the rule every subcommand follows (a KTZ folder means its parent)
        try {
            tablesOut = ResolveBaseDirectory(tablesOut);
        } catch (const std::runtime_error& e) {
            throw CLI::ValidationError("--out", e.what());
        }
        if (csv.empty()) try {
                ValidateGaussianModel(model);
            } catch (const std::invalid_argument& e) {
                throw CLI::ValidationError(e.what());
            }
    });
    // tables from the ABg model or from measured files; every source writes table-set.json
    std::vector<double> abg;
    MeasuredOptions measured;
    auto abgOption = tables->add_option("--abg", abg, "ABg model A B G: BSDF = A / (B + |b - b0|^G), b the "
                                        "projected direction, b0 the specular one")->expected(3);
    auto measuredOption = tables->add_option("--measured", measured.files,
        "Measured scatter files, goniophotometer text (#format: ...) or comma-separated angle tables (VARS ...)")
        ->expected(1, 1 << 20)->check(ReadableFile());
    std::vector<CLI::Option*> measuredOnly = {
        tables->add_option("--units", measured.units, "Read every value as bsdf or dsf, whatever the file says")
            ->check(CLI::IsMember({"bsdf", "dsf"})),
        tables->add_option("--side", measured.side, "Keep reflection or transmission where the data hold both")
            ->check(CLI::IsMember({"reflection", "transmission"})),
        tables->add_flag("--degrees", measured.degrees, "Angles of comma-separated tables are in degrees"),
        tables->add_option("--column", measured.column, "Value column of a comma-separated table to use"),
        tables->add_option("--extend", measured.extend, "Serve bins outside the measured angles from the nearest one")
            ->check(CLI::IsMember({"nearest"})),
    };
    for (CLI::Option* m : measuredOnly) m->needs(measuredOption);
    abgOption->excludes(csvOption)->excludes(measuredOption);
    measuredOption->excludes(csvOption);
    for (CLI::Option* g : gaussian) g->excludes(abgOption)->excludes(measuredOption);

    // check
    CLI::App* check = app.add_subcommand("check", "Validate a table set: files, sizes, ranges and order of every row");
    fs::path checkDir;
    bool checkAll = false;
    fs::path checkJson;
    AddPathOption(check, "DIR", &checkDir, "Base directory holding KTZ/, its KTZ folder, or one bin file")->required();
    check->add_flag("--all", checkAll, "Show every fault, not only the first 20");
    AddPathOption(check, "--json", &checkJson, "Also write the report, every fault included, as JSON to FILE")->option_text("FILE");
    check->footer("Exit status: 0 sound; 1 a fault found, nothing to check, or a base directory the plug-in refuses (over "
                  "379 bytes); 2 a usage error.");
    check->callback([&] {
        if (checkDir.empty())
            throw CLI::ValidationError("DIR", "an empty path; give the base directory that holds KTZ/, its KTZ folder "
                                              "or one bin file");
        if (checkJson.empty()) return;
        fs::path folder = fs::absolute(checkJson).parent_path();
        if (!fs::is_directory(folder))
            throw CLI::ValidationError("--json", folder.string() + " is not a folder; give a file in an existing one");
        std::error_code error;
        if (fs::is_directory(checkJson, error))
            throw CLI::ValidationError("--json", checkJson.string() + " is a folder; give a file for the report");
        // The report must not replace a file it checks
        std::vector<fs::path> checked;
        try {
            CheckTarget target = ResolveCheckTarget(checkDir);
            checked.push_back(target.binFile);
            for (int k = 0; k < BinCount && !target.base.empty(); ++k) checked.push_back(BinFilePath(target.base, k));
        } catch (const std::runtime_error&) {
            return;  // nothing to check: reported as the check's own fault
        }
        for (const fs::path& c : checked)
            if (fs::equivalent(checkJson, c, error))
                throw CLI::ValidationError("--json", checkJson.string() + " is a file being checked; give another file for "
                                                                "the report");
    });

    // trace
    CLI::App* trace = app.add_subcommand("trace", "Trace rays through the plug-in as the host does and compare");
    trace->footer(
        "A negative --angle is the same ray as its magnitude at the azimuth turned by 180 deg; it is compared\n"
        "with the bins the plug-in picks for that ray.\n"
        "Exit status: 0 traced and compared; 1 no ray was scattered, a file is faulty, or with --strict a\n"
        "figure is marked (over 4 standard errors from the tables) or the fit against the tables has\n"
        "p below 0.001; 2 an option is wrong; 130 interrupted by Ctrl-C (the rays traced so far are reported,\n"
        "no --json or --png file is written).");
    TraceOptions options;
    options.plugin = DefaultPlugin().string();
    TraceText traceText;
    fs::path png, json;
    bool logScale = false;
    bool strict = false;
    const CLI::Validator finite(
        [](std::string& text) {
            char* end = nullptr;
            double v = std::strtod(text.c_str(), &end);
            return !text.empty() && *end == '\0' && std::isfinite(v) ? std::string() : "must be a finite number";
        },
        "FINITE");
    trace->add_option("--tables", options.tables, "Base directory of the table set, or its KTZ folder")->required()->check(ExistingFolderUtf8);
    trace->add_option("--plugin", options.plugin, "The plug-in module (a relative path means the working directory)")->capture_default_str()->check(ReadableFile());
    trace->add_option("--angle", options.incidenceDeg, "Incidence angle in degrees, -20 to 20")->capture_default_str()->check(finite);
    trace->add_option("--azimuth", options.azimuthDeg, "Azimuth of the incident ray in degrees")->capture_default_str()->check(finite);
    trace->add_option("--rays", traceText.rays, "Rays to trace, 1 or more")->capture_default_str();
    trace->add_option("--threads", traceText.threads, "Threads calling the plug-in at once, 1 to 1024")->capture_default_str();
    trace->add_option("--seed", traceText.seed, "Seed from which every ray's seed is derived, 0 or more")->capture_default_str();
    trace->add_option("--normal", traceText.normal, "Surface normal X,Y,Z")->capture_default_str();
    trace->add_option("--transmission", options.transmission, "Value of the Transmission parameter")->capture_default_str()->check(finite);
    CLI::Option* pngOption = AddPathOption(trace, "--png", &png, "Write a figure of traced against expected offsets and their difference");
    trace->add_flag("--log", logScale, "Colour the --png figure's counts on a log scale, for the tails")->needs(pngOption);
    CLI::Option* jsonOption = AddPathOption(trace, "--json", &json, "Write every figure of the report, with its standard error, as one JSON object");
    trace->add_flag("--strict", strict, "Exit 1 when a figure is marked or the fit against the tables has p below 0.001");

    // demo
    CLI::App* demo = app.add_subcommand("demo", "Make example tables, trace six angles, show the results");
    fs::path demoOut;
    int demoThreads = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
    AddPathOption(demo, "--out", &demoOut, "Folder for the example tables, figures and report page (default: a new temporary one)");
    demo->add_option("--threads", demoThreads, "Threads calling the plug-in at once, 1 to 1024")
        ->capture_default_str()->check(CLI::Range(1, 1024));
    demo->footer("Exit status: 0 done; 1 a step failed; 2 a usage error; 130 stopped by Ctrl-C (between steps: "
                 "no file is left half-written). The demo's folder stays.");
    // Refuse a file as --out before any work
    demo->callback([&] {
        if (std::string problem = FolderProblem(demoOut); !demoOut.empty() && !problem.empty())
            throw CLI::ValidationError("--out", problem);
    });

    // report
    CLI::App* reportCommand = app.add_subcommand("report", "Write one self-contained HTML page about a table set");
    ReportOptions report;
    report.plugin = DefaultPlugin();
    report.threads = demoThreads;
    AddPathOption(reportCommand, "DIR", &report.tables, "Base directory holding KTZ/, or its KTZ folder")->required()->check(ExistingFolderUtf8);
    AddPathOption(reportCommand, "--out", &report.out, "The page to write (default: DIR/report.html)");
    reportCommand->add_option("--rays", report.rays, "Rays to trace at each angle, 1 or more")->capture_default_str()
        ->check(WholeNumberIn(1, INT64_MAX, "rays, 1 or more"));
    reportCommand->add_option("--threads", report.threads, "Threads calling the plug-in at once, 1 to 1024")
        ->capture_default_str()->check(WholeNumberIn(1, MaxThreads, "threads, 1 to 1024"));
    reportCommand->footer("Exit status: 0 written; 1 the set is faulty (the page holds the check alone) or a step "
                          "failed; 2 a usage error; 130 stopped by Ctrl-C (no page written).");
    AddPathOption(reportCommand, "--plugin", &report.plugin, "The plug-in module")->default_str(report.plugin.string())
        ->check(ReadableFile());

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // Help asked for exits 0; every usage error exits 2
        return app.exit(e) == 0 ? 0 : ExitUsage;
    }

    try {
        if (*tables) {
            // Measured files given twice, or options that mean nothing for them, before any is read
            if (!measured.files.empty())
                if (std::string problem = FindMeasuredUsageProblem(measured); !problem.empty()) {
                    std::cerr << "scatter-probe tables: " << problem << "\nRun with --help for more information.\n";
                    return ExitUsage;
                }
            // Ctrl-C while the set is replaced puts the old one back and exits 130
            CatchInterrupts(InterruptMode::DeferAll);
            // Each source makes five densities and its record; all write the same way
            MadeSet set;
            if (!abg.empty()) {
                AbgModel m{abg[0], abg[1], abg[2]};
                std::string refused = RefuseAbgModel(m);
                if (!refused.empty()) {
                    std::cerr << "scatter-probe: --abg: " << refused << "\n";
                    return 2;
                }
                set = MakeAbgSet(m);
            } else if (!measured.files.empty()) {
                measured.progress = isatty(fileno(stderr)) != 0;
                set = MakeMeasuredSet(measured);
            } else if (!csv.empty()) {
                set = MakeCsvGridSet(csv);
            } else {
                set = MakeGaussianSet(model);
            }
            WriteMadeSet(tablesOut, std::move(set), std::cout);
            for (const std::string& w : SourceDepartureWarnings(tablesOut)) std::cout << "warning: " << w << "\n";
            std::cout << "wrote " << (tablesOut / "KTZ").string() << " (bins 101 to 501)\n";
            return 0;
        }
        if (*check) return Check(checkDir, checkAll, checkJson);
        if (*trace) {
            // From here on Ctrl-C stops the trace cleanly, however early it comes
            CatchInterrupts(InterruptMode::StopOnce);
            std::string problem = ReadTraceText(traceText, &options);
            options.tables = BaseDirectoryOf(options.tables);
            std::vector<fs::path> read = ListFilesRead(PathFromUtf8(options.tables), PathFromUtf8(options.plugin));
            if (problem.empty() && pngOption->count() > 0) problem = FindOutputProblem("--png", png, read);
            if (problem.empty() && jsonOption->count() > 0)
                problem = FindOutputProblem("--json", json, read, {{"--png", png}});
            if (!problem.empty()) {
                std::cerr << "scatter-probe trace: " << problem << "\nRun with --help for more information.\n";
                return ExitUsage;
            }
            options.progress = isatty(fileno(stderr)) != 0 ? Progress::Bar : Progress::Lines;
            TraceReport report = RunTrace(options);
            WriteTraceReport(std::cout, options, report);
            if (report.interrupted) {
                std::cout << "interrupted: no output file written\n";
                return ExitInterrupted;
            }
            if (!png.empty() && report.scattered > 0) {
                WritePng(png, DrawTraceFigure(TraceFigureOf(options, report, logScale ? ColourScale::Log : ColourScale::Linear)));
                std::cout << "figure: " << png.string() << " (traced, expected, their difference in standard errors)\n";
            }
            if (!json.empty()) WriteFileWhole(json, TraceReportJson(options, report).dump(2) + "\n");
            return TraceExitStatus(report, strict);
        }
        if (*reportCommand) {
            report.tables = ResolveBaseDirectory(report.tables);  // a KTZ folder means its parent: the page goes beside it
            if (report.out.empty()) report.out = report.tables / "report.html";
            std::string problem = FindOutputProblem("--out", report.out, ListFilesRead(report.tables, report.plugin));
            if (!problem.empty()) {
                std::cerr << "scatter-probe report: " << problem << "\nRun with --help for more information.\n";
                return ExitUsage;
            }
            report.commandLine = CommandLine(argc, argv);
            report.progress = ProgressLines();
            // Ctrl-C stops the traces and writes no page
            CatchInterrupts(InterruptMode::DeferAll);
            ReportResult result = WriteReport(report);
            std::cout << "report: " << report.out.string() << "\n";
            if (!result.sound)
                std::cerr << "scatter-probe: " << report.tables.string() << ": " << result.faults
                          << (result.faults == 1 ? " fault" : " faults") << " found; the report shows the check alone (run `check` for the list)\n";
            return result.sound ? 0 : 1;
        }
        return Demo(demoOut, demoThreads, CommandLine(argc, argv));
    } catch (const Interrupted& e) {
        std::cerr << "scatter-probe: " << e.what() << "\n";
        return InterruptedStatus;
    } catch (const std::exception& e) {
        std::cerr << "scatter-probe: " << e.what() << "\n";
        return 1;
    }
}
