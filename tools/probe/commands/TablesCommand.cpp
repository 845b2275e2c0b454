// scatter-probe tables: write a table set from a model, CSV grids or measured files.
#include <algorithm>
#include <cmath>
#include <iostream>

#include "tools/probe/commands/CommandLine.h"
#include "tools/probe/commands/CsvArguments.h"
#include "tools/probe/commands/Commands.h"
#include "tools/probe/commands/MeasuredArguments.h"
#include "tools/probe/commands/PathOptions.h"
#include "tools/probe/sources/models/AbgSource.h"
#include "tools/probe/sources/grids/GridSourceSets.h"
#include "tools/probe/sources/fit/FitRecord.h"
#include "tools/probe/sources/models/ScatterModels.h"
#include "tools/probe/sources/measured/MeasuredImport.h"
#include "tools/probe/sources/measured/SamplingCheck.h"
#include "tools/probe/sources/measured/SpecularExclusion.h"
#include "tools/probe/system/FormatNumbers.h"
#include "tools/probe/system/Interrupts.h"
#include "tools/probe/system/OutputFile.h"
#include "tools/probe/tableset/Check.h"
#include "tools/probe/tableset/TableSetLock.h"
#include "tools/probe/tableset/SwapRecovery.h"
#include "tools/probe/tableset/TableSetWriter.h"
#include "tools/probe/trace/ImpliedDistribution.h"
#include "tools/probe/trace/Trace.h"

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
    bool acceptUnderSampled = false;  // --accept-under-sampled
    double totalPower = 0.0;  // --total-power, when given
    bool totalPowerGiven = false;
    double wavelengthUm = 0.0;  // --wavelength, when given
    bool wavelengthGiven = false;
    bool excludeSpecularGiven = false;  // --exclude-specular, whose 0 is refused
    // The other models, a fit, a surface's spectrum or roughness
    std::vector<double> harveyShack, kCorrelation;
    std::string fit, psd;
    bool acceptMisfit = false;  // --accept-misfit: the tables of a fit that does not describe its data
    double roughness = NAN, correlationLength = NAN, wavelength = NAN, reflectance = NAN;
    std::uint64_t importThreads = 0;  // --threads, as parsed; measured.threads once the line is parsed
    // True for the three sources that go through MakeRayleighRiceSet and so need a wavelength. A
    // correlation length alone does not count; RequireSoundModelOptions refuses it before asking
    // this.
    bool Spectrum() const { return !kCorrelation.empty() || !psd.empty() || !std::isnan(roughness); }
};

// A check that a --csv argument, a file or the file of an ANGLE=FILE pair, can be read.
CLI::Validator ReadableCsvArgument() {
    // In a CLI11 check the returned string is the error message, and an empty one lets the
    // argument pass.
    return CLI::Validator(
        [](std::string& text) {
            // With 5=b.csv the pair holds 5 and b.csv, and only b.csv is looked up; an argument
            // that is no such pair is looked up whole.
            std::optional<std::pair<double, std::string>> pair = SplitAnglePair(text);
            if (pair && pair->second.empty()) return text + ": no file after '='; give ANGLE=FILE";
            return DescribeInputFileProblem(PathFromUtf8(pair ? pair->second : text));
        },
        "");
}

// The model sources' options: each needs its own, and the spectra need the wavelength.
void RequireSoundModelOptions(const TablesOptions& o) {
    if (!std::isnan(o.correlationLength) && std::isnan(o.roughness))
        throw UsageError("--correlation-length needs --roughness SIGMA_NM");
    if (!std::isnan(o.roughness) && std::isnan(o.correlationLength))
        throw UsageError("--roughness needs --correlation-length UM, the 1/e length of the surface's autocovariance");
    if (o.Spectrum()) {
        if (std::isnan(o.wavelength))
            throw UsageError(std::string(!o.kCorrelation.empty() ? "--k-correlation" : !o.psd.empty() ? "--psd" :
                                         "--roughness") + " needs --wavelength UM");
        if (std::string refused = FindWavelengthAndReflectanceProblem(o.wavelength, std::isnan(o.reflectance) ? 1.0 :
                                                                      o.reflectance); !refused.empty())
            throw UsageError(refused);
        if (o.measured.side == "transmission")
            throw UsageError("--side transmission: the Rayleigh-Rice sources (--k-correlation, --psd, --roughness) "
                             "are for reflection; scatter through a rough interface scales as (n - 1)^2, a "
                             "different formula");
    } else if ((!std::isnan(o.wavelength) && o.measured.files.empty()) || !std::isnan(o.reflectance)) {
        throw UsageError(std::string(!std::isnan(o.reflectance) ? "--reflectance" : "--wavelength") +
                         " is for the surface sources --k-correlation, --psd and --roughness" +
                         (std::isnan(o.reflectance) ? " and spectral measured files" : "") + ": leave it out");
    }
    if (!o.harveyShack.empty())
        if (std::string refused = FindHarveyShackProblem({o.harveyShack[0], o.harveyShack[1], o.harveyShack[2]});
            !refused.empty())
            throw UsageError("--harvey-shack: " + refused);
    if (!o.kCorrelation.empty())
        if (std::string refused = FindKCorrelationProblem(o.kCorrelation[0], o.kCorrelation[1], o.kCorrelation[2]);
            !refused.empty())
            throw UsageError("--k-correlation: " + refused);
    if (!std::isnan(o.roughness))
        if (std::string refused = FindRoughnessProblem(o.roughness, o.correlationLength); !refused.empty())
            throw UsageError(refused);
}

// A set from one of the model sources, or nothing when none was given.
std::optional<MadeSet> MakeModelSet(const TablesOptions& o) {
    double r = std::isnan(o.reflectance) ? 1.0 : o.reflectance;
    if (!o.harveyShack.empty()) return MakeHarveyShackSet({o.harveyShack[0], o.harveyShack[1], o.harveyShack[2]});
    if (!o.kCorrelation.empty())
        return MakeRayleighRiceSet(
            {KCorrelationSpectrum(o.kCorrelation[0], o.kCorrelation[1], o.kCorrelation[2]), o.wavelength, r});
    if (!std::isnan(o.roughness))
        return MakeRayleighRiceSet({GaussianSpectrum(o.roughness, o.correlationLength), o.wavelength, r});
    if (!o.psd.empty()) return MakeRayleighRiceSet({TabulatedSpectrum(ReadPsdFile(o.psd), o.psd), o.wavelength, r});
    if (!o.fit.empty()) return MakeFittedSet(o.fit, o.acceptMisfit);
    return std::nullopt;
}

// The ABg model is not counted here, because RequireSoundOptions has dealt with it in an earlier
// branch.
bool MakesModel(const TablesOptions& o) { return !o.harveyShack.empty() || !o.fit.empty() || o.Spectrum(); }

// Refuse a file as --out, and a model the grid cannot hold, before any work; --out
// becomes the base directory by the rule every subcommand follows (a KTZ folder means its parent).
void RequireSoundOptions(TablesOptions& o) {
    if (std::string problem = FindFolderProblem(o.out); !problem.empty()) throw UsageError("--out: " + problem);
    try {
        o.out = ResolveBaseDirectory(o.out);
    } catch (const std::runtime_error& e) {
        throw UsageError("--out: " + std::string(e.what()));
    }
    RequireSoundModelOptions(o);
    if (!o.abg.empty()) {
        if (std::string refused = FindAbgModelProblem({o.abg[0], o.abg[1], o.abg[2]}); !refused.empty())
            throw UsageError("--abg: " + refused);
    } else if (!o.measured.files.empty()) {
        if (o.totalPowerGiven && !(o.totalPower > 0.0 && o.totalPower <= 1.0))
            throw UsageError(FormatNumbers("--total-power %g: a total integrated scatter is a share of the incident "
                                           "power, above 0 and at most 1",
                                           o.totalPower));
        if (o.wavelengthGiven && !(o.wavelengthUm > 0.0))
            throw UsageError(FormatNumbers("--wavelength %g: a wavelength in micrometres must be positive", o.wavelengthUm));
        if (o.excludeSpecularGiven)
            if (std::string problem = FindSpecularOptionProblem(o.measured.excludeSpecularDeg, o.measured.resolutionDeg, true);
                !problem.empty())
                throw UsageError(problem);
        // Measured files given twice, or options that mean nothing for them, before any is read
        if (std::string problem = FindMeasuredUsageProblem(o.measured); !problem.empty()) throw UsageError(problem);
    } else if (o.csv.empty() && !MakesModel(o)) {
        RefuseUnusableGaussianModel(o.model);
    }
}

// Each source makes five densities and its record; all are written the same way.
MadeSet MakeSet(TablesOptions& o) {
    if (!o.abg.empty()) return MakeAbgSet({o.abg[0], o.abg[1], o.abg[2]});
    // The set is moved out of the optional, which spares a copy of its densities.
    if (std::optional<MadeSet> set = MakeModelSet(o)) return std::move(*set);
    if (!o.measured.files.empty()) {
        o.measured.progress = ErrorsGoToTerminal();
        // Total power and wavelength are handed on only when typed, so the measured options
        // otherwise keep their own resting values and never receive the 0 or NaN used here.
        if (o.totalPowerGiven) o.measured.totalPower = o.totalPower;
        if (o.wavelengthGiven) o.measured.wavelengthUm = o.wavelengthUm;
        return MakeMeasuredSet(o.measured);
    }
    if (!o.csv.empty()) return MakeCsvGridSet(o.csv);
    return MakeGaussianSet(o.model);
}

// Whether `base` holds a set tables wrote: a bin file or a record.
bool HoldsTableSet(const fs::path& base) {
    // With an error code fs::exists reports a failure as false instead of throwing, so a path that
    // cannot be examined counts as absent.
    std::error_code error;
    bool held = fs::exists(base / TableSetRecord, error);
    // One file is enough: a directory with a single bin file and no record still counts as holding
    // a set.
    for (int k = 0; k < BinCount; ++k) held |= fs::exists(BinFilePath(base, k), error);
    return held;
}

// The rule for bins whose sampling is in doubt: refused by default, written with
// --accept-under-sampled, and with --strict the bins warned of refused too.
UnderSampledRule SamplingRuleOf(const TablesOptions& o) {
    if (o.acceptUnderSampled) return UnderSampledRule::Accept;
    return o.strict ? UnderSampledRule::Strict : UnderSampledRule::Refuse;
}

// The sources a set is made from, each with its options: those that choose the source, and those that
// only refine it. Options of two sources exclude each other, and a refining option needs the first option
// that chooses its source (TieSourceOptions). --correlation-length, --wavelength, --reflectance and --side
// serve more than one source, and are checked once the line is parsed (RequireSoundOptions).
struct SourceOptions {
    const char* source;
    std::vector<const char*> choosing, refining;
};
const std::vector<SourceOptions> SetSources = {
    {"CSV grids", {"--csv"}, {}},
    {"Gaussian model",
     {"--centre-alpha", "--centre-beta", "--drift-alpha", "--drift-beta", "--sigma-alpha", "--sigma-beta", "--widen"},
     {}},
    {"ABg model", {"--abg"}, {}},
    {"measured files",
     {"--measured"},
     {"--units", "--total-power", "--degrees", "--column", "--extend", "--exclude-specular", "--resolution",
      "--threads", "--strict", "--accept-under-sampled"}},
    {"Harvey-Shack model", {"--harvey-shack"}, {}},
    {"K-correlation spectrum", {"--k-correlation"}, {}},
    {"tabulated spectrum", {"--psd"}, {}},
    {"Gaussian spectrum", {"--roughness"}, {}},
    {"model fit", {"--fit"}, {"--accept-misfit"}},
};

// Tie the options of SetSources: those of two sources exclude each other, and each refining one needs its source.
void TieSourceOptions(CLI::App& app) {
    for (std::size_t i = 0; i < SetSources.size(); ++i) {
        const SourceOptions& source = SetSources[i];
        for (const char* refining : source.refining)
            app.get_option(refining)->needs(app.get_option(source.choosing[0]));
        for (std::size_t j = i + 1; j < SetSources.size(); ++j)
            for (const char* mine : source.choosing)
                for (const char* theirs : SetSources[j].choosing)
                    app.get_option(mine)->excludes(app.get_option(theirs));
    }
}

// The CSV grids' option.
void AddCsvOption(CLI::App& app, TablesOptions& o) {
    app.add_option("--csv", o.csv,
        "Five CSV grids, for 0, 5, 10, 15 and 20 deg in that order, or as ANGLE=FILE pairs (0=a.csv 5=b.csv ...): "
        "128 rows of 128 values; row j is the second axis (top row beta +0.015), column i the first (left column "
        "alpha -0.015)")
        ->expected(5)->check(ReadableCsvArgument())->type_name("PATH");
}

// The Gaussian model's options, each with its default shown.
void AddGaussianOptions(CLI::App& app, GaussianModel& m) {
    AddNumberOption(&app, "--centre-alpha", &m.centreAlpha, "Gaussian centre on the first axis at 0 deg");
    AddNumberOption(&app, "--centre-beta", &m.centreBeta, "Gaussian centre on the second axis at 0 deg");
    AddNumberOption(&app, "--drift-alpha", &m.driftAlpha, "Change of the first-axis centre from 0 to 20 deg");
    AddNumberOption(&app, "--drift-beta", &m.driftBeta, "Change of the second-axis centre from 0 to 20 deg");
    AddNumberOption(&app, "--sigma-alpha", &m.sigmaAlpha, "Gaussian width on the first axis at 0 deg, at least "
                    "half a grid step (0.00011812 will do)")->capture_default_str();
    AddNumberOption(&app, "--sigma-beta", &m.sigmaBeta, "Gaussian width on the second axis at 0 deg, at least "
                    "half a grid step")->capture_default_str();
    AddNumberOption(&app, "--widen", &m.widen, "Factor by which the widths grow from 0 to 20 deg")
        ->capture_default_str();
}

// The measured files' option, and the options that refine their import.
void AddMeasuredOptions(CLI::App& app, TablesOptions& o) {
    MeasuredOptions& measured = o.measured;
    app.add_option("--measured", measured.files,
        "Measured scatter files, goniophotometer text (#format: ...) or comma-separated angle tables (VARS ...)" +
        MeasuredArgumentsHelp())
        ->expected(1, 1 << 20)->check(ReadableFileOrFolder())->type_name("PATH");
    app.add_option("--units", measured.units, "Read every value as bsdf, dsf or relative (a DSF of unknown "
                   "scale, as a detector's readings), whatever the file says")
        ->check(OneOf({"bsdf", "dsf", "relative"}))->type_name("UNITS");
    AddNumberOption(&app, "--total-power", &o.totalPower, "Scale relative values so that each measurement's "
                    "total power T is this calibrated total integrated scatter (needs 90 % of the hemisphere)",
                    "T", NumberRange::Positive);
    app.add_flag("--degrees", measured.degrees, "Angles of comma-separated tables are in degrees");
    app.add_option("--column", measured.column, "Value column of a comma-separated table to use")->type_name("NAME");
    app.add_option("--extend", measured.extend, "Serve bins outside the measured angles from the nearest one: "
                   "shift-invariant (its BSDF held fixed as a function of b - b0) or nearest (its offsets copied)")
        ->check(OneOf({"shift-invariant", "nearest"}))->type_name("RULE");
    // The specular peak set aside, and the resolution its fill is continued down to
    CLI::Option* excludeSpecular = AddNumberOption(&app, "--exclude-specular", &measured.excludeSpecularDeg,
        "Set aside the points within DEG of the unscattered direction (the specular peak) and fill the scatter "
        "under it from the ring to 3 DEG around it", "DEG");
    AddNumberOption(&app, "--resolution", &measured.resolutionDeg, "The instrument's "
        "resolution, down to which --exclude-specular's power law is continued (default: the smallest point "
        "spacing near the unscattered direction)", "DEG")->needs(excludeSpecular);
    o.importThreads = static_cast<std::uint64_t>(AllHardwareThreads(MaxThreads));
    AddCountOption(&app, "--threads", &o.importThreads, {1, MaxThreads, "threads"},
                   "Measured files imported at once (default: every hardware thread); the set is the same for any "
                   "count");
    CLI::Option* strict = app.add_flag("--strict", o.strict,
                                       "Exit 1 and write nothing also where the points of a "
                                       "bin move its widths by more than 5 % or its W by more than 1 % (a "
                                       "sampling-moves-width or sampling-moves-power warning)");
    app.add_flag("--accept-under-sampled", o.acceptUnderSampled,
                 "Write bins whose points sample the lobe too "
                 "coarsely for W and the widths to be judged, or put W more than 5 % or a width more than 25 % off "
                 "(refused by default), the reservation kept in table-set.json (sampling.adequate false) and named "
                 "by trace and report")
        ->excludes(strict);
}

// The other models, a fit's JSON, and a surface's spectrum or roughness; then the options they share.
void AddModelOptions(CLI::App& app, TablesOptions& o) {
    app.add_option("--harvey-shack", o.harveyShack, "Harvey-Shack model P L S: BSDF = P (1 + (x / L)^2)^(S/2), "
                   "x = |b - b0|, P per sr, L > 0, S < 0")->expected(3)->type_name("NUMBER");
    app.add_option("--k-correlation", o.kCorrelation, "K-correlation spectrum A B C (A in um^4, B in um): "
                   "PSD(f) = A / (1 + (B f)^2)^(C/2), Rayleigh-Rice scatter; needs --wavelength")
        ->expected(3)->type_name("NUMBER");
    app.add_option("--psd", o.psd, "A surface's isotropic PSD: first line '# psd 2d' or '# psd 1d', then f "
                   "(cycles/um) and PSD (um^4; um^3 for 1d) per line; needs --wavelength")
        ->check(ReadableFile())->type_name("PATH");
    AddNumberOption(&app, "--roughness", &o.roughness, "Rms roughness in nm of a Gaussian spectrum "
                    "PSD(f) = pi sigma^2 l^2 exp(-(pi l f)^2); needs --correlation-length and --wavelength",
                    "SIGMA_NM");
    app.add_option("--fit", o.fit, "The model of a fit's JSON (scatter-probe fit --json)")
        ->check(ReadableFile())->type_name("FIT.json");
    app.add_flag("--accept-misfit", o.acceptMisfit,
                 "With --fit: write the tables of a fit whose JSON shows that the model does not describe its "
                 "data, the reservation kept in every bin");
    AddNumberOption(&app, "--correlation-length", &o.correlationLength, "The Gaussian spectrum's 1/e length in um",
                    "UM");
    AddNumberOption(&app, "--wavelength", &o.wavelength, "Wavelength in micrometres: of the surface sources, or the "
                    "one to take from spectral measured files (their lambda are in nm; the nearest listed or "
                    "interpolated between two)", "UM", NumberRange::Positive);
    AddNumberOption(&app, "--reflectance", &o.reflectance, "The sample's reflectance R for the surface sources "
                    "(default 1, an upper bound on the scatter)", "R");
    app.add_option("--side", o.measured.side, "Measured files: keep reflection or transmission where the data hold "
                   "both; models: the side the set is for (surface sources: reflection only)")
        ->check(OneOf({"reflection", "transmission"}))->type_name("SIDE");
}

// Take what the parsed line says beyond the values themselves: which options were given, and the thread count.
void TakeParsedLine(const CLI::App& app, TablesOptions& o) {
    o.totalPowerGiven = app.count("--total-power") > 0;
    o.wavelengthGiven = app.count("--wavelength") > 0;
    o.excludeSpecularGiven = app.count("--exclude-specular") > 0;
    o.wavelengthUm = o.wavelength;
    o.measured.threads = static_cast<int>(o.importThreads);
}

// The set made from its source, refused where its points sample a bin's lobe too coarsely (SamplingCheck.h),
// with its record completed: the command line, the side, and the bins that cannot hold their source.
MadeSet MakeRecordedSet(TablesOptions& o, int argc, char** argv) {
    MadeSet set = MakeSet(o);
    // Bins whose W cannot be judged, or is off, are not written without the option that says so
    if (std::string refusal = FindSamplingRefusal(set, SamplingRuleOf(o)); !refusal.empty())
        throw std::runtime_error(refusal);
    if (o.acceptUnderSampled) NoteAcceptedUnderSampled(&set);
    set.madeBy = MadeByRecord(CommandLineText(argc, argv));
    // A model's tables hold the same lobe on either side; the record says which it is for
    if (o.measured.files.empty() && o.measured.side == "transmission" && set.source.contains("side"))
        set.source["side"] = "transmission";
    // Tables that cannot hold their source are said so in the record, as every other warning
    std::array<std::string, BinCount> departures = SourceDepartures(set.densities, o.measured.threads);
    for (int k = 0; k < BinCount; ++k)
        if (!departures[k].empty()) set.bins[k].Warn(warning_kind::DepartsFromSource, departures[k]);
    return set;
}

// Say what the new set leaves behind in `base`: a page report wrote of the old set (not tables' to replace, but it
// no longer describes the set), and a base directory too long for the plug-in (the set is still written).
void NoteWhatTheSetLeaves(const fs::path& base, bool replacing) {
    std::error_code error;
    if (replacing && fs::exists(base / "report.html", error))
        std::cout << "note: " << (base / "report.html").string()
                  << " describes the set before this one; scatter-probe report " << base.string()
                  << " makes it again\n";
    PluginView view = DescribePluginView(ResolveCheckTarget(base).base);
    if (!view.accepted)
        std::cout << "warning: the base directory " << view.baseDirectory << " is " << view.bytes
                  << " bytes, over the " << MaxBaseDirectoryBytes
                  << " the plug-in accepts: it would refuse every ray; move the set to a shorter path\n";
}

// Check the options, make the set and write it whole, holding DIR's lock.
int WriteTables(TablesOptions& o, int argc, char** argv) {
    o.csv = CsvFilesByBin(o.csv);
    ExpandMeasuredArguments(&o.measured.files);
    RequireSoundOptions(o);
    // Ctrl-C while the set is replaced puts the old one back and exits 130
    CatchInterrupts(InterruptMode::DeferAll);
    // One run at a time writes DIR; first it recovers what a stopped run left unfinished
    TableSetLock lock = TableSetLock::ForWriting(o.out, o.wait);
    // Each line said as soon as it is done, and flushed: a run stopped later must not lose it
    RecoverUnfinishedWrites(o.out, [](const std::string& done) { std::cout << done << std::endl; });
    MadeSet set = MakeRecordedSet(o, argc, argv);
    bool replacing = HoldsTableSet(o.out);
    WriteMadeSet(o.out, std::move(set), std::cout);
    lock.KeepFolders();
    NoteWhatTheSetLeaves(o.out, replacing);
    std::cout << "wrote " << (o.out / "KTZ").string() << " (bins 101 to 501)\n";
    return ExitDone;
}

}  // namespace

int TablesCommand(int argc, char** argv) {
    CLI::App app{"Write a table set (five bin files in DIR/KTZ) from a density", "scatter-probe tables"};
    TablesOptions o;
    AddPathOption(&app, "--out", &o.out, "Base directory to write, perhaps the host's data folder: the five bin files "
                  "in DIR/KTZ, DIR/source-density and DIR/table-set.json are replaced all together or not "
                  "at all; nothing else in DIR is touched")->required();
    // Each source's options, in the order --help lists them; every source writes table-set.json
    AddCsvOption(app, o);
    AddGaussianOptions(app, o.model);
    app.add_option("--abg", o.abg, "ABg model A B G: BSDF = A / (B + |b - b0|^G), b the projected direction, b0 "
                   "the specular one")->expected(3)->type_name("NUMBER");
    AddMeasuredOptions(app, o);
    AddModelOptions(app, o);
    TieSourceOptions(app);
    AddWaitOption(&app, &o.wait, "another run writing or reading DIR");
    app.footer("A bin more than 1 % of whose lobe lies outside +-0.015 is warned about; one whose W or T exceeds 1 "
               "within a calibration's 2 % is warned about, beyond it refused.\n"
               "Exit status: 0 written; 1 an input is faulty, a bin's W or T is above 1.02, a bin's points sample "
               "its lobe too coarsely (see --accept-under-sampled), or a step failed (the old set stays as it was); "
               "2 a usage error; 130 stopped by Ctrl-C (the old set put back).");
    if (std::optional<int> status = ParseCommandLine(app, argc, argv)) return *status;
    TakeParsedLine(app, o);
    return RunReportingFailures("tables", [&] { return WriteTables(o, argc, argv); });
}

}  // namespace probe
