// Trace.h - rays traced through the plug-in, and what their offsets show.
//
// The plug-in is loaded by path and called through its exported entry
// point, exactly as the host calls it, from up to 1024 threads; ray i gets
// a seed mixed from the trace's seed and i, so the rays traced do not depend
// on the number of threads. Each outgoing direction is turned back into the
// two offsets about the incident ray, in the frame the plug-in uses (a
// negative angle is the same ray as its magnitude at the azimuth turned by
// 180 degrees). Their moments, their histogram and their shares below each
// percentile level of the bins' marginals are compared with what the tables
// imply for the bins the plug-in picks at that angle (ImpliedDistribution.h),
// and, where the tables were made from a known density, with that density.
//
// The table set is checked as `check` checks it before anything is traced;
// a faulty set is refused. A command that traces more than once reads the
// set, its sources and the plug-in once (TraceInputs.h); what depends on the
// angle, the expected cells, is computed on the trace's threads once they
// have no rays left to trace. The trace ends the moment its last chunk is
// done; its speed is the rays over the tracing time alone, from the first
// call of the plug-in to the end of the last. Progress goes to stderr: a bar with rate and time
// left on a terminal, a line every 10 s otherwise. Once an
// interrupt is recorded (Interrupts.h), the trace stops between chunks of
// rays, and the report covers the rays traced so far.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/probe/tableset/DensityCsv.h"
#include "tools/probe/trace/ImpliedDistribution.h"
#include "tools/probe/trace/Statistics.h"
#include "tools/probe/geometry/OffsetHistogram.h"
#include "tools/probe/bins/BinTables.h"
#include "tools/probe/trace/TraceInputs.h"

namespace probe {

constexpr int MaxThreads = 1024;
// The most rays one trace takes: 2^53, past which counts held in doubles are
// no longer exact (and sums of chunk counts stay far from overflowing).
constexpr std::int64_t MaxRays = std::int64_t(1) << 53;

enum class Progress { None, Bar, Lines };

struct TraceOptions {
    std::string plugin;     // module path; a relative one means the working directory
    std::string tables;     // base directory of the table set
    double incidenceDeg = 0.0;  // signed, |angle| up to 20 for rays to scatter
    double azimuthDeg = 0.0;
    std::int64_t rays = 100000;
    int threads = 1;
    std::uint64_t seed = 1;  // ray i gets a seed mixed from this and i
    std::array<double, 3> normal = {0.0, 0.0, 1.0};
    double transmission = 1.0;
    Progress progress = Progress::None;
    double progressSeconds = 10.0;  // between lines, for Progress::Lines
};

// The first problem with the options, or an empty string: counts out of
// range, values that are not finite.
[[nodiscard]] std::string FindOptionProblem(const TraceOptions& options);

// The incident ray for the options: direction cosines (l, m, n).
std::array<double, 3> IncidentRay(const TraceOptions& options);

// The seed of ray i: a well-spread 32-bit value, since small consecutive
// seeds would start the plug-in's generator on nearly equal values.
double RaySeed(std::uint64_t seed, std::int64_t i);

// Why the plug-in would refuse every ray with these options, or an empty
// string where it should scatter them.
[[nodiscard]] std::string FindRefusalReason(const TraceOptions& options);

// Everything a trace found. Offsets are in direction-cosine units.
struct TraceReport {
    std::int64_t rays = 0;       // asked for
    std::int64_t traced = 0;     // called; fewer than `rays` when interrupted
    std::int64_t scattered = 0, refused = 0;
    bool interrupted = false;    // stopped by Ctrl-C
    double seconds = 0.0, raysPerSecond = 0.0;  // tracing alone: first call to the end of the last
    double incidenceDeg = 0.0;   // the angle as the plug-in computes it, 0..20
    double azimuthDeg = 0.0;     // the ray's azimuth, in (-180, 180], turned for a negative angle
    std::string refusalReason;   // when no ray was scattered: what the options imply
    // The Transmission parameter as the plug-in reported it back on its first call (the host
    // array's element 12); empty where no call was made
    std::optional<double> pluginTransmission;

    // The bins the plug-in picks between, and the share of the upper one:
    // exact from the plug-in's odds, and estimated from the offsets
    // (EstimateUpperShare: by maximum likelihood, or by the score test at the
    // plug-in's odds where the two bins barely differ)
    int lowerIndex = 0, upperIndex = 0;  // equal: one bin alone
    double expectedUpperShare = 0.0;
    std::optional<double> upperShare;
    double upperShareError = 0.0;
    ShareMethod upperShareMethod = ShareMethod::MaximumLikelihood;

    // Moments: traced (with standard errors), implied by the tables, and by the source density
    Moments sampled, sampledError, expected;
    std::optional<Moments> source;

    // Traced counts and expected probabilities on the same cells (sized from
    // the expected lobe, CellsForLobe), each with what falls outside them
    OffsetHistogram sampledHistogram, expectedHistogram;
    double sampledOutside = 0.0, expectedOutside = 0.0;
    std::optional<OffsetHistogram> sourceHistogram;
    double sourceOutside = 0.0;

    // The goodness of fit against the tables, and against the source density
    Fit tablesFit;
    std::optional<Fit> sourceFit;
    // The percentile levels of the bins' marginals, per axis (alpha, beta): the thresholds
    // (MarginalLevelThresholds), the rays traced below each and the share the tables imply there;
    // and the one test on them all (TestLevelShares), listed alpha's levels first
    struct LevelShares {
        LevelThresholds thresholds;
        std::vector<double> traced, tables;
    };
    std::array<LevelShares, 2> levelShares;
    LevelTest levelTest;
    // How far each bin the plug-in picks is from its source, exactly (no rays), where the source is kept
    struct BinDistance {
        int index = 0;
        SourceDistance distance;
    };
    std::vector<BinDistance> sourceDistances;

    // Every figure printed, in order, with its mark at the budget's markZ
    std::vector<Figure> figures;
    bool AnyMarked() const;
    // The budget the figures and the fit against the tables were judged by
    // (Judge): one trace's own tests, or all the tests of a page
    TestBudget budget = BudgetFor(1);
    // The tests this trace holds: its tested figures, its fit against the tables and its levels' test
    int TestCount() const;
    // The fit against the tables has p below the budget's share
    bool Misfit() const;
    // The levels' test has p below the budget's share
    bool LevelsDepart() const;
    // The level that departs most: its axis (0 alpha, 1 beta) and which level of which bin it is
    int WorstLevelAxis() const;
    MarginalLevel WorstLevel() const;
    double WorstLevelCoordinate() const;
    // The plug-in disagrees with the tables: a figure marked, a misfit, or a level that departs
    bool Disagrees() const { return AnyMarked() || Misfit() || LevelsDepart(); }
};

// Marks the figures and the fit of `report` by `budget` (RunTrace judges a
// trace by its own tests, BudgetFor(report.TestCount())).
void Judge(TraceReport& report, const TestBudget& budget);


// `tables` as the base directory the plug-in is given (ResolveBaseDirectory),
// in the same UTF-8 text; throws std::runtime_error where it is refused.
std::string BaseDirectoryOf(const std::string& tables);

// Trace the rays; throws std::invalid_argument for bad options and
// std::runtime_error for faulty files, each with a message for the user.
TraceReport RunTrace(const TraceOptions& options);
// The same on inputs read once for several traces; `inputs` must have been
// read for options.plugin and options.tables.
TraceReport RunTrace(const TraceOptions& options, TraceInputs& inputs);

}  // namespace probe
