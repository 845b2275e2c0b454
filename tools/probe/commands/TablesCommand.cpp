// scatter-probe tables: write a table set from a model, CSV grids or measured files.
#include <iostream>

#include "tools/probe/commands/CommandLine.h"
#include "tools/probe/commands/Commands.h"
#include "tools/probe/commands/PathOptions.h"
#include "tools/probe/sources/AbgSource.h"
#include "tools/probe/sources/GridSourceSets.h"
#include "tools/probe/sources/measured/MeasuredImport.h"
#include "tools/probe/system/Interrupts.h"
#include "tools/probe/system/OutputFile.h"
#include "tools/probe/tableset/Check.h"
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
};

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
        return MakeMeasuredSet(o.measured);
    }
    if (!o.csv.empty()) return MakeCsvGridSet(o.csv);
    return MakeGaussianSet(o.model);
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
                        "0.00011811 (half a grid step)")->capture_default_str(),
        AddNumberOption(&app, "--sigma-beta", &m.sigmaBeta, "Gaussian width on the second axis at 0 deg, at least "
                        "0.00011811")->capture_default_str(),
        AddNumberOption(&app, "--widen", &m.widen, "Factor by which the widths grow from 0 to 20 deg")
            ->capture_default_str(),
    };
    for (CLI::Option* g : gaussian) g->excludes(csv);
    // The ABg model or measured files; every source writes table-set.json
    CLI::Option* abg = app.add_option("--abg", o.abg, "ABg model A B G: BSDF = A / (B + |b - b0|^G), b the "
                                      "projected direction, b0 the specular one")->expected(3)->type_name("NUMBER");
    MeasuredOptions& measured = o.measured;
    CLI::Option* measuredOption = app.add_option("--measured", measured.files,
        "Measured scatter files, goniophotometer text (#format: ...) or comma-separated angle tables (VARS ...)")
        ->expected(1, 1 << 20)->check(ReadableFile())->type_name("PATH");
    std::vector<CLI::Option*> measuredOnly = {
        app.add_option("--units", measured.units, "Read every value as bsdf or dsf, whatever the file says")
            ->check(OneOf({"bsdf", "dsf"}))->type_name("UNITS"),
        app.add_option("--side", measured.side, "Keep reflection or transmission where the data hold both")
            ->check(OneOf({"reflection", "transmission"}))->type_name("SIDE"),
        app.add_flag("--degrees", measured.degrees, "Angles of comma-separated tables are in degrees"),
        app.add_option("--column", measured.column, "Value column of a comma-separated table to use")
            ->type_name("NAME"),
        app.add_option("--extend", measured.extend, "Serve bins outside the measured angles from the nearest one")
            ->check(OneOf({"nearest"}))->type_name("RULE"),
    };
    for (CLI::Option* option : measuredOnly) option->needs(measuredOption);
    abg->excludes(csv)->excludes(measuredOption);
    measuredOption->excludes(csv);
    for (CLI::Option* g : gaussian) g->excludes(abg)->excludes(measuredOption);
    app.footer("A bin more than 1 % of whose lobe lies outside +-0.015 is warned about.\n"
               "Exit status: 0 written; 1 an input is faulty or a step failed (the old set stays as it was); "
               "2 a usage error; 130 stopped by Ctrl-C (the old set put back).");
    if (std::optional<int> status = ParseCommandLine(app, argc, argv)) return *status;

    return RunReportingFailures("tables", [&] {
        RequireSoundOptions(o);
        // Ctrl-C while the set is replaced puts the old one back and exits 130
        CatchInterrupts(InterruptMode::DeferAll);
        MadeSet set = MakeSet(o);
        set.madeBy = MadeByRecord(CommandLineText(argc, argv));
        WriteMadeSet(o.out, std::move(set), std::cout);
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
