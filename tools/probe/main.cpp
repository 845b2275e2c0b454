// scatter-probe: make, check and trace table sets for the scatter plug-in.
#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <thread>

#ifdef _WIN32
#include <io.h>
#define isatty _isatty
#define fileno _fileno
#else
#include <unistd.h>
#endif

#include "CheckReport.h"
#include "Density.h"
#include "HeatMap.h"
#include "OutputFile.h"
#include "TableSet.h"
#include "Trace.h"
#include "probe/Version.h"
#include "tools/PluginLoader.h"

using namespace probe;

namespace {

// The module beside the program, in the platform's own separators
std::string DefaultPlugin() { return (fs::path(ExecutableDirectory()) / PluginFileName).string(); }

std::string Format(const char* format, double a, double b = 0, double c = 0, double d = 0) {
    char text[256];
    std::snprintf(text, sizeof text, format, a, b, c, d);
    return text;
}

// Write a table set from the Gaussian model or from five CSV grids; print the
// per-bin warnings and return them.
std::array<std::vector<std::string>, BinCount> MakeTables(const fs::path& out, const GaussianModel& model,
                                                          const std::vector<std::string>& csv) {
    std::array<Density, BinCount> densities;
    std::array<std::vector<std::string>, BinCount> warnings;
    if (csv.empty()) {
        GaussianSet set = GaussianDensities(model);
        densities = std::move(set.densities);
        warnings = std::move(set.warnings);
    } else {
        densities = CsvGridDensities(csv);
    }
    for (const auto& bin : warnings)
        for (const std::string& w : bin) std::cerr << "scatter-probe: warning: " << w << "\n";
    WriteTablesFromDensities(out, densities);
    return warnings;
}

int Check(const fs::path& given, bool all, const std::string& json) {
    CheckReport report = RunCheck(given);
    std::cout << FormatCheckText(report, all);
    if (!json.empty()) {
        WriteFileWhole(json, FormatCheckJson(report));
        std::cout << "the report as JSON: " << json << "\n";
    }
    return report.result.faults.empty() ? 0 : 1;
}

void PrintReport(const TraceOptions& o, const TraceReport& r) {
    std::cout << "Traced " << r.rays << " rays at " << o.incidenceDeg << " deg incidence, azimuth " << o.azimuthDeg
              << " deg, through " << o.plugin << "\n";
    std::cout << "  scattered " << r.scattered << ", refused " << r.refused << "\n";
    if (r.scattered == 0) {
        std::cout << "  no ray was scattered: the plug-in serves only incidence angles up to 20 deg on a surface "
                     "whose normal lies along z\n";
        return;
    }
    int lowerId = BinId(r.lowerIndex), upperId = BinId(r.upperIndex);
    if (r.lowerIndex == r.upperIndex) {
        std::cout << "  bins      all from bin " << lowerId << "\n";
    } else {
        std::cout << "  bins      " << lowerId << " and " << upperId << ": share of " << upperId << " expected "
                  << Format("%.1f%%", 100 * r.expectedUpperShare);
        if (r.upperShare)
            std::cout << ", measured " << Format("%.1f%% +- %.1f%%", 100 * *r.upperShare, 100 * r.upperShareError);
        else
            std::cout << " (not measurable: the two bins' distributions are too alike)";
        std::cout << "\n";
    }
    auto row = [&](const char* name, double sampled, double tables, std::optional<double> source) {
        std::cout << "  " << name << Format("  %+.6f   tables %+.6f", sampled, tables);
        if (source) std::cout << Format("   source %+.6f", *source);
        std::cout << "\n";
    };
    std::optional<Moments> s = r.source;
    row("mean alpha  ", r.sampled.meanAlpha, r.expected.meanAlpha, s ? std::optional(s->meanAlpha) : std::nullopt);
    row("mean beta   ", r.sampled.meanBeta, r.expected.meanBeta, s ? std::optional(s->meanBeta) : std::nullopt);
    row("spread alpha", r.sampled.sdAlpha, r.expected.sdAlpha, s ? std::optional(s->sdAlpha) : std::nullopt);
    row("spread beta ", r.sampled.sdBeta, r.expected.sdBeta, s ? std::optional(s->sdBeta) : std::nullopt);
    std::cout << "  fit       against the tables: chi-square " << Format("%.1f on %.0f degrees of freedom, p = %.3g",
                 r.tablesFit.chiSquare, r.tablesFit.degreesOfFreedom, r.tablesFit.pValue) << "\n";
    if (r.sourceFit)
        std::cout << "            against the source density: chi-square "
                  << Format("%.1f on %.0f degrees of freedom, p = %.3g", r.sourceFit->chiSquare,
                            r.sourceFit->degreesOfFreedom, r.sourceFit->pValue) << "\n";
    std::cout << "            (p is the chance of a misfit at least this large if the rays follow that distribution "
                 "exactly; below 0.001 they plainly do not.\n             The tables hold 101 levels per "
                 "row, so a large sample shows their small departures from the source.)\n";
    std::cout << "  speed     " << Format("%.2f M rays/s", r.raysPerSecond / 1e6) << " on " << o.threads
              << (o.threads == 1 ? " thread\n" : " threads\n");
}

int Demo(fs::path out, int threads) {
    // The plug-in must be there before anything is written
    if (!fs::is_regular_file(DefaultPlugin()))
        throw std::runtime_error(DefaultPlugin() + ": the plug-in is missing; the demo traces through the module "
                                 "built beside scatter-probe, so build it first");
    if (out.empty()) {
        out = fs::temp_directory_path() / ("scatter-probe-demo-" + RandomHexName());
        std::cout << "The demo's folder: " << out.string() << " (a new one; it stays after the demo, "
                     "remove it when done)\n\n";
    } else {
        std::cout << "The demo's folder: " << out.string() << " (it stays after the demo)\n\n";
    }
    GaussianModel model;
    model.centreAlpha = 0.002, model.centreBeta = -0.001;
    model.driftAlpha = 0.003, model.driftBeta = 0.002;
    model.sigmaAlpha = 0.0025, model.sigmaBeta = 0.0012;
    model.widen = 1.6;
    fs::path tables = out / "tables";
    MakeTables(tables, model, {});
    std::cout << "Example tables: an elliptical Gaussian lobe, centre (+0.002, -0.001) drifting to (+0.005, +0.001)"
                 " at 20 deg,\nwidths 0.0025 x 0.0012 growing 1.6 times by 20 deg, written to "
              << tables.string() << "\n\n";
    std::printf("%7s  %-9s %-16s %-20s %-20s %9s %9s\n", "angle", "bins", "upper share", "mean alpha / beta",
                "spread alpha / beta", "p(tables)", "M rays/s");
    std::printf("%7s  %-9s %-16s %-20s %-20s %9s %9s\n", "", "", "meas. (exp.)", "", "", "", "");
    std::vector<std::string> maps;
    for (double angle : {0.0, 2.5, 7.5, 12.5, 17.5, 20.0}) {
        TraceOptions o;
        o.plugin = DefaultPlugin();
        o.tables = tables.string();
        o.incidenceDeg = angle;
        o.azimuthDeg = 30.0;
        o.rays = 200000;
        o.threads = threads;
        o.seed = 2026;
        TraceReport r = RunTrace(o);
        std::string bins = r.lowerIndex == r.upperIndex ? std::to_string(BinId(r.lowerIndex))
                                                        : std::to_string(BinId(r.lowerIndex)) + "/" +
                                                              std::to_string(BinId(r.upperIndex));
        std::string share = r.upperShare ? Format("%4.1f%% (%4.1f%%)", 100 * *r.upperShare, 100 * r.expectedUpperShare)
                                         : std::string("-");
        std::printf("%6.1f°  %-9s %-16s %+.5f / %+.5f  %.5f / %.5f   %9.3g %9.2f\n", angle, bins.c_str(),
                    share.c_str(), r.sampled.meanAlpha, r.sampled.meanBeta, r.sampled.sdAlpha, r.sampled.sdBeta,
                    r.tablesFit.pValue, r.raysPerSecond / 1e6);
        std::string map = (out / Format("heatmap-%04.1fdeg.png", angle)).string();
        WriteHeatMap(map, r.sampledHistogram, r.expectedHistogram);
        maps.push_back(map);
    }
    std::cout << "\nupper share: the share of rays served by the upper of the two bins, measured from the offsets\n"
                 "(expected in brackets); p(tables): chi-square p-value of the traced offsets against the\n"
                 "distribution the tables imply at that angle (above 0.001: they agree).\n";
    std::cout << "\nHeat maps (traced offsets left, what the tables imply right; alpha to the right, beta up):\n";
    for (const std::string& m : maps) std::cout << "  " << m << "\n";
    std::cout << "\nEverything the demo wrote stays in " << out.string() << "\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"scatter-probe: make, check and trace table sets for the MVT93627XY scatter plug-in.\n"
                 "With no subcommand it runs the demo."};
    app.require_subcommand(0, 1);
    app.set_version_flag("--version", std::string("scatter-probe ") + ToolVersion);

    // tables
    CLI::App* tables = app.add_subcommand("tables", "Write a table set (five bin files in DIR/KTZ) from a density");
    fs::path tablesOut;
    GaussianModel model;
    std::vector<std::string> csv;
    tables->add_option("--out", tablesOut, "Base directory to write, perhaps the host's data folder: the five bin files "
                       "in DIR/KTZ, DIR/source-density and DIR/table-set.json are replaced all together or not "
                       "at all; nothing else in DIR is touched")->required();
    auto csvOption = tables->add_option("--csv", csv,
        "Five CSV grids, for 0, 5, 10, 15 and 20 deg: 128 rows of 128 values; row j is the second axis "
        "(top row beta +0.015), column i the first (left column alpha -0.015)")->expected(5)->check(CLI::ExistingFile);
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
        // A set's KTZ folder is not its base directory: the plug-in would not find KTZ/KTZ
        std::error_code error;
        if (fs::is_directory(tablesOut, error)) {
            fs::path base = ResolveCheckTarget(tablesOut).base;
            if (!fs::equivalent(base, tablesOut, error))
                throw CLI::ValidationError("--out", tablesOut.string() + " is a KTZ folder; give the base directory "
                                           "that holds it, " + base.string());
        }
        if (csv.empty()) try {
                ValidateGaussianModel(model);
            } catch (const std::invalid_argument& e) {
                throw CLI::ValidationError(e.what());
            }
    });

    // check
    CLI::App* check = app.add_subcommand("check", "Validate a table set: files, sizes, ranges and order of every row");
    fs::path checkDir;
    bool checkAll = false;
    std::string checkJson;
    check->add_option("DIR", checkDir, "Base directory holding KTZ/, its KTZ folder, or one bin file")->required();
    check->add_flag("--all", checkAll, "Show every fault, not only the first 20");
    check->add_option("--json", checkJson, "Also write the report, every fault included, as JSON to FILE")->option_text("FILE");
    check->footer("Exit status: 0 sound; 1 a fault found or nothing to check; 2 a usage error.");
    check->callback([&] {
        if (checkJson.empty()) return;
        fs::path folder = fs::absolute(fs::path(checkJson)).parent_path();
        if (!fs::is_directory(folder))
            throw CLI::ValidationError("--json", folder.string() + " is not a folder; give a file in an existing one");
        std::error_code error;
        if (fs::is_directory(checkJson, error))
            throw CLI::ValidationError("--json", checkJson + " is a folder; give a file for the report");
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
                throw CLI::ValidationError("--json", checkJson + " is a file being checked; give another file for "
                                                                "the report");
    });

    // trace
    CLI::App* trace = app.add_subcommand("trace", "Trace rays through the plug-in as the host does and compare");
    TraceOptions options;
    options.plugin = DefaultPlugin();
    std::string png;
    trace->add_option("--tables", options.tables, "Base directory of the table set")->required()->check(CLI::ExistingDirectory);
    trace->add_option("--plugin", options.plugin, "The plug-in module")->capture_default_str()->check(CLI::ExistingFile);
    trace->add_option("--angle", options.incidenceDeg, "Incidence angle in degrees")->capture_default_str();
    trace->add_option("--azimuth", options.azimuthDeg, "Azimuth of the incident ray in degrees")->capture_default_str();
    trace->add_option("--rays", options.rays, "Rays to trace")->capture_default_str()->check(CLI::PositiveNumber);
    trace->add_option("--threads", options.threads, "Threads calling the plug-in at once")->capture_default_str()->check(CLI::Range(1, 1024));
    trace->add_option("--seed", options.seed, "Seed from which every ray's seed is derived")->capture_default_str();
    trace->add_option("--normal", options.normal, "Surface normal x,y,z")->delimiter(',')->expected(3);
    trace->add_option("--transmission", options.transmission, "Value of the Transmission parameter")->capture_default_str();
    trace->add_option("--png", png, "Write a heat map of sampled against expected offsets");

    // demo
    CLI::App* demo = app.add_subcommand("demo", "Make example tables, trace six angles, show the results");
    fs::path demoOut;
    int demoThreads = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
    demo->add_option("--out", demoOut, "Folder for the example tables and heat maps (default: a new temporary one)");
    demo->add_option("--threads", demoThreads, "Threads calling the plug-in at once, 1 to 1024")
        ->capture_default_str()->check(CLI::Range(1, 1024));
    demo->footer("Exit status: 0 done; 1 a step failed; 2 a usage error. The demo's folder stays.");
    // Refuse a file as --out before any work
    demo->callback([&] {
        if (std::string problem = FolderProblem(demoOut); !demoOut.empty() && !problem.empty())
            throw CLI::ValidationError("--out", problem);
    });

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        int status = app.exit(e);
        // A usage error in tables, check or demo, or before any subcommand, exits 2
        if (status != 0 && !trace->parsed()) return 2;
        return status;
    }

    try {
        if (*tables) {
            // Ctrl-C while the set is replaced puts the old one back and exits 130
            DeferInterrupts();
            try {
                MakeTables(tablesOut, model, csv);
            } catch (const Interrupted& e) {
                std::cerr << "scatter-probe: " << e.what() << "\n";
                return InterruptedStatus;
            }
            std::cout << "wrote " << (tablesOut / "KTZ").string() << " (bins 101 to 501)\n";
            return 0;
        }
        if (*check) return Check(checkDir, checkAll, checkJson);
        if (*trace) {
            options.progress = isatty(fileno(stderr)) != 0;
            TraceReport report = RunTrace(options);
            PrintReport(options, report);
            if (!png.empty()) {
                WriteHeatMap(png, report.sampledHistogram, report.expectedHistogram);
                std::cout << "heat map: " << png << " (traced left, expected right; alpha to the right, beta up)\n";
            }
            return 0;
        }
        return Demo(demoOut, demoThreads);
    } catch (const std::exception& e) {
        std::cerr << "scatter-probe: " << e.what() << "\n";
        return 1;
    }
}
