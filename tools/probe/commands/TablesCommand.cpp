// scatter-probe tables: write a table set from a model, CSV grids or measured files.
#include <algorithm>
#include <iostream>

#include "tools/probe/commands/CommandLine.h"
#include "tools/probe/commands/Commands.h"
#include "tools/probe/commands/PathOptions.h"
#include "tools/probe/sources/AbgSource.h"
#include "tools/probe/sources/GridSourceSets.h"
#include "tools/probe/sources/measured/MeasuredImport.h"
#include "tools/probe/system/FormatNumbers.h"
#include "tools/probe/system/Interrupts.h"
#include "tools/probe/system/OutputFile.h"
#include "tools/probe/tableset/Check.h"
#include "tools/probe/tableset/TableSetLock.h"
#include "tools/probe/tableset/TableSetWriter.h"
#include "tools/probe/trace/Expected.h"

namespace fs = std::filesystem;

namespace probe {

namespace {

struct TablesOptions {
    fs::path out;
    GaussianModel model;
    std::vector<std::string> csv;
    std::vector<double> abg;
    MeasuredOptions measured;
    double wait = 0;
    bool strict = false;
    double totalPower = 0.0;  // --total-power, when given
    bool totalPowerGiven = false;
    double wavelengthUm = 0.0;  // --wavelength, when given
    bool wavelengthGiven = false;
};

// Each folder among --measured's paths replaced by the regular files in it, by
// name (as UTF-8), so that a set never depends on the order a shell lists files in.
void ExpandMeasuredFolders(std::vector<std::string>* paths) {
    std::vector<std::string> expanded;
    for (const std::string& path : *paths) {
        std::error_code error;
        fs::path folder = PathFromUtf8(path);
        if (!fs::is_directory(folder, error)) {
            expanded.push_back(path);
            continue;
        }
        std::vector<std::string> inside;
        for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
            if (it->is_regular_file(error)) {
                // The folder as given, then the file's name in UTF-8
                std::u8string name = it->path().filename().u8string();
                bool ended = path.back() == '/' || path.back() == '\\';
                inside.push_back(path + (ended ? "" : "/") + std::string(name.begin(), name.end()));
            }
        if (error) throw UsageError("--measured: the folder " + path + " cannot be listed (" + error.message() + ")");
        if (inside.empty()) throw UsageError("--measured: the folder " + path + " holds no files; give one with measured files");
        std::sort(inside.begin(), inside.end());
        expanded.insert(expanded.end(), inside.begin(), inside.end());
    }
    *paths = std::move(expanded);
}

// Refuse a file as --out, and a model the grid cannot hold, before any work; --out
// becomes the base directory by the rule every subcommand follows (a KTZ folder means its parent).
void RequireSoundOptions(TablesOptions& o) {
    if (std::string problem = FolderProblem(o.out); !problem.empty()) throw UsageError("--out: " + problem);
    try {
        o.out = ResolveBaseDirectory(o.out);
    } catch (const std::runtime_error& e) {
        throw UsageError("--out: " + std::string(e.what()));
    }
    if (!o.abg.empty()) {
        if (std::string refused = RefuseAbgModel({o.abg[0], o.abg[1], o.abg[2]}); !refused.empty())
            throw UsageError("--abg: " + refused);
    } else if (!o.measured.files.empty()) {
        if (o.totalPowerGiven && !(o.totalPower > 0.0 && o.totalPower <= 1.0))
            throw UsageError(FormatNumbers("--total-power %g: a total integrated scatter is a share of the incident "
                                           "power, above 0 and at most 1",
                                           o.totalPower));
        if (o.wavelengthGiven && !(o.wavelengthUm > 0.0))
            throw UsageError(FormatNumbers("--wavelength %g: a wavelength in micrometres must be positive", o.wavelengthUm));
        // Measured files given twice, or options that mean nothing for them, before any is read
        if (std::string problem = FindMeasuredUsageProblem(o.measured); !problem.empty()) throw UsageError(problem);
    } else if (o.csv.empty()) {
        try {
            ValidateGaussianModel(o.model);
        } catch (const std::invalid_argument& e) {
            throw UsageError(e.what());
        }
    }
}

// Each source makes five densities and its record; all are written the same way.
MadeSet MakeSet(TablesOptions& o) {
    if (!o.abg.empty()) return MakeAbgSet({o.abg[0], o.abg[1], o.abg[2]});
    if (!o.measured.files.empty()) {
        o.measured.progress = ErrorsGoToTerminal();
        if (o.totalPowerGiven) o.measured.totalPower = o.totalPower;
        if (o.wavelengthGiven) o.measured.wavelengthUm = o.wavelengthUm;
        return MakeMeasuredSet(o.measured);
    }
    if (!o.csv.empty()) return MakeCsvGridSet(o.csv);
    return MakeGaussianSet(o.model);
}

// With --strict a set of under-sampled bins is an error, before anything is written.
void RefuseUnderSampled(const MadeSet& set) {
    std::string bins = UnderSampledBins(set);
    if (bins.empty()) return;
    std::string why;
    for (const BinRecord& b : set.bins)
        for (std::size_t i = 0; i < b.warningKinds.size(); ++i)
            if (b.warningKinds[i] == warning_kind::UnderSampled)
                why += "\n  bin " + std::to_string(b.id) + ": " + b.warnings[i];
    throw std::runtime_error("--strict: the points of bin" + std::string(bins.find(',') != std::string::npos ? "s " : " ") +
                             bins + " sample the lobe too coarsely, and no table set was written:" + why);
}

}  // namespace

int TablesCommand(int argc, char** argv) {
    CLI::App app{"Write a table set (five bin files in DIR/KTZ) from a density", "scatter-probe tables"};
    TablesOptions o;
    AddPathOption(&app, "--out", &o.out, "Base directory to write, perhaps the host's data folder: the five bin files "
                  "in DIR/KTZ, DIR/source-density and DIR/table-set.json are replaced all together or not "
                  "at all; nothing else in DIR is touched")->required();
    CLI::Option* csv = app.add_option("--csv", o.csv,
        "Five CSV grids, for 0, 5, 10, 15 and 20 deg: 128 rows of 128 values; row j is the second axis "
        "(top row beta +0.015), column i the first (left column alpha -0.015)")
        ->expected(5)->check(ReadableFile())->type_name("PATH");
    GaussianModel& m = o.model;
    std::vector<CLI::Option*> gaussian = {
        AddNumberOption(&app, "--centre-alpha", &m.centreAlpha, "Gaussian centre on the first axis at 0 deg"),
        AddNumberOption(&app, "--centre-beta", &m.centreBeta, "Gaussian centre on the second axis at 0 deg"),
        AddNumberOption(&app, "--drift-alpha", &m.driftAlpha, "Change of the first-axis centre from 0 to 20 deg"),
        AddNumberOption(&app, "--drift-beta", &m.driftBeta, "Change of the second-axis centre from 0 to 20 deg"),
        AddNumberOption(&app, "--sigma-alpha", &m.sigmaAlpha, "Gaussian width on the first axis at 0 deg, at least "
                        "half a grid step (0.00011812 will do)")->capture_default_str(),
        AddNumberOption(&app, "--sigma-beta", &m.sigmaBeta, "Gaussian width on the second axis at 0 deg, at least "
                        "half a grid step")->capture_default_str(),
        AddNumberOption(&app, "--widen", &m.widen, "Factor by which the widths grow from 0 to 20 deg")
            ->capture_default_str(),
    };
    for (CLI::Option* g : gaussian) g->excludes(csv);
    // The ABg model or measured files; every source writes table-set.json
    CLI::Option* abg = app.add_option("--abg", o.abg, "ABg model A B G: BSDF = A / (B + |b - b0|^G), b the "
                                      "projected direction, b0 the specular one")->expected(3)->type_name("NUMBER");
    MeasuredOptions& measured = o.measured;
    CLI::Option* measuredOption = app.add_option("--measured", measured.files,
        "Measured scatter files, goniophotometer text (#format: ...) or comma-separated angle tables (VARS ...), or "
        "folders, each standing for every regular file in it, by name")
        ->expected(1, 1 << 20)->check(ReadableFileOrFolder())->type_name("PATH");
    std::vector<CLI::Option*> measuredOnly = {
        app.add_option("--units", measured.units, "Read every value as bsdf, dsf or relative (a DSF of unknown "
                       "scale, as a detector's readings), whatever the file says")
            ->check(OneOf({"bsdf", "dsf", "relative"}))->type_name("UNITS"),
        AddNumberOption(&app, "--total-power", &o.totalPower, "Scale relative values so that each measurement's "
                        "total power T is this calibrated total integrated scatter (needs 90 % of the hemisphere)",
                        "T"),
        AddNumberOption(&app, "--wavelength", &o.wavelengthUm, "Of spectral files: the wavelength in micrometres "
                        "(their lambda are in nm) to take, the nearest listed or interpolated between two", "UM"),
        app.add_option("--side", measured.side, "Keep reflection or transmission where the data hold both")
            ->check(OneOf({"reflection", "transmission"}))->type_name("SIDE"),
        app.add_flag("--degrees", measured.degrees, "Angles of comma-separated tables are in degrees"),
        app.add_option("--column", measured.column, "Value column of a comma-separated table to use")
            ->type_name("NAME"),
        app.add_option("--extend", measured.extend, "Serve bins outside the measured angles from the nearest one")
            ->check(OneOf({"nearest"}))->type_name("RULE"),
    };
    measuredOnly.push_back(app.add_flag("--strict", o.strict, "Exit 1 and write nothing when the points of any bin "
                                        "sample its lobe too coarsely (an under-sampled warning)"));
    for (CLI::Option* option : measuredOnly) option->needs(measuredOption);
    abg->excludes(csv)->excludes(measuredOption);
    measuredOption->excludes(csv);
    for (CLI::Option* g : gaussian) g->excludes(abg)->excludes(measuredOption);
    AddWaitOption(&app, &o.wait, "another run writing or reading DIR");
    app.footer("A bin more than 1 % of whose lobe lies outside +-0.015 is warned about.\n"
               "Exit status: 0 written; 1 an input is faulty or a step failed (the old set stays as it was); "
               "2 a usage error; 130 stopped by Ctrl-C (the old set put back).");
    if (std::optional<int> status = ParseCommandLine(app, argc, argv)) return *status;
    o.totalPowerGiven = app.count("--total-power") > 0;
    o.wavelengthGiven = app.count("--wavelength") > 0;

    return RunReportingFailures("tables", [&] {
        ExpandMeasuredFolders(&o.measured.files);
        RequireSoundOptions(o);
        // Ctrl-C while the set is replaced puts the old one back and exits 130
        CatchInterrupts(InterruptMode::DeferAll);
        // One run at a time writes DIR; first it recovers what a stopped run left unfinished
        TableSetLock lock = TableSetLock::ForWriting(o.out, o.wait);
        for (const std::string& done : RecoverUnfinishedWrites(o.out)) std::cout << done << "\n";
        MadeSet set = MakeSet(o);
        if (o.strict) RefuseUnderSampled(set);
        set.madeBy = MadeByRecord(CommandLineText(argc, argv));
        WriteMadeSet(o.out, std::move(set), std::cout);
        lock.KeepFolders();
        for (const std::string& w : SourceDepartureWarnings(o.out)) std::cout << "warning: " << w << "\n";
        // A set written where the plug-in cannot be given it is still written, but said so
        PluginView view = DescribePluginView(ResolveCheckTarget(o.out).base);
        if (!view.accepted)
            std::cout << "warning: the base directory " << view.baseDirectory << " is " << view.bytes
                      << " bytes, over the " << MaxBaseDirectoryBytes
                      << " the plug-in accepts: it would refuse every ray; move the set to a shorter path\n";
        std::cout << "wrote " << (o.out / "KTZ").string() << " (bins 101 to 501)\n";
        return ExitDone;
    });
}

}  // namespace probe
