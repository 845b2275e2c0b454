// scatter-probe fit: one scatter model fitted to measured files, with its uncertainty.
#include <cmath>
#include <cstdio>
#include <iostream>

#include "tools/probe/commands/CommandLine.h"
#include "tools/probe/commands/Commands.h"
#include "tools/probe/commands/MeasuredArguments.h"
#include "tools/probe/commands/PathOptions.h"
#include "tools/probe/figures/FitFigure.h"
#include "tools/probe/sources/fit/FitRecord.h"
#include "tools/probe/sources/measured/MeasuredImport.h"
#include "tools/probe/sources/measured/SpecularExclusion.h"
#include "tools/probe/sources/models/ScatterModels.h"
#include "tools/probe/system/Interrupts.h"
#include "tools/probe/system/OutputFile.h"

namespace fs = std::filesystem;

namespace probe {

namespace {

// Each --fix NAME=VALUE into `settings` (whose model and reflectance are set): a parameter of the model, once, at a
// value it can take, and at least one parameter left to fit.
void ReadFixedParameters(const std::vector<std::string>& fixes, FitSettings* settings) {
    // The names are looked up with the reflectance taken into account, so the caller must have
    // settled it first; otherwise --fix would be matched against the parameters of another form of
    // the fit.
    FitParameterNames names = FitParameterNamesOf(settings->kind, settings->reflectance.has_value());
    std::string known = std::string(names.names[0]) + ", " + names.names[1] + " and " + names.names[2];
    for (const std::string& text : fixes) {
        std::size_t equals = text.find('=');
        // "B=4.3e-6" gives the name B and the number 4.3e-6. Without '=' the whole text becomes
        // the name and the number stays empty, and the test below refuses it, as it does "B=" and
        // "=1".
        std::string name = text.substr(0, equals), number = equals == std::string::npos ? "" : text.substr(equals + 1);
        if (equals == std::string::npos || name.empty() || number.empty())
            throw UsageError("--fix " + text + ": give NAME=VALUE, NAME one of the model's parameters (" + known + ")");
        // j is the parameter's place in the model's list, and 3 means not found. The same index
        // picks the slot in `fixed`, so names and slots must keep one order.
        int j = 0;
        while (j < 3 && name != names.names[j]) ++j;
        if (j == 3)
            throw UsageError("--fix " + text + ": the " + FitModelName(settings->kind) + " model has no parameter " +
                             name + "; its parameters are " + known);
        char* end = nullptr;
        double value = std::strtod(number.c_str(), &end);
        // `number` is not empty here, so reaching its end proves that it was read whole: "4.3x"
        // stops at the x. Whether the parameter can take the value is judged next.
        if (*end != '\0') throw UsageError("--fix " + text + ": \"" + number + "\" is not a number");
        if (std::string problem = FindFixedValueProblem(settings->kind, settings->reflectance.has_value(), j, value);
            !problem.empty())
            throw UsageError("--fix " + text + ": " + problem);
        // A repeat is refused even with the same value, rather than letting the later one silently
        // win.
        if (settings->fixed[j]) throw UsageError("--fix " + name + " is given twice: hold it at one value");
        settings->fixed[j] = value;
    }
    if (settings->fixed[0] && settings->fixed[1] && settings->fixed[2])
        throw UsageError("--fix holds all three parameters: leave at least one to fit");
}

}  // namespace

// Works in three stages: options are parsed, then checked against each other before any measured
// data are read, then the files are read, fitted and written. Mistakes on the command line are
// UsageErrors (exit 2); what the data turn out to hold is a runtime_error (exit 1).
int FitCommand(int argc, char** argv) {
    CLI::App app{"Fit a scatter model to measured files, with its standard errors", "scatter-probe fit"};
    MeasuredOptions measured;
    std::string model, weights = "noise";
    std::vector<std::string> fixes;
    bool acceptMisfit = false;
    // NAN marks a wavelength or reflectance that was not given; it cannot be typed, because
    // AddNumberOption takes finite numbers only. The excluded angle has a real default, 0, so its
    // option is asked whether it was used.
    double wavelength = NAN, reflectance = NAN, excludeDeg = 0.0;
    fs::path json, png;
    app.add_option("--measured", measured.files,
                   "Measured scatter files, goniophotometer text (#format: ...) or comma-separated angle tables "
                   "(VARS ...), read as tables --measured reads them" + MeasuredArgumentsHelp())
        ->required()->expected(1, 1 << 20)->check(ReadableFileOrFolder())->type_name("PATH");
    // These names must stay ones that FitModelFromName knows: its result is dereferenced below
    // without a test.
    app.add_option("--model", model, "The model: abg, harvey-shack, gaussian or k-correlation (docs/models.md)")
        ->required()->check(OneOf({"abg", "harvey-shack", "gaussian", "k-correlation"}))->type_name("MODEL");
    app.add_option("--weights", weights, "noise: each point by its estimated noise, each measurement the same total "
                   "weight; equal: every point alike, values <= 0 left out")
        ->capture_default_str()->check(OneOf({"noise", "equal"}))->type_name("WEIGHTS");
    // The default range lets 0 and negative numbers through the parser; the sign is checked in the
    // run, with a message that names the unit.
    AddNumberOption(&app, "--wavelength", &wavelength, "Wavelength in um (required for k-correlation)", "UM");
    AddNumberOption(&app, "--reflectance", &reflectance, "The sample's reflectance R, for k-correlation: with it the "
                    "fit gives A and the roughness, without it R A", "R");
    CLI::Option* excludeOption = AddNumberOption(&app, "--exclude-specular", &excludeDeg, "Leave out points "
                    "within DEG of the unscattered direction (the beam and its blind spot), the cone tables "
                    "--exclude-specular sets aside", "DEG");
    app.add_option("--units", measured.units, "Read every value as bsdf, dsf or relative (a DSF of unknown scale: "
                   "the fit gives the lobe's shape, its scale is relative), whatever the file says")
        ->check(OneOf({"bsdf", "dsf", "relative"}))->type_name("UNITS");
    app.add_option("--side", measured.side, "Fit reflection or transmission where the data hold both")
        ->check(OneOf({"reflection", "transmission"}))->type_name("SIDE");
    app.add_flag("--degrees", measured.degrees, "Angles of comma-separated tables are in degrees");
    app.add_option("--column", measured.column, "Value column of a comma-separated table to use")->type_name("NAME");
    // Each use of --fix adds to the list, and take_all keeps them all; ReadFixedParameters then
    // sorts out repeats and unknown names.
    app.add_option("--fix", fixes,
                   "Hold a parameter at a value known otherwise, NAME=VALUE (B=4.3e-6), and fit the others; repeat "
                   "for another. The parameter is reported as fixed, with no standard error, and the tables made "
                   "from the fit say that W and T rest on it")
        ->type_name("NAME=VALUE")
        ->take_all();
    app.add_flag("--accept-misfit", acceptMisfit,
                 "Write a fit the data judge a misfit (a noise floor above the data, a relative noise above 1, a "
                 "residual rms against the data above 0.2 decades), the reservation kept in its JSON, the tables "
                 "made from it and their report");
    CLI::Option* jsonOption = AddPathOption(&app, "--json", &json, "Write the fit as JSON (for tables --fit)");
    CLI::Option* pngOption = AddPathOption(&app, "--png", &png,
                                           "Write a figure: log BSDF against x, data and model, residuals below");
    app.footer("x = |b - b0|: the distance between the projections on the surface of the scattered and the "
               "unscattered direction.\nExit status: 0 fitted; 1 a file is faulty, or the fit did not converge, "
               "does not describe the data (unless --accept-misfit) or does not determine the lobe's shape; 2 a "
               "usage error; 130 stopped by Ctrl-C.");
    if (std::optional<int> status = ParseCommandLine(app, argc, argv)) return *status;

    return RunReportingFailures("fit", [&] {
        // Must come first: the checks on outputs, the file count in the progress line and the
        // inputs recorded in the JSON all use the expanded list.
        ExpandMeasuredArguments(&measured.files);
        FitSettings settings;
        settings.kind = *FitModelFromName(model);
        // OneOf has let through only "noise" and "equal", so one comparison settles it.
        settings.noiseWeights = weights == "noise";
        settings.threads = AllHardwareThreads(64);
        bool kCorrelation = settings.kind == FitModelKind::KCorrelation;
        if (kCorrelation && std::isnan(wavelength))
            throw UsageError("--model k-correlation needs --wavelength UM: the spectrum's frequencies are x / lambda");
        // Applies to every model, since a wavelength may be given with any of them. NAN has to be
        // tested first, because the negated comparison would refuse it as well.
        if (!std::isnan(wavelength) && !(wavelength > 0.0)) throw UsageError("--wavelength must be positive (in um)");
        if (!std::isnan(reflectance)) {
            if (!kCorrelation)
                throw UsageError("--reflectance is for --model k-correlation, whose scale is R A; the other models "
                                 "fit the BSDF's scale directly: leave it out");
            // A reflectance of 1 is accepted; 0 and 1.2 are refused.
            if (!(reflectance > 0.0) || reflectance > 1.0) throw UsageError("--reflectance must be above 0 and at most 1");
            settings.reflectance = reflectance;
        }
        if (excludeOption->count() > 0)
            if (std::string problem = FindSpecularOptionProblem(excludeDeg, NAN, false); !problem.empty())
                throw UsageError(problem);
        // In the settings 0, not NAN, stands for no wavelength; the sign check above ensures that
        // a given one can never be 0.
        settings.wavelengthUm = std::isnan(wavelength) ? 0.0 : wavelength;
        settings.acceptMisfit = acceptMisfit;
        // Runs only now because it reads the model and the reflectance from `settings`, both set
        // above.
        ReadFixedParameters(fixes, &settings);
        // Catches transmission asked for by option, before any reading. Files that turn out to
        // hold transmission are caught after ChooseSide, as a failure rather than a usage error.
        if (kCorrelation && measured.side == "transmission")
            throw UsageError("--model k-correlation is for reflection: scatter through a rough interface scales as "
                             "(n - 1)^2, a different formula");
        if (std::string problem = FindMeasuredUsageProblem(measured); !problem.empty()) throw UsageError(problem);
        std::vector<fs::path> read;
        // Collected so that neither output can replace a measured file the fit reads.
        for (const std::string& f : measured.files) read.push_back(PathFromUtf8(f));
        std::string problem;
        if (pngOption->count() > 0) problem = FindOutputProblem("--png", png, read);
        // The figure's path is handed over as well, so that --json and --png cannot name the same
        // file. Only the first problem found is reported.
        if (problem.empty() && jsonOption->count() > 0)
            problem = FindOutputProblem("--json", json, read, {{"--png", png}});
        if (!problem.empty()) throw UsageError(problem);

        // Set after the usage checks and before the first long step, so that Ctrl-C can stop the
        // reading and the fit.
        CatchInterrupts(InterruptMode::StopOnce);
        ParseOptions parse;
        // Without --units neither line applies and the files' own statement of their values
        // stands; "relative" is passed as a flag of its own.
        if (measured.units == "bsdf") parse.units = ValueKind::Bsdf;
        if (measured.units == "dsf") parse.units = ValueKind::Dsf;
        parse.relative = measured.units == "relative";
        parse.degrees = measured.degrees, parse.column = measured.column;
        // Each long step says that it has begun, on stderr: the reading, then the fit
        std::fprintf(stderr, "reading %zu measured %s; Ctrl-C stops the fit\n", measured.files.size(),
                     measured.files.size() == 1 ? "file" : "files");
        std::vector<MeasuredFile> files = ReadFilesToFit(measured.files, parse, settings.threads);
        Side side = ChooseSide(files, measured.side);
        if (kCorrelation && side == Side::Transmission)
            throw std::runtime_error("the files hold transmission, and k-correlation is for reflection: scatter "
                                     "through a rough interface scales as (n - 1)^2, a different formula");
        // Takes the points of the chosen side only; an excluded angle of 0 is the default when
        // --exclude-specular is not given.
        FitData data = GatherFitPoints(files, side, excludeDeg);
        std::fprintf(stderr, "fitting %s to %zu points of %zu %s\n", model.c_str(), data.points.size(),
                     data.measurements.size(), data.measurements.size() == 1 ? "measurement" : "measurements");
        FitResult result = FitModel(data, settings);
        FitSummary summary = SummariseFit(result, data);
        // Both outputs made in memory first, then written with Ctrl-C deferred: whole or not at all
        std::string jsonText, pngBytes;
        if (!json.empty()) {
            // Records the side actually fitted, not the text of --side, which is empty when the
            // data decided.
            FitInputs inputs{measured.files, SideName(side), weights, excludeDeg};
            nlohmann::json record = FitJson(summary, inputs);
            // Added here for any model, so that a wavelength given with abg, for example, is kept
            // in the record too.
            if (!std::isnan(wavelength)) record["wavelength_um"] = wavelength;
            jsonText = record.dump(2) + "\n";
        }
        if (!png.empty()) pngBytes = EncodePng(DrawFitFigure(FitFigureOf(summary, data)));
        // The last point at which stopping leaves nothing to undo: both outputs exist only in
        // memory. From the next line on, Ctrl-C is only noted until the writing is over.
        StopIfInterrupted(FitStopped);
        CatchInterrupts(InterruptMode::DeferAll);
        std::vector<fs::path> written;
        // A path joins `written` only after its write has returned, so the list names just the
        // files that this run has put in place.
        if (!json.empty()) WriteFileWhole(json, jsonText), written.push_back(json);
        if (!png.empty()) WriteFileWhole(png, pngBytes), written.push_back(png);
        // Acts on a Ctrl-C noted during the writing by taking back the files listed. The
        // error_code form of remove does not throw on a file system error, so Interrupted is what
        // reaches the wrapper.
        if (InterruptRequested()) {
            std::error_code ignored;
            for (const fs::path& f : written) fs::remove(f, ignored);
            throw Interrupted("the fit was stopped; its outputs were removed");
        }
        // The result goes to stdout only once the outputs are settled, so a stopped fit prints
        // none; progress went to stderr and does not mix with it.
        PrintFit(std::cout, summary);
        if (!json.empty()) std::cout << "fit: " << json.string() << "\n";
        if (!png.empty())
            std::cout << "figure: " << png.string() << " (log BSDF against x, data and model, residuals below)\n";
        return ExitDone;
    });
}

}  // namespace probe
