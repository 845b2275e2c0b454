// scatter-probe: make, check and trace table sets for the scatter plug-in.
#include <CLI/CLI.hpp>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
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

#include "Density.h"
#include "HeatMap.h"
#include "Report.h"
#include "TableSet.h"
#include "Trace.h"
#include "tools/PluginLoader.h"

using namespace probe;

namespace {

std::string DefaultPlugin() { return ExecutableDirectory() + "/" + PluginFileName; }

std::string Format(const char* format, double a, double b = 0, double c = 0, double d = 0) {
    char text[256];
    std::snprintf(text, sizeof text, format, a, b, c, d);
    return text;
}

// Write a table set from the Gaussian model or from five CSV grids.
void MakeTables(const fs::path& out, const GaussianModel& model, const std::vector<std::string>& csv) {
    std::array<Density, BinCount> densities;
    for (int k = 0; k < BinCount; ++k)
        densities[k] = csv.empty() ? GaussianDensity(model, BinAngleDeg(k)) : ReadDensityCsv(csv[k]);
    WriteTablesFromDensities(out, densities);
}

int Check(const fs::path& dir) {
    if (!fs::is_directory(dir)) throw std::runtime_error(dir.string() + ": no such folder");
    CheckResult result = CheckTableSet(dir);
    for (const BinSummary& b : result.bins) {
        std::cout << "bin " << b.id << " (" << (b.id / 100 - 1) * 5 << " deg): ";
        if (!b.readable) {
            std::cout << "unreadable\n";
            continue;
        }
        std::cout << (b.faults == 0 ? "ok" : std::to_string(b.faults) + " faults") << ", " << b.bytes
                  << " bytes, median offsets alpha " << Format("%+.5f", b.medianAlpha) << " beta "
                  << Format("%+.5f", b.medianBeta) << "\n";
    }
    const std::size_t shown = 20;
    for (std::size_t i = 0; i < result.faults.size() && i < shown; ++i) {
        const Fault& f = result.faults[i];
        std::cerr << f.file << ": " << f.where << ": " << f.problem << "\n";
    }
    if (result.faults.size() > shown) std::cerr << "... and " << result.faults.size() - shown << " more faults\n";
    std::cout << (result.faults.empty() ? "the table set is sound\n"
                                        : std::to_string(result.faults.size()) + " faults found\n");
    return result.faults.empty() ? 0 : 1;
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

int Demo(fs::path out, int threads) {
    if (out.empty()) {
        auto stamp = std::chrono::system_clock::now().time_since_epoch().count();
        out = fs::temp_directory_path() / ("scatter-probe-demo-" + std::to_string(stamp));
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
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"scatter-probe: make, check and trace table sets for the MVT93627XY scatter plug-in.\n"
                 "With no subcommand it runs the demo."};
    app.require_subcommand(0, 1);

    // tables
    CLI::App* tables = app.add_subcommand("tables", "Write a table set (five bin files in DIR/KTZ) from a density");
    fs::path tablesOut;
    GaussianModel model;
    std::vector<std::string> csv;
    tables->add_option("--out", tablesOut, "Base directory to write; the files go to DIR/KTZ")->required();
    auto csvOption = tables->add_option("--csv", csv,
        "Five CSV grids, for 0, 5, 10, 15 and 20 deg: 128 rows of 128 values; row j is the second axis "
        "(top row beta +0.015), column i the first (left column alpha -0.015)")->expected(5)->check(CLI::ExistingFile);
    std::vector<CLI::Option*> gaussian = {
        tables->add_option("--centre-alpha", model.centreAlpha, "Gaussian centre on the first axis at 0 deg"),
        tables->add_option("--centre-beta", model.centreBeta, "Gaussian centre on the second axis at 0 deg"),
        tables->add_option("--drift-alpha", model.driftAlpha, "Change of the first-axis centre from 0 to 20 deg"),
        tables->add_option("--drift-beta", model.driftBeta, "Change of the second-axis centre from 0 to 20 deg"),
        tables->add_option("--sigma-alpha", model.sigmaAlpha, "Gaussian width on the first axis at 0 deg")->capture_default_str(),
        tables->add_option("--sigma-beta", model.sigmaBeta, "Gaussian width on the second axis at 0 deg")->capture_default_str(),
        tables->add_option("--widen", model.widen, "Factor by which the widths grow from 0 to 20 deg")->capture_default_str(),
    };
    for (CLI::Option* g : gaussian) g->excludes(csvOption);

    // check
    CLI::App* check = app.add_subcommand("check", "Validate a table set: files, sizes, ranges and order of every row");
    fs::path checkDir;
    check->add_option("DIR", checkDir, "Base directory holding KTZ/")->required();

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
    options.plugin = DefaultPlugin();
    TraceText traceText;
    std::string png, json;
    bool strict = false;
    const CLI::Validator finite(
        [](std::string& text) {
            char* end = nullptr;
            double v = std::strtod(text.c_str(), &end);
            return !text.empty() && *end == '\0' && std::isfinite(v) ? std::string() : "must be a finite number";
        },
        "FINITE");
    trace->add_option("--tables", options.tables, "Base directory of the table set")->required()->check(CLI::ExistingDirectory);
    trace->add_option("--plugin", options.plugin, "The plug-in module (a relative path means the working directory)")->capture_default_str()->check(CLI::ExistingFile);
    trace->add_option("--angle", options.incidenceDeg, "Incidence angle in degrees, -20 to 20")->capture_default_str()->check(finite);
    trace->add_option("--azimuth", options.azimuthDeg, "Azimuth of the incident ray in degrees")->capture_default_str()->check(finite);
    trace->add_option("--rays", traceText.rays, "Rays to trace, 1 or more")->capture_default_str();
    trace->add_option("--threads", traceText.threads, "Threads calling the plug-in at once, 1 to 1024")->capture_default_str();
    trace->add_option("--seed", traceText.seed, "Seed from which every ray's seed is derived, 0 or more")->capture_default_str();
    trace->add_option("--normal", traceText.normal, "Surface normal X,Y,Z")->capture_default_str();
    trace->add_option("--transmission", options.transmission, "Value of the Transmission parameter")->capture_default_str()->check(finite);
    trace->add_option("--png", png, "Write a heat map of sampled against expected offsets");
    trace->add_option("--json", json, "Write every figure of the report, with its standard error, as one JSON object");
    trace->add_flag("--strict", strict, "Exit 1 when a figure is marked or the fit against the tables has p below 0.001");

    // demo
    CLI::App* demo = app.add_subcommand("demo", "Make example tables, trace six angles, show the results");
    fs::path demoOut;
    int demoThreads = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
    demo->add_option("--out", demoOut, "Folder for the example tables and heat maps (default: a new temporary one)");
    demo->add_option("--threads", demoThreads, "Threads calling the plug-in at once")->capture_default_str();

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // Help asked for exits 0; every usage error exits 2
        return app.exit(e) == 0 ? 0 : ExitUsage;
    }

    try {
        if (*tables) {
            MakeTables(tablesOut, model, csv);
            std::cout << "wrote " << (tablesOut / "KTZ").string() << " (bins 101 to 501)\n";
            return 0;
        }
        if (*check) return Check(checkDir);
        if (*trace) {
            std::string problem = ReadTraceText(traceText, &options);
            if (!problem.empty()) {
                std::cerr << "scatter-probe trace: " << problem << "\nRun with --help for more information.\n";
                return ExitUsage;
            }
            options.progress = isatty(fileno(stderr)) != 0 ? Progress::Bar : Progress::Lines;
            InstallInterruptHandler();
            TraceReport report = RunTrace(options);
            WriteTraceReport(std::cout, options, report);
            if (report.interrupted) {
                std::cout << "interrupted: no output file written\n";
                return ExitInterrupted;
            }
            if (!png.empty() && report.scattered > 0) {
                WriteHeatMap(png, report.sampledHistogram, report.expectedHistogram);
                std::cout << "heat map: " << png << " (traced left, expected right; alpha to the right, beta up)\n";
            }
            if (!json.empty()) WriteFileWhole(json, TraceReportJson(options, report).dump(2) + "\n");
            return TraceExitStatus(report, strict);
        }
        return Demo(demoOut, demoThreads);
    } catch (const std::exception& e) {
        std::cerr << "scatter-probe: " << e.what() << "\n";
        return 1;
    }
}
