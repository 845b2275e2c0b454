/*
 * Turns a finished TraceReport into text for a reader, JSON for a program and an exit status for
 * the shell, without changing it. WriteTraceReport and TraceReportJson take their sentences on the
 * bin mix and the levels from the same Describe functions, so both outputs word them alike. Both
 * stop early when no ray was scattered, before the bins, figures and fits. The marks and verdicts
 * are read from the report, so it must have been judged before it comes here. DecimalsFor sets how
 * many digits the table of figures and the level shares show.
 */
#include "tools/probe/trace/TraceResults.h"
#include "tools/probe/system/FormatNumbers.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace probe {

// Without a format or precision, to_chars writes the shortest text that reads back as the same
// double, so 0.1 stays "0.1". It adds no terminating zero, hence the string ends at result.ptr; 64
// characters hold any double in this form.
std::string FormatShortest(double value) {
    char text[64];
    auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

// The seconds are rounded before the unit is chosen, so 59.6 gives "1 min 0 s" and not "60 s".
// 3725 gives "1 h 2 min", the odd seconds being dropped. From 100 days on, the unrounded value is
// shown in days. A negative or non-finite time, such as an estimate with no rate yet, gives "?".
std::string FormatDuration(double seconds) {
    if (!std::isfinite(seconds) || seconds < 0) return "?";
    char text[64];
    long long s = std::llround(seconds);
    if (s < 60) std::snprintf(text, sizeof text, "%lld s", s);
    else if (s < 3600) std::snprintf(text, sizeof text, "%lld min %lld s", s / 60, s % 60);
    else if (s < 100 * 86400LL) std::snprintf(text, sizeof text, "%lld h %lld min", s / 3600, s % 3600 / 60);
    else std::snprintf(text, sizeof text, "%.3g days", seconds / 86400);
    return text;
}

std::string DescribeBudget(const TestBudget& b) {
    return "The " + std::to_string(b.tests) +
           FormatNumbers(" tests judged together (the figures, the fits against the tables and the tests of the "
                         "percentile levels) share one family-wise budget of %g, each held to %.3g: ",
                         FamilyWiseP, b.perTestP) +
           FormatNumbers("a figure is marked beyond %.2f standard errors, a fit is a misfit and the levels depart "
                         "where p, the chance of a departure at least this large if the rays follow the tables "
                         "exactly, is below %.3g.",
                         b.markZ, b.perTestP);
}

// With a start position of 0, rfind can match only at the beginning, so this is a prefix test.
// WriteTraceReport uses it to print these figures with their sign, since they may lie on either
// side of zero.
bool IsMeanFigure(const Figure& f) { return f.name.rfind("mean", 0) == 0; }

static std::string BinName(int index) {
    return std::to_string(BinId(index)) + FormatNumbers(" (%g\u00b0)", BinAngleDeg(index));
}

// Shares are held as fractions and worded as percentages: 0.25 reads "25.00 %". Equal indices mean
// that there is no mix, so the shares are not looked at.
std::string DescribeBinMix(const TraceReport& r) {
    if (r.lowerIndex == r.upperIndex) return "all rays from bin " + BinName(r.lowerIndex);
    std::string text = "bins " + BinName(r.lowerIndex) + " and " + BinName(r.upperIndex) + ": " +
                       FormatNumbers("%.2f %%", 100 * r.expectedUpperShare) + " from " +
                       std::to_string(BinId(r.upperIndex)) + " expected";
    if (r.upperShare)
        text += FormatNumbers(", %.2f %% \u00b1 %.2f %% estimated from the offsets", 100 * *r.upperShare,
                              100 * r.upperShareError);
    else
        text += " (not measurable: the two bins' distributions are the same on the cells)";
    // The method has a default value even where no share was estimated, so it is read only
    // together with upperShare.
    if (r.upperShare && r.upperShareMethod == ShareMethod::ScoreTest)
        text += " (one score step from the expected share: the two bins barely differ, so their odds are tested "
                "where the plug-in sets them)";
    return text;
}

// Without a test, the count of scattered rays tells the two reasons apart. The worst level is
// asked for only after this check, as there may be none to name.
std::string DescribeLevelTest(const TraceReport& r) {
    const LevelTest& t = r.levelTest;
    if (!t.tested)
        return r.scattered < MinRaysForTest
                   ? "no test: fewer than " + std::to_string(MinRaysForTest) + " rays scattered"
                   : std::string("no test: the tables give no level here");
    // Which level departs most, and where it lies on its axis
    int axis = r.WorstLevelAxis();
    MarginalLevel level = r.WorstLevel();
    double c = r.WorstLevelCoordinate();
    // The shares are counted below a threshold in the axis's own coordinate. The wording for beta
    // is "above", which rests on beta falling as its coordinate rises; a change to that mapping
    // must change this text too.
    std::string where = axis == 0 ? FormatNumbers("alpha below %+.6f", AlphaFromCoordinate(c))
                                  : FormatNumbers("beta above %+.6f", BetaFromCoordinate(c));
    std::string text = "largest departure at level " + std::to_string(level.level) + " of bin " +
                       std::to_string(BinId(level.bin)) + (axis == 0 ? "'s alpha marginal: " : "'s beta marginal: ");
    // The binomial standard error of the share, in percent, decides the decimals. A tables' share
    // of 0.25 over 10000 rays gives 0.433, shown with 2 decimals; over 1000000 rays it gives
    // 0.0433 and 3 decimals. A share of exactly 0 or 1 has no error and falls back to 2.
    double error = 100 * std::sqrt(t.tables * (1 - t.tables) / std::fmax(static_cast<double>(r.scattered), 1.0));
    std::string digits = "%." + std::to_string(DecimalsFor(error, 2)) + "f %%";
    text += FormatNumbers(digits.c_str(), 100 * t.traced) + " of the rays with " + where + ", the tables " +
            FormatNumbers(digits.c_str(), 100 * t.tables);
    // An infinite z has no useful number to print, so words take its place.
    if (std::isinf(t.z)) return text + ", where they allow none; p = 0";
    return text + FormatNumbers(" (z = %+.1f); p = %.3g over ", t.z, t.pValue) + std::to_string(t.levels) +
           (t.levels == 1 ? " level" : " levels");
}

static std::string NormalText(const TraceOptions& o) {
    return FormatShortest(o.normal[0]) + "," + FormatShortest(o.normal[1]) + "," + FormatShortest(o.normal[2]);
}

// The count of rays is used only to explain why there was no test; a tested fit is described by
// its own numbers alone.
static std::string FitText(const Fit& fit, std::int64_t scattered) {
    if (!fit.tested)
        return "no test was possible: " + std::to_string(scattered) +
               (scattered == 1 ? " ray" : " rays") + " give fewer than two classes of 5 expected rays";
    return FormatNumbers("chi-square %.1f on %.0f degrees of freedom, p = %.3g", fit.chiSquare, fit.degreesOfFreedom,
                  fit.pValue);
}

// The opening lines, down to the scattered and refused counts and any warning, are written for
// every report. The rest needs at least one scattered ray. The column widths depend on all the
// figures, so these are gone through once before the first row is written.
void WriteTraceReport(std::ostream& out, const TraceOptions& o, const TraceReport& r) {
    // What was traced, and what the plug-in made of the ray
    out << (r.interrupted ? "Interrupted after " : "Traced ") << r.traced << (r.traced == 1 ? " ray" : " rays");
    if (r.interrupted) out << " of " << r.rays;
    out << " at " << FormatShortest(o.incidenceDeg) << " deg incidence, azimuth " << FormatShortest(o.azimuthDeg)
        << " deg, normal " << NormalText(o) << ", through " << o.plugin << "\n";
    // For example, -5 degrees at azimuth 0 is seen as 5 degrees at azimuth 180. The line is left
    // out where the options imply a refusal, since no bins are then picked.
    if (o.incidenceDeg < 0 && !r.refusalReason.size())
        out << "  the plug-in sees " << FormatNumbers("%.9g", r.incidenceDeg) << " deg at azimuth "
            << FormatNumbers("%.9g", r.azimuthDeg) << " deg: the same ray, and the bins of that angle\n";
    out << "  scattered " << r.scattered << ", refused " << r.refused << "\n";
    // The parameter is a fraction; the plug-in's own reply shows what it made of another value
    if (r.pluginTransmission && *r.pluginTransmission != o.transmission)
        out << "  warning   --transmission " << FormatShortest(o.transmission) << " lies outside 0 to 1, the range "
            << "the plug-in takes for its Transmission parameter: it took it as "
            << FormatShortest(*r.pluginTransmission) << ", and so would the host\n";
    if (r.scattered == 0) {
        out << "  no ray was scattered: " << r.refusalReason << "\n";
        return;
    }
    out << "  bin mix   " << DescribeBinMix(r) << "\n";

    // Every figure with its standard error, marked where it strays: each column as wide as its
    // widest value or its heading, values and headings right-aligned
    bool anySource = false;
    // The smallest standard error sets the width for the whole table, while each row keeps its own
    // number of decimals. An error of 3e-8 needs 9 decimals, which makes the value column 12 wide
    // and the error column 11.
    int decimals = 7;
    for (const Figure& f : r.figures) {
        anySource |= f.source.has_value();
        decimals = std::max(decimals, DecimalsFor(f.standardError, 7));
    }
    // A figure takes its sign, a units digit and the point besides its decimals; an error no sign
    const int column = decimals + 3, errorColumn = decimals + 2;
    char line[200];
    // The 3 extra places are for the "+- " that each row prints before its error. At the fewest
    // decimals, 7, this makes 12, just the length of the heading "+- std. err.".
    std::snprintf(line, sizeof line, "  %-16s %*s %*s  %*s", "figure", column, "traced", errorColumn + 3,
                  "+- std. err.", column, "tables");
    out << line;
    // The comma joins both calls into one statement, so the heading is neither formatted nor
    // written when no figure has a source value.
    if (anySource) std::snprintf(line, sizeof line, "  %*s", column, "source"), out << line;
    out << "\n";
    for (const Figure& f : r.figures) {
        // The format is put together for each row: with 7 decimals in a column of 10, a mean gets
        // "%+10.7f" and another figure "%10.7f". Traced, tables and source values share it, so
        // their digits can be compared by eye.
        std::string digits = "." + std::to_string(DecimalsFor(f.standardError, 7)) + "f";
        std::string value = std::string(IsMeanFigure(f) ? "%+" : "%") + std::to_string(column) + digits;
        std::snprintf(line, sizeof line, "  %-16s ", f.name.c_str());
        out << line << FormatNumbers(value.c_str(), f.traced)
            << FormatNumbers((" +- %" + std::to_string(errorColumn) + digits + "  ").c_str(), f.standardError)
            << FormatNumbers(value.c_str(), f.tables);
        if (f.source) out << "  " << FormatNumbers(value.c_str(), *f.source);
        // Whether a figure is marked was settled by Judge; the distance is worked out here only
        // for display. Traced 0.0120 against 0.0100 with an error of 0.0004 prints 5.0. The tiny
        // floor keeps a zero error from dividing by zero.
        if (f.marked)
            out << "   ** " << FormatNumbers("%.1f", std::fabs(f.traced - f.tables) / std::fmax(f.standardError, 1e-300))
                << " standard errors from the tables";
        out << "\n";
    }
    if (r.scattered < MinRaysForTest)
        out << "  (too few rays to test the figures: fewer than " << MinRaysForTest << " scattered)\n";
    out << "  fit       against the tables: " << FitText(r.tablesFit, r.scattered) << "\n";
    if (r.sourceFit) out << "            against the source density: " << FitText(*r.sourceFit, r.scattered) << "\n";
    out << "  levels    against the tables: " << DescribeLevelTest(r) << (r.LevelsDepart() ? "   ** departs" : "")
        << "\n";
    // Mean shifts are printed as they are, in widths, while spreads and moved power are fractions
    // and are multiplied by 100. The list is empty where no source is kept, and then the
    // tolerances are not printed either.
    for (const TraceReport::BinDistance& b : r.sourceDistances) {
        const SourceDistance& d = b.distance;
        out << "  source    bin " << BinId(b.index)
            << FormatNumbers(": means %+.3f / %+.3f widths, spreads %+.1f%% / %+.1f%%", d.meanAlpha, d.meanBeta,
                             100 * d.spreadAlpha, 100 * d.spreadBeta)
            << FormatNumbers(", power moved %.1f%%: ", 100 * d.powerMoved)
            << (d.Reproduces() ? "reproduces the source" : "departs from the source (" + d.Departure() + ")") << "\n";
    }
    // The tolerances are printed from the constants, so the text follows if they are changed.
    if (!r.sourceDistances.empty())
        out << FormatNumbers("            (exact, from the tables' distribution and the source density, no rays; "
                             "tolerances: means %.2f widths,\n             spreads %.0f%%, power moved %.0f%% on cells "
                             "one grid step wide)\n",
                             MaxMeanShiftWidths, 100 * MaxSpreadChange, 100 * MaxPowerMoved);
    // The limit on p is taken from the report's budget, so it tightens when a trace is judged as
    // one of many on a page.
    out << "            (cells of " << FormatNumbers("%.3g x %.3g", r.expectedHistogram.AlphaStep(), r.expectedHistogram.BetaStep())
        << " sized from the expected lobe; p is the chance of a misfit at least this large if the rays\n"
           "             follow that distribution exactly; below "
        << FormatNumbers("%.3g", r.budget.perTestP)
        << " they plainly do not. The fit against the source is shown, not judged:\n"
           "             the tables hold 101 levels per row, so a large sample shows their small departures\n"
           "             from the source.)\n";
    if (r.AnyMarked())
        out << "  ** marks a figure more than " << FormatNumbers("%.2f", r.budget.markZ)
            << " standard errors from what the tables imply\n";
    out << "  tests     " << DescribeBudget(r.budget) << "\n";
    // The rate is divided by a million, so 2500000 rays per second reads "2.50 M rays/s". The
    // thread count is the one asked for in the options.
    out << "  speed     " << FormatNumbers("%.2f M rays/s", r.raysPerSecond / 1e6) << " on " << o.threads
        << (o.threads == 1 ? " thread\n" : " threads\n");
}

static nlohmann::json FitJson(const Fit& fit) {
    // An untested fit carries no numbers at all, so that the defaults in Fit cannot be taken for
    // results.
    if (!fit.tested) return {{"tested", false}};
    return {{"tested", true}, {"chi_square", fit.chiSquare}, {"degrees_of_freedom", fit.degreesOfFreedom},
            {"p_value", fit.pValue}};
}

// The levels' test and the level that departs most, as DescribeLevelTest words it.
static nlohmann::json LevelTestJson(const TraceReport& r) {
    const LevelTest& t = r.levelTest;
    // Here `worst` is missing and the summary gives the reason, so a reader of the JSON must look
    // at `tested` first.
    if (!t.tested) return {{"tested", false}, {"summary", DescribeLevelTest(r)}};
    MarginalLevel level = r.WorstLevel();
    double c = r.WorstLevelCoordinate();
    int axis = r.WorstLevelAxis();
    // The offset is the threshold turned from the axis's coordinate into alpha or beta, as in the
    // text. JSON has no infinity, so an infinite z becomes null; p_value still holds the result of
    // the test.
    return {{"tested", true},
            {"levels", t.levels},
            {"p_value", t.pValue},
            {"departs", r.LevelsDepart()},
            {"worst",
             {{"axis", axis == 0 ? "alpha" : "beta"},
              {"bin", BinId(level.bin)},
              {"level", level.level},
              {"offset", axis == 0 ? AlphaFromCoordinate(c) : BetaFromCoordinate(c)},
              {"traced_share", t.traced},
              {"tables_share", t.tables},
              {"z", std::isinf(t.z) ? nlohmann::json(nullptr) : nlohmann::json(t.z)}}},
            {"summary", DescribeLevelTest(r)}};
}

// The keys down to rays_per_second are present in every report; those after the early return exist
// only when a ray was scattered. Within each group, null stands for a value that does not apply.
// Shares stay fractions here, so the text's "25.00 %" is 0.25.
nlohmann::json TraceReportJson(const TraceOptions& o, const TraceReport& r) {
    using nlohmann::json;
    json j;
    j["options"] = {{"plugin", o.plugin}, {"tables", o.tables}, {"angle_deg", o.incidenceDeg},
                    {"azimuth_deg", o.azimuthDeg}, {"rays", o.rays}, {"threads", o.threads}, {"seed", o.seed},
                    {"normal", o.normal}, {"transmission", o.transmission}};
    j["rays"] = {{"asked", r.rays}, {"traced", r.traced}, {"scattered", r.scattered}, {"refused", r.refused},
                 {"interrupted", r.interrupted}};
    j["plugin_angle_deg"] = r.incidenceDeg;
    j["plugin_azimuth_deg"] = r.azimuthDeg;
    // The reason is given only when nothing was scattered, so null here tells a reader that the
    // later keys are present.
    j["refusal"] = r.scattered == 0 ? json(r.refusalReason) : json(nullptr);
    j["plugin_transmission"] = r.pluginTransmission ? json(*r.pluginTransmission) : json(nullptr);
    j["seconds"] = r.seconds;
    j["rays_per_second"] = r.raysPerSecond;
    if (r.scattered == 0) return j;
    // The measured share is null where the offsets could not tell the two bins apart, and also for
    // a lone bin if no share was estimated; the summary says which.
    j["bins"] = {{"lower", BinId(r.lowerIndex)}, {"upper", BinId(r.upperIndex)},
                 {"upper_share_expected", r.expectedUpperShare},
                 {"upper_share_measured",
                  r.upperShare ? json{{"value", *r.upperShare},
                                      {"standard_error", r.upperShareError},
                                      {"method", r.upperShareMethod == ShareMethod::ScoreTest ? "score_test"
                                                                                              : "maximum_likelihood"}}
                               : json(nullptr)},
                 {"summary", DescribeBinMix(r)}};
    // Made an array from the start because a default json value is null, and an empty list would
    // be written that way.
    json figures = json::array();
    for (const Figure& f : r.figures)
        figures.push_back({{"name", f.name}, {"traced", f.traced}, {"standard_error", f.standardError},
                           {"tables", f.tables}, {"source", f.source ? json(*f.source) : json(nullptr)},
                           {"tested", f.tested}, {"marked", f.marked}});
    j["figures"] = figures;
    j["marked"] = r.AnyMarked();
    // The count and limits come from the budget the trace was judged by, which may cover a whole
    // page and so exceed this trace's own tests.
    j["tests"] = {{"count", r.budget.tests}, {"family_wise_p", FamilyWiseP}, {"per_test_p", r.budget.perTestP},
                  {"mark_z", r.budget.markZ}, {"misfit", r.Misfit()}, {"levels_depart", r.LevelsDepart()}};
    j["fit_tables"] = FitJson(r.tablesFit);
    j["levels"] = LevelTestJson(r);
    j["fit_source"] = r.sourceFit ? FitJson(*r.sourceFit) : json(nullptr);
    json distances = json::array();
    for (const TraceReport::BinDistance& b : r.sourceDistances)
        distances.push_back({{"bin", BinId(b.index)},
                             {"mean_alpha_widths", b.distance.meanAlpha},
                             {"mean_beta_widths", b.distance.meanBeta},
                             {"spread_alpha_change", b.distance.spreadAlpha},
                             {"spread_beta_change", b.distance.spreadBeta},
                             {"power_moved", b.distance.powerMoved},
                             {"verdict", b.distance.Reproduces() ? "reproduces the source" : "departs from the source"},
                             {"departure", b.distance.Departure()}});
    // An empty list is written as null, to say that no distance was computed.
    j["source_distance"] = r.sourceDistances.empty() ? json(nullptr) : distances;
    // The limits and counts of the expected histogram serve for the traced one too, as both use
    // the same cells. The two outside values are what fell beyond those limits.
    const OffsetHistogram& h = r.expectedHistogram;
    j["cells"] = {{"alpha_cells", h.alphaCells}, {"beta_cells", h.betaCells}, {"alpha_min", h.alphaMin},
                  {"alpha_max", h.alphaMax}, {"beta_min", h.betaMin}, {"beta_max", h.betaMax},
                  {"traced_outside", r.sampledOutside}, {"expected_outside", r.expectedOutside}};
    return j;
}

// Gives enough decimals to show two significant digits of the error. For 0.00042 the logarithm is
// about -3.4, its floor -4, and 1 + 4 gives 5 decimals. An error of 12 would give 0 and is raised
// to `fewest`. Zero, negative, NaN and infinite errors also give `fewest`; the negated comparison
// is what catches NaN. `fewest` must not exceed 15, the upper limit of the clamp.
int DecimalsFor(double standardError, int fewest) {
    if (!(standardError > 0.0) || !std::isfinite(standardError)) return fewest;
    int decimals = 1 - static_cast<int>(std::floor(std::log10(standardError)));
    return std::clamp(decimals, fewest, 15);
}

// The order matters: an interrupted trace is reported as interrupted even if it scattered nothing
// or disagrees with the tables. Scattering no ray is a failure with or without `strict`, whereas a
// disagreement fails only with it.
int TraceExitStatus(const TraceReport& r, bool strict) {
    if (r.interrupted) return ExitInterrupted;
    if (r.scattered == 0) return ExitFailed;
    if (strict && r.Disagrees()) return ExitFailed;
    return ExitDone;
}

}  // namespace probe
