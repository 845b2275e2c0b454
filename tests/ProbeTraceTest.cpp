// scatter-probe trace: what the tables imply, the fit and its marks, the
// report, and the trace itself through the real module, in-process.
#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <vector>

#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <random>
#include <thread>

#include "tests/support/TableFixture.h"
#include "tests/support/TestFolder.h"
#include "tests/support/TraceOptions.h"
#include "tools/probe/system/PluginLoader.h"
#include "tools/probe/bins/BinTables.h"
#include "tools/probe/system/FormatNumbers.h"
#include "tools/probe/sources/grids/CsvGridSource.h"
#include "tools/probe/sources/models/GaussianSource.h"
#include "tools/probe/sources/grids/GridSourceSets.h"
#include "tools/probe/tableset/DensityCsv.h"
#include "tools/probe/tableset/TableSetRecord.h"
#include "tools/probe/tableset/TableSetWriter.h"
#include "tools/probe/trace/ImpliedDistribution.h"
#include "tools/probe/trace/Statistics.h"
#include "tools/probe/trace/TraceResults.h"
#include "tools/probe/trace/Trace.h"
#include "tools/probe/trace/Verdict.h"

using namespace probe;

namespace {

constexpr double Step = 0.03 / 127;  // offset per grid coordinate

fs::path TestDirectory() {
    return fixture::TestFolder("trace-");
}

BinFile ToBinFile(const fixture::BinValues& values) {
    BinFile bin;
    bin.values = values;
    return bin;
}

// The tables of known shape (tests/support/TableFixture.h)
using fixture::BoxBin;
using fixture::SlopedBin;

TraceOptions Options(const fs::path& dir, double angle, std::int64_t rays) { return fixture::TraceOptionsFor(dir, angle, rays); }

// A Gaussian set written without its source densities.
void WriteGaussianTables(const fs::path& dir, const GaussianModel& model) {
    fixture::WriteTableSet(dir, [&](int k) { return BuildBinFile(GaussianDensity(model, BinAngleDeg(k))).values; });
}

// The share of [lo, hi] that [a, b] covers, over the length of [lo, hi].
double Overlap(double lo, double hi, double a, double b) {
    return std::fmax(std::fmin(hi, b) - std::fmax(lo, a), 0.0) / (hi - lo);
}

}  // namespace

// A value lo + (hi - lo) v / 32767 over the plug-in's draws v = 1..32767: its mean and variance.
constexpr double Draws = 32767;
double DrawMean(double lo, double hi) { return lo + (hi - lo) * (Draws + 1) / (2 * Draws); }
double DrawVariance(double lo, double hi) { return (hi - lo) * (hi - lo) * (Draws * Draws - 1) / (12 * Draws * Draws); }

TEST(TraceExpected, MomentsAreExactForTablesOfKnownShape) {
    // Moments worked out by hand over the plug-in's 32767 percentile draws;
    // 1e-12 of the grid's half-width
    double even = std::sqrt(DrawVariance(0, 127)) * Step;
    // Sloped: half the rays have x over 0..127, half x = y / 2 + 10 p / 100 with y over 0..127
    double m1 = DrawMean(0, 127), v1 = DrawVariance(0, 127);
    double m2 = m1 / 2 + DrawMean(0, 10), v2 = v1 / 4 + DrawVariance(0, 10);
    double slopedMean = 0.5 * (m1 + m2), slopedSd = std::sqrt(0.5 * (v1 + v2) + 0.25 * (m1 - m2) * (m1 - m2));
    struct Case {
        const char* name;
        fixture::BinValues bin;
        Moments expected;
    } cases[] = {
        {"even over the grid", fixture::EvenBin(), {m1 * Step - 0.015, 0.015 - m1 * Step, even, even}},
        {"a single point", fixture::ConstantBin(63.5), {0.0, 0.0, 0.0, 0.0}},
        {"a box", BoxBin(40, 60, 70, 80),
         {DrawMean(40, 60) * Step - 0.015, 0.015 - DrawMean(70, 80) * Step, std::sqrt(DrawVariance(40, 60)) * Step,
          std::sqrt(DrawVariance(70, 80)) * Step}},
        {"a box narrower than a grid step", BoxBin(120.2, 120.5, 3.1, 3.3),
         {DrawMean(120.2, 120.5) * Step - 0.015, 0.015 - DrawMean(3.1, 3.3) * Step,
          std::sqrt(DrawVariance(120.2, 120.5)) * Step, std::sqrt(DrawVariance(3.1, 3.3)) * Step}},
        {"rows that move with the first coordinate", SlopedBin(),
         {slopedMean * Step - 0.015, 0.015 - slopedMean * Step, slopedSd * Step, slopedSd * Step}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Moments m = ImpliedMoments(ToBinFile(c.bin));
        EXPECT_NEAR(m.meanAlpha, c.expected.meanAlpha, 1.5e-14);
        EXPECT_NEAR(m.meanBeta, c.expected.meanBeta, 1.5e-14);
        EXPECT_NEAR(m.sdAlpha, c.expected.sdAlpha, 1.5e-14);
        EXPECT_NEAR(m.sdBeta, c.expected.sdBeta, 1.5e-14);
    }
}

TEST(TraceExpected, CellProbabilitiesCountThePluginsDraws) {
    // A box's cell probabilities, counted draw by draw on each axis
    struct Case {
        const char* name;
        double x0, x1, y0, y1;                           // the box in grid coordinates
        int alphaCells, betaCells;
        double alphaMin, alphaMax, betaMin, betaMax;     // the cells
    } cases[] = {
        {"cells inside the box", 40, 60, 70, 80, 5, 3, -0.0045, -0.0025, -0.0035, -0.0025},
        {"cells across the box's edges", 40, 60, 70, 80, 7, 5, -0.01, 0.0, -0.005, 0.005},
        {"a box finer than a cell", 100.2, 100.5, 30.1, 30.4, 4, 4, 0.0, 0.012, 0.0, 0.012},
        {"a box beside the cells", 0, 10, 0, 10, 6, 6, 0.0, 0.01, -0.01, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OffsetHistogram cells = OffsetHistogram::Over(c.alphaCells, c.betaCells, c.alphaMin, c.alphaMax, c.betaMin, c.betaMax);
        double outside = FillImpliedCells(ToBinFile(BoxBin(c.x0, c.x1, c.y0, c.y1)), &cells);
        // Each axis's share of draws per cell
        std::vector<double> alphaShare(c.alphaCells), betaShare(c.betaCells);
        for (int v = 1; v <= 32767; ++v) {
            double t = 100.0 * (v / 32767.0) / 100.0;
            int a, b;
            if (cells.CellOf((c.x0 + (c.x1 - c.x0) * t) * Step - 0.015, c.betaMin, &a, &b)) alphaShare[a] += 1 / Draws;
            if (cells.CellOf(c.alphaMin, 0.015 - (c.y0 + (c.y1 - c.y0) * t) * Step, &a, &b)) betaShare[b] += 1 / Draws;
        }
        double inside = 0.0;
        for (int a = 0; a < c.alphaCells; ++a)
            for (int b = 0; b < c.betaCells; ++b) {
                EXPECT_NEAR(cells.at(a, b), alphaShare[a] * betaShare[b], 1e-12) << "cell " << a << ", " << b;
                inside += alphaShare[a] * betaShare[b];
            }
        EXPECT_NEAR(outside, 1.0 - inside, 1e-12);
    }
}

TEST(TraceExpected, SourceDensitiesOfAnyFiniteScaleGiveTheSameFigures) {
    // A flat density is even over the grid, however large or small its values;
    // sums over 16 129 squares: 1e-14 of the grid's half-width
    for (double value : {1.0, 1e307, 1e-310, 4.9e-324}) {
        SCOPED_TRACE(value);
        Density flat;
        std::fill(flat.values.begin(), flat.values.end(), value);
        Moments m = DensityMoments(flat);
        EXPECT_NEAR(m.meanAlpha, 0.0, 1e-14);
        EXPECT_NEAR(m.meanBeta, 0.0, 1e-14);
        EXPECT_NEAR(m.sdAlpha, 0.03 / std::sqrt(12.0), 1e-14);
        EXPECT_NEAR(m.sdBeta, 0.03 / std::sqrt(12.0), 1e-14);
        // Cells partly beyond the grid's edge at beta +0.015
        OffsetHistogram cells = OffsetHistogram::Over(3, 4, -0.006, 0.003, 0.0, 0.02);
        double outside = FillDensityCells(flat, &cells), inside = 0.0;
        for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 4; ++b) {
                double lo = 0.005 * b, p = (0.003 / 0.03) * Overlap(-0.015, 0.015, lo, lo + 0.005);
                EXPECT_NEAR(cells.at(a, b), p, 1e-12) << "cell " << a << ", " << b;
                inside += p;
            }
        EXPECT_NEAR(outside, 1.0 - inside, 1e-12);
    }
}

TEST(TraceExpected, TheBinsAreThoseThePluginPicks) {
    // Negative angles are their magnitude; the odds are counted over the
    // draws v / 32767, v = 1..32767. The angle the plug-in recomputes from
    // cos(5 deg) lies just below 5, so all but one draw take the upper bin
    const double allButOne = 32766.0 / 32767, half = 16383.0 / 32767;
    struct Case {
        double angle;
        bool served;
        int lower, upper;
        double share;
    } cases[] = {
        {0.0, true, 0, 0, 0.0},          {0.0005, true, 0, 0, 0.0},     {-5.0, true, 0, 1, allButOne},
        {5.0, true, 0, 1, allButOne},    {-7.5, true, 1, 2, half},      {7.5, true, 1, 2, half},
        {20.0, true, 3, 4, allButOne},   {-20.0, true, 3, 4, allButOne}, {20.0000001, false, 0, 0, 0.0},
        {-35.0, false, 0, 0, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.angle);
        std::optional<BinMix> mix = ChooseBinMix(c.angle);
        ASSERT_EQ(mix.has_value(), c.served);
        if (!mix) continue;
        EXPECT_EQ(mix->lowerIndex, c.lower);
        EXPECT_EQ(mix->upperIndex, c.upper);
        EXPECT_NEAR(mix->upperShare, c.share, 1e-15);
        EXPECT_NEAR(mix->pluginAngleDeg, std::fabs(c.angle) < 0.001 ? 0.0 : std::fabs(c.angle), 1e-9);
    }
}

TEST(TraceExpected, TheDistanceFromTheSourceIsExactAndJudgedAgainstItsTolerances) {
    // A Gaussian the grid holds well reproduces its source; the same tables
    // against a source with one cell's mass moved across the grid, and a lobe
    // too narrow for 101 levels (spreads +4.5 %), depart
    GaussianModel broad, narrow;
    broad.sigmaAlpha = 0.002, broad.sigmaBeta = 0.0015, broad.centreAlpha = 0.003;
    narrow.sigmaAlpha = narrow.sigmaBeta = 0.0003;
    Density source = GaussianDensity(broad, 0.0), moved = source;
    int peak = static_cast<int>(std::max_element(source.values.begin(), source.values.end()) - source.values.begin());
    moved.values[10 * Grid + 10] += 12 * source.values[peak];
    struct Case {
        const char* name;
        Density tables, source;
        bool reproduces;
        const char* departure;
    } cases[] = {
        {"a broad Gaussian", source, source, true, ""},
        {"one cell's mass moved", source, moved, false, "power moved"},
        {"a lobe of 0.0003", GaussianDensity(narrow, 0.0), GaussianDensity(narrow, 0.0), false, "spread"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SourceDistance d = DistanceFromSource(BuildBinFile(c.tables), c.source);
        SCOPED_TRACE(testing::Message() << "means " << d.meanAlpha << ", " << d.meanBeta << " widths, spreads "
                                        << d.spreadAlpha << ", " << d.spreadBeta << ", power moved " << d.powerMoved);
        EXPECT_EQ(d.Reproduces(), c.reproduces) << d.Departure();
        EXPECT_NE(d.Departure().find(c.departure), std::string::npos) << d.Departure();
        EXPECT_GE(d.powerMoved, 0.0);
        EXPECT_LE(d.powerMoved, 1.0);
    }
}

TEST(TraceExpected, AnyTablesGiveAnAnswerInBoundedTime) {
    // Tables no sound set holds: the work stays bounded and inside the tables
    fixture::BinValues noise = fixture::RandomBytesBin(401);
    fixture::BinValues alternating = fixture::EvenBin();
    for (int b = 0; b < mvt::BlockCount; ++b)
        for (int k = 0; k < mvt::Levels; ++k) alternating[b * mvt::BlockValues + k] = k % 2 ? 1e6 : 0.0;
    struct Case {
        const char* name;
        fixture::BinValues bin;
    } cases[] = {
        {"random bytes", noise},
        {"a marginal alternating 0 and 1e6", alternating},
        {"every entry -5.5", fixture::ConstantBin(-5.5)},
        {"every entry -1000000.5", fixture::ConstantBin(-1000000.5)},
        {"every entry 127.5", fixture::ConstantBin(127.5)},
        {"every entry not a number", fixture::ConstantBin(std::nan(""))},
        {"every entry infinite", fixture::ConstantBin(INFINITY)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BinFile bin = ToBinFile(c.bin);
        ImpliedMoments(bin);
        OffsetHistogram cells = OffsetHistogram::Over(64, 64, -0.015, 0.015, -0.015, 0.015);
        FillImpliedCells(bin, &cells);
    }
}

TEST(TraceFit, FiguresAndFitsJudgeTheirSample) {
    // A sample equal to its expectation fits; one shifted by a cell does not;
    // too few rays allow no test
    struct Case {
        const char* name;
        std::vector<double> probabilities;
        double outsideShare;
        std::vector<double> counts;
        double outside;
        bool tested;
        double pBelow, pAbove;
    } cases[] = {
        {"as expected", {0.1, 0.4, 0.4, 0.05}, 0.05, {1000, 4000, 4000, 500}, 500, true, 1.0001, 0.99},
        {"shifted by a cell", {0.1, 0.4, 0.4, 0.05}, 0.05, {0, 1000, 4000, 4000}, 1000, true, 1e-100, -1},
        {"rays where none are expected", {0.1, 0.4, 0.4, 0.1}, 0.0, {1000, 4000, 4000, 1000}, 1000, true, 1e-6, -1},
        {"three rays", {0.1, 0.4, 0.4, 0.05}, 0.05, {0, 1, 2, 0}, 0, false, 2, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OffsetHistogram p = OffsetHistogram::Over(4, 1, 0.0, 1.0, 0.0, 1.0), counts = p;
        p.values = c.probabilities;
        counts.values = c.counts;
        Fit fit = ChiSquareFit(counts, c.outside, p, c.outsideShare);
        EXPECT_EQ(fit.tested, c.tested);
        if (!c.tested) continue;
        EXPECT_LT(fit.pValue, c.pBelow);
        EXPECT_GT(fit.pValue, c.pAbove);
    }

    struct Mark {
        double traced, error, tables;
        std::int64_t rays;
        double markZ;
        bool tested, marked;
    } marks[] = {
        {1.0, 0.1, 1.39, 1000, 4.0, true, false}, {1.0, 0.1, 1.41, 1000, 4.0, true, true},
        {1.0, 0.1, 0.59, 1000, 4.0, true, true},  {1.0, 0.1, 1.41, 19, 4.0, false, false},
        {0.0, 0.0, 0.0, 1000, 4.0, true, false},  {0.0, 0.0, 1e-6, 1000, 4.0, true, true},
        {std::nan(""), 0.1, 1.0, 1000, 4.0, true, true},
        // 4.1 standard errors: marked alone, not among a page's 54 tests (4.28)
        {1.0, 0.1, 1.41, 1000, BudgetFor(1).markZ, true, true}, {1.0, 0.1, 1.41, 1000, BudgetFor(54).markZ, true, false},
    };
    for (const Mark& m : marks) {
        SCOPED_TRACE(testing::Message() << m.traced << " +- " << m.error << " against " << m.tables << ", " << m.rays
                                        << " rays, marked beyond " << m.markZ);
        Figure f = CompareFigure("figure", m.traced, m.error, m.tables, m.rays, m.markZ);
        EXPECT_EQ(f.tested, m.tested);
        EXPECT_EQ(f.marked, m.marked);
    }

    // Sample moments about a far centre lose nothing
    PowerSums sums;
    sums.centre = 0.014;
    for (int i = 0; i < 1000; ++i) sums.Add(0.014 + (i % 2 ? 1e-6 : -1e-6));
    SampleMoments s = MomentsOfSample(sums);
    EXPECT_NEAR(s.mean, 0.014, 1e-18);
    EXPECT_NEAR(s.sd, 1e-6, 1e-15);
    EXPECT_NEAR(s.meanError, 1e-6 / std::sqrt(1000.0), 1e-15);
}

// Cells 0..n-1 of one axis holding a discretised bump centred at `centre`
// cells with width `width` cells, and what falls beyond them as the outside.
struct CellsAndOutside {
    OffsetHistogram cells;
    double outside = 0.0;
};
CellsAndOutside Bump(int n, double centre, double width, double outside) {
    CellsAndOutside b{OffsetHistogram::Over(n, 1, 0.0, 1.0, 0.0, 1.0), outside};
    double sum = 0.0;
    for (int i = 0; i < n; ++i) sum += b.cells.values[i] = std::exp(-0.5 * std::pow((i - centre) / width, 2));
    for (double& v : b.cells.values) v *= (1.0 - outside) / sum;
    return b;
}

// Counts n ((1 - w) p + w q) in every cell and outside: what a trace of n rays
// holds on average, so that the likelihood's maximum is exactly w.
CellsAndOutside MixtureCounts(const CellsAndOutside& lower, const CellsAndOutside& upper, double w, double n) {
    CellsAndOutside c = lower;
    for (std::size_t i = 0; i < c.cells.values.size(); ++i)
        c.cells.values[i] = n * ((1 - w) * lower.cells.values[i] + w * upper.cells.values[i]);
    c.outside = n * ((1 - w) * lower.outside + w * upper.outside);
    return c;
}

TEST(TraceFit, TheUpperShareIsTheLikelihoodsMaximumWhereverItLies) {
    // Bins that overlap little (6 cells apart) and much (one cell apart);
    // the old estimate (500 rounds of expectation-maximisation from 0.5)
    // read 98.3 % for a truth of 1 where they overlap much
    struct Case {
        const char* name;
        double centre, width, share;
    } cases[] = {
        {"little overlap, none upper", 16.0, 2.0, 0.0},  {"little overlap, all upper", 16.0, 2.0, 1.0},
        {"little overlap, 98 %", 16.0, 2.0, 0.98},       {"little overlap, half", 16.0, 2.0, 0.5},
        {"much overlap, none upper", 11.0, 2.0, 0.0},    {"much overlap, all upper", 11.0, 2.0, 1.0},
        {"much overlap, 98 %", 11.0, 2.0, 0.98},         {"much overlap, half", 11.0, 2.0, 0.5},
        {"much overlap, beyond 1", 11.0, 4.0, 1.05},     {"much overlap, below 0", 11.0, 4.0, -0.03},
    };
    const double n = 4e6;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << ": upper bump at " << c.centre << ", width " << c.width
                                        << ", true share " << c.share);
        CellsAndOutside lower = Bump(32, 10.0, c.width, 0.01), upper = Bump(32, c.centre, c.width, 0.002);
        CellsAndOutside counts = MixtureCounts(lower, upper, c.share, n);
        std::optional<ShareEstimate> e = EstimateUpperShare(counts.cells, counts.outside, lower.cells, lower.outside,
                                                            upper.cells, upper.outside, 0.5);
        ASSERT_TRUE(e);
        EXPECT_EQ(e->method, ShareMethod::MaximumLikelihood);
        EXPECT_NEAR(e->share, c.share, 1e-10);
        // The observed information at the maximum
        double information = 0.0;
        for (std::size_t i = 0; i <= lower.cells.values.size(); ++i) {
            bool out = i == lower.cells.values.size();
            double p = out ? lower.outside : lower.cells.values[i], q = out ? upper.outside : upper.cells.values[i];
            double m = (1 - c.share) * p + c.share * q;
            if (m > 0.0) information += n * (q - p) * (q - p) / m;
        }
        EXPECT_NEAR(e->standardError, 1.0 / std::sqrt(information), 1e-4 / std::sqrt(information));
    }

    // Bins that barely differ: the plug-in's odds are tested by the score
    // test there; counts at those odds sit on them, counts 2 % lower are
    // marked with the share they have
    CellsAndOutside lower = Bump(32, 10.0, 3.0, 0.0), upper = Bump(32, 10.3, 3.0, 0.0);
    for (double truth : {0.98, 0.98 * 0.98}) {
        SCOPED_TRACE(testing::Message() << "bins 0.3 cells apart, true share " << truth << ", plug-in's odds 0.98");
        CellsAndOutside counts = MixtureCounts(lower, upper, truth, 1e8);
        std::optional<ShareEstimate> e = EstimateUpperShare(counts.cells, counts.outside, lower.cells, lower.outside,
                                                            upper.cells, upper.outside, 0.98);
        ASSERT_TRUE(e);
        EXPECT_EQ(e->method, ShareMethod::ScoreTest);
        EXPECT_NEAR(e->share, truth, 0.1 * std::fabs(0.98 - truth) + 1e-12);
        Figure f = CompareFigure("upper bin share", e->share, e->standardError, 0.98, 100000000, BudgetFor(6).markZ);
        EXPECT_EQ(f.marked, truth != 0.98) << e->share << " +- " << e->standardError;
    }

    // No rays, or bins the same on every cell: nothing to estimate
    CellsAndOutside none = MixtureCounts(lower, upper, 0.5, 0.0);
    EXPECT_FALSE(EstimateUpperShare(none.cells, 0.0, lower.cells, 0.0, upper.cells, 0.0, 0.5));
    CellsAndOutside some = MixtureCounts(lower, lower, 0.5, 1000.0);
    EXPECT_FALSE(EstimateUpperShare(some.cells, 0.0, lower.cells, 0.0, lower.cells, 0.0, 0.5));
}

// Counts of n rays drawn from cell probabilities (and the outside), each cell
// binomial given the rest: a plug-in that follows these probabilities exactly.
CellsAndOutside DrawCounts(const OffsetHistogram& probabilities, std::int64_t n, std::uint64_t seed) {
    std::mt19937_64 random(seed);
    CellsAndOutside c{probabilities, 0.0};
    double left = 1.0;
    std::int64_t remaining = n;
    for (double& v : c.cells.values) {
        double p = left > 0.0 ? std::clamp(v / left, 0.0, 1.0) : 0.0;
        std::int64_t k = std::binomial_distribution<std::int64_t>(remaining, p)(random);
        left -= v, remaining -= k, v = static_cast<double>(k);
    }
    c.outside = static_cast<double>(remaining);
    return c;
}

TEST(TraceRuns, TheDemosSetIsNeverMarkedNearTheEndsOfABand) {
    // Where the plug-in takes the upper bin on all but one of 32767 draws
    // (5, 15 and 20 degrees come out a hair below the band's end) and at
    // 98 %: 4 M rays, nothing marked, the upper share within its error
    fs::path dir = TestDirectory();
    std::ostringstream table;
    WriteMadeSet(dir, MakeGaussianSet(DemoGaussianModel()), table);
    for (double angle : {5.0, 15.0, 19.9, 20.0}) {
        SCOPED_TRACE(testing::Message() << angle << " deg, 4 M rays");
        TraceOptions o = Options(dir, angle, 4000000);
        o.threads = 6;
        TraceReport r = RunTrace(o);
        ASSERT_NE(r.lowerIndex, r.upperIndex);
        ASSERT_TRUE(r.upperShare);
        EXPECT_EQ(r.upperShareMethod, ShareMethod::MaximumLikelihood);
        for (const Figure& f : r.figures)
            EXPECT_FALSE(f.marked) << f.name << " " << f.traced << " +- " << f.standardError << " against " << f.tables;
        EXPECT_GT(r.tablesFit.pValue, 0.001) << "chi-square " << r.tablesFit.chiSquare << " on "
                                             << r.tablesFit.degreesOfFreedom;
        EXPECT_FALSE(r.LevelsDepart()) << DescribeLevelTest(r);
        // Both bins reproduce their source, in the terminal and the JSON alike
        ASSERT_EQ(r.sourceDistances.size(), 2u);
        nlohmann::json j = TraceReportJson(o, r);
        for (int b = 0; b < 2; ++b) {
            EXPECT_TRUE(r.sourceDistances[b].distance.Reproduces()) << r.sourceDistances[b].distance.Departure();
            EXPECT_EQ(j["source_distance"][b]["verdict"], "reproduces the source");
            EXPECT_EQ(j["source_distance"][b]["power_moved"].get<double>(), r.sourceDistances[b].distance.powerMoved);
        }
        EXPECT_TRUE(j["fit_source"].is_object());
    }

    // A plug-in whose odds are 2 % low at 19.9 degrees: rays drawn from the
    // tables' own cell probabilities at that share are marked, with the
    // share they have
    std::optional<BinMix> mix = ChooseBinMix(19.9);
    ASSERT_TRUE(mix);
    std::array<BinFile, BinCount> bins;
    for (int k = 0; k < BinCount; ++k) bins[k] = ReadBinFile(BinFilePath(dir, k));
    Moments lowerMoments = ImpliedMoments(bins[mix->lowerIndex]), upperMoments = ImpliedMoments(bins[mix->upperIndex]);
    OffsetHistogram lower = CellsForLobe(MixMoments(lowerMoments, upperMoments, mix->upperShare), lowerMoments,
                                         upperMoments);
    OffsetHistogram upper = lower, drawn = lower;
    double lowerOutside = FillImpliedCells(bins[mix->lowerIndex], &lower);
    double upperOutside = FillImpliedCells(bins[mix->upperIndex], &upper);
    double truth = 0.98 * mix->upperShare;
    for (std::size_t c = 0; c < drawn.values.size(); ++c)
        drawn.values[c] = (1 - truth) * lower.values[c] + truth * upper.values[c];
    CellsAndOutside counts = DrawCounts(drawn, 4000000, 19);
    std::optional<ShareEstimate> e =
        EstimateUpperShare(counts.cells, counts.outside, lower, lowerOutside, upper, upperOutside, mix->upperShare);
    ASSERT_TRUE(e);
    EXPECT_NEAR(e->share, truth, 4 * e->standardError);
    Figure f = CompareFigure("upper bin share", e->share, e->standardError, mix->upperShare, 4000000, BudgetFor(6).markZ);
    EXPECT_TRUE(f.marked) << e->share << " +- " << e->standardError << " against " << mix->upperShare;
}

TEST(TraceReports, TestsJudgedTogetherShareOneBudget) {
    // Each of m tests at 0.001 / m, a figure marked beyond the two-sided normal quantile of that share
    struct Case {
        int tests;
        double perTestP, markZ;
    } cases[] = {{1, 0.001, 3.2905}, {6, 0.001 / 6, 3.7648}, {54, 0.001 / 54, 4.2820}, {0, 0.001, 3.2905}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.tests << " tests");
        TestBudget b = BudgetFor(c.tests);
        EXPECT_DOUBLE_EQ(b.perTestP, c.perTestP);
        EXPECT_NEAR(b.markZ, c.markZ, 1e-4);
    }

    // A page of sound traces at 4.1 standard errors and p = 1e-4 each: alone each trace fails --strict,
    // judged as the page's family none does; the levels' test is one of the family
    TraceReport r;
    r.scattered = 1000;
    r.figures.push_back(CompareFigure("mean alpha", 1.41, 0.1, 1.0, r.scattered, 0.0));
    r.tablesFit.tested = true, r.tablesFit.pValue = 1e-4;
    r.levelTest.tested = true, r.levelTest.pValue = 1e-4;
    EXPECT_EQ(r.TestCount(), 3);
    Judge(r, BudgetFor(r.TestCount()));
    EXPECT_TRUE(r.AnyMarked());
    EXPECT_TRUE(r.Misfit());
    EXPECT_TRUE(r.LevelsDepart());
    EXPECT_EQ(TraceExitStatus(r, true), 1);
    Judge(r, BudgetFor(54));
    EXPECT_FALSE(r.AnyMarked());
    EXPECT_FALSE(r.Misfit());
    EXPECT_FALSE(r.LevelsDepart());
    EXPECT_EQ(TraceExitStatus(r, true), 0);
}

TEST(TraceReports, TheVerdictFailsOnlyForAFaultySetOrAPlugInThatDisagrees) {
    // Each case a verdict once false: a departure from the source failing a sound plug-in, a misfit or a
    // faulty record passing, one warning line per bin for warnings of one kind. The record's bin 201 is
    // under-sampled as a set made by 1.1.0 says it (no stand_in): named as a reservation, never failed
    struct Case {
        const char* name;
        bool marked, misfit, departs;
        const char* fault;
        bool fails;
        const char* shown;
        bool levelsDepart = false;
    } cases[] = {
        {"a sound set and plug-in", false, false, false, "", false, "agrees with the tables at the traced angle"},
        {"a marked figure", true, false, false, "", true, "at 5\u00b0: mean alpha 9.0 standard errors"},
        {"a misfit", false, true, false, "", true, "at 5\u00b0: fit against the tables p = 1e-09"},
        {"a departure from the source, reported, not failed", false, false, true, "", false, "bin 201: spread alpha"},
        {"a record that cannot be read", false, false, false, "table-set.json:1:2: not JSON", true,
         "not sound: 1 fault"},
        {"levels that depart", false, false, false, "", true,
         "at 5\u00b0: percentile levels: largest departure at level 50", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TraceReport r;
        r.scattered = 1000;
        r.figures.push_back(CompareFigure("mean alpha", c.marked ? 1.9 : 1.0, 0.1, 1.0, r.scattered, 0.0));
        r.tablesFit.tested = true, r.tablesFit.pValue = c.misfit ? 1e-9 : 0.5;
        r.levelShares[0].thresholds = {{0.0, 50.0}, {{0, 0}, {1, 50}}};
        r.levelShares[0].traced = {0.0, c.levelsDepart ? 400.0 : 500.0}, r.levelShares[0].tables = {0.0, 0.5};
        r.levelTest = TestLevelShares(r.levelShares[0].traced, r.levelShares[0].tables, r.scattered);
        SourceDistance d;
        d.spreadAlpha = c.departs ? 0.045 : 0.001;
        r.sourceDistances.push_back({1, d});  // bin 201
        Judge(r, BudgetFor(r.TestCount()));
        Verdict v;
        v.set = "set";
        if (*c.fault) v.faults.push_back(c.fault);
        AddTraces(&v, {&r}, {5.0});
        TableSetFacts facts = ParseTableSetFacts(
            R"({"bins": [{"id": 101, "kept_share": 0.98, "warnings": [{"kind": "cut-off", "message": "cut"}]},
                         {"id": 201, "warnings": [{"kind": "cut-off", "message": "cut"}, "old"],
                          "sampling": {"step": [0.009, 0.0175], "lobe_width": [null, null],
                                       "width_error": [null, null], "power_error": null, "adequate": false}}]})",
            "table-set.json");
        AddRecord(&v, facts, true);
        EXPECT_EQ(v.Fails(), c.fails);
        EXPECT_EQ(v.Reproduces(), !c.departs);
        std::ostringstream out;
        WriteVerdict(out, v);
        EXPECT_NE(out.str().find(c.shown), std::string::npos) << out.str();
        EXPECT_NE(out.str().find("[cut-off] bins 101, 201: cut"), std::string::npos) << out.str();
        EXPECT_NE(out.str().find("bin 201: old"), std::string::npos) << out.str();
        EXPECT_NE(out.str().find("101: 98.00 %"), std::string::npos) << out.str();
        EXPECT_NE(out.str().find("reservation bin 201: the points sample the lobe too coarsely"), std::string::npos)
            << out.str();
        EXPECT_EQ(VerdictJson(v)["fails"].get<bool>(), c.fails);
        EXPECT_EQ(VerdictJson(v)["under_sampled_bins"], nlohmann::json::array({201}));
    }
}

TEST(TraceReports, ExitStatusFollowsTheFindings) {
    struct Case {
        const char* name;
        bool interrupted;
        std::int64_t scattered;
        bool marked, fitTested;
        double p;
        bool strict;
        int status;
        double levelsP = 1.0;
    } cases[] = {
        {"a sound trace", false, 100, false, true, 0.5, true, 0},
        {"interrupted", true, 100, false, true, 0.5, false, 130},
        {"nothing scattered", false, 0, false, false, 1.0, false, 1},
        {"a marked figure", false, 100, true, true, 0.5, false, 0},
        {"a marked figure, strict", false, 100, true, true, 0.5, true, 1},
        {"a misfit", false, 100, false, true, 0.0009, false, 0},
        {"a misfit, strict", false, 100, false, true, 0.0009, true, 1},
        {"no test possible, strict", false, 3, false, false, 1.0, true, 0},
        {"levels that depart", false, 100, false, true, 0.5, false, 0, 0.0009},
        {"levels that depart, strict", false, 100, false, true, 0.5, true, 1, 0.0009},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TraceReport r;
        r.interrupted = c.interrupted;
        r.scattered = c.scattered;
        r.figures.push_back(Figure());
        r.figures.back().marked = c.marked;
        r.tablesFit.tested = c.fitTested;
        r.tablesFit.pValue = c.p;
        r.levelTest.tested = c.fitTested, r.levelTest.pValue = c.levelsP;
        EXPECT_EQ(TraceExitStatus(r, c.strict), c.status);
    }
}

TEST(TraceReports, NumbersKeepTheDigitsThatMatter) {
    struct Case {
        double value;
        const char* text;
    } cases[] = {{20.0000001, "20.0000001"}, {20.0, "20"}, {-5.0, "-5"}, {0.1, "0.1"}, {1e-310, "1e-310"}};
    for (const Case& c : cases) EXPECT_EQ(FormatShortest(c.value), c.text);

    // A number that prints as zero prints without a sign, in a width as wide as any other
    struct Formatted {
        const char* format;
        double a, b;
        const char* text;
    } formatted[] = {{"%+.5f", -1e-9, 0, "0.00000"},         {"%+.5f", -0.0, 0, "0.00000"},
                     {"%+.5f", 1e-9, 0, "0.00000"},          {"%.5f", -4e-6, 0, "0.00000"},
                     {"%+9.5f", -1e-9, 0, "  0.00000"},      {"%+.5f", -6e-6, 0, "-0.00001"},
                     {"%+.5f", 2e-5, 0, "+0.00002"},         {"%.3g", -0.0, 0, "0"},
                     {"%.3g", -1e-300, 0, "-1e-300"},        {"%.1f %%", -0.04, 0, "0.0 %"},
                     {"x %+.1f / %+.1f y", -0.01, -0.5, "x 0.0 / -0.5 y"}};
    for (const Formatted& f : formatted) {
        SCOPED_TRACE(testing::Message() << f.format << " of " << f.a << ", " << f.b);
        EXPECT_EQ(FormatNumbers(f.format, f.a, f.b), std::string(f.text));
    }
}

TEST(TraceOptionsCheck, ProblemsAndRefusalsNameTheirReason) {
    struct Case {
        const char* name;
        void (*change)(TraceOptions*);
        const char* problem;  // "" when the options are fine
        const char* refusal;  // "" when the plug-in should serve them
    } cases[] = {
        {"sound", [](TraceOptions*) {}, "", ""},
        {"no rays", [](TraceOptions* o) { o->rays = 0; }, "--rays", ""},
        {"no threads", [](TraceOptions* o) { o->threads = 0; }, "1 to 1024", ""},
        {"too many threads", [](TraceOptions* o) { o->threads = 1025; }, "1 to 1024", ""},
        {"angle not a number", [](TraceOptions* o) { o->incidenceDeg = std::nan(""); }, "--angle", "20 deg"},
        {"azimuth infinite", [](TraceOptions* o) { o->azimuthDeg = INFINITY; }, "--azimuth", ""},
        {"normal not a number", [](TraceOptions* o) { o->normal[1] = std::nan(""); }, "--normal", ""},
        {"transmission infinite", [](TraceOptions* o) { o->transmission = -INFINITY; }, "--transmission", ""},
        {"a long base directory", [](TraceOptions* o) { o->tables.assign(380, 'x'); }, "379", ""},
        {"just above 20 deg", [](TraceOptions* o) { o->incidenceDeg = 20.0000001; }, "", "--angle 20.0000001 is beyond"},
        {"just below -20 deg", [](TraceOptions* o) { o->incidenceDeg = -20.0000001; }, "", "--angle -20.0000001 is beyond"},
        {"a normal against the ray", [](TraceOptions* o) { o->normal = {0, 0, -1}; }, "", "faces against the ray"},
        {"a tilted normal", [](TraceOptions* o) { o->normal = {0.1, 0, 0.995}; }, "", "lies along z"},
        {"the host's other normal", [](TraceOptions* o) { o->normal = {0, 0, 1}; }, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TraceOptions o = Options("tables", 10.0, 100);
        c.change(&o);
        std::string problem = FindOptionProblem(o), refusal = FindRefusalReason(o);
        if (*c.problem) {
            EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
        } else {
            EXPECT_EQ(problem, "");
        }
        if (*c.refusal) {
            EXPECT_NE(refusal.find(c.refusal), std::string::npos) << refusal;
        } else if (!*c.problem) {
            EXPECT_EQ(refusal, "");
        }
    }
}

TEST(TraceRuns, FaultySetsAreRefusedBeforeAnyRay) {
    fs::path dir = TestDirectory();
    fixture::BinValues noise = fixture::RandomBytesBin(401);
    fixture::BinValues alternating = fixture::EvenBin();
    for (int k = 0; k < mvt::Levels; ++k) alternating[k] = k % 2 ? 1e6 : 0.0;
    struct Case {
        const char* name;
        fixture::BinValues bin401;
        std::size_t bytes;
        const char* fault;
    } cases[] = {
        {"random bytes", noise, mvt::BinFileBytes, "is outside 0..127"},
        {"a marginal alternating 0 and 1e6", alternating, mvt::BinFileBytes, "is outside 0..127"},
        {"every entry -5.5", fixture::ConstantBin(-5.5), mvt::BinFileBytes, "is outside 0..127"},
        {"every entry -1000000.5", fixture::ConstantBin(-1000000.5), mvt::BinFileBytes, "is outside 0..127"},
        {"a short file", fixture::EvenBin(), 1000, "MVT93627401.bin"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fixture::WriteTableSet(dir / "set", [](int) { return fixture::EvenBin(); });
        fixture::WriteBinFile(dir / "set" / "KTZ" / fixture::BinFileName(401), c.bin401, c.bytes);
        try {
            RunTrace(Options(dir / "set", 15.0, 20));
            ADD_FAILURE() << "traced a faulty set";
        } catch (const std::runtime_error& e) {
            std::string message = e.what();
            EXPECT_NE(message.find("the table set has"), std::string::npos) << message;
            EXPECT_NE(message.find("MVT93627401.bin"), std::string::npos) << message;
            EXPECT_NE(message.find(c.fault), std::string::npos) << message;
            EXPECT_NE(message.find("scatter-probe check"), std::string::npos) << message;
        }
    }
}

TEST(TraceRuns, TracedFiguresMatchTheTablesAtEveryAngleAndWidth) {
    // Lobes drifting 0.02 across the angles, so that a wrong bin misfits at
    // once; narrow ones down to a width of one grid step. 200000 rays, fixed
    // seed: a sound trace has p above 0.001 and no mark
    struct Case {
        double centre, drift, sigma, angle, azimuth;
        int lower, upper;
    } cases[] = {
        {-0.01, 0.02, 0.001, -5.0, 30.0, 0, 1},    {-0.01, 0.02, 0.001, -12.5, 0.0, 2, 3},
        {-0.01, 0.02, 0.001, 17.5, 200.0, 3, 4},   {0.014, 0.0, 0.0002, 0.0, 0.0, 0, 0},
        {0.0, 0.0, 0.00025, 2.5, 45.0, 0, 1},      {0.0, 0.002, 0.003, 20.0, -90.0, 3, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "centre " << c.centre << ", drift " << c.drift << ", width " << c.sigma
                                        << ", " << c.angle << " deg at azimuth " << c.azimuth);
        fs::path dir = TestDirectory();
        GaussianModel model;
        model.centreAlpha = c.centre, model.driftAlpha = c.drift, model.sigmaAlpha = c.sigma;
        WriteGaussianTables(dir, model);
        TraceOptions o = Options(dir, c.angle, 200000);
        o.azimuthDeg = c.azimuth;
        TraceReport r = RunTrace(o);
        ASSERT_EQ(r.scattered, 200000);
        EXPECT_EQ(r.lowerIndex, c.lower);
        EXPECT_EQ(r.upperIndex, c.upper);
        ASSERT_TRUE(r.tablesFit.tested);
        EXPECT_GT(r.tablesFit.pValue, 0.001) << "chi-square " << r.tablesFit.chiSquare << " on " << r.tablesFit.degreesOfFreedom;
        for (const Figure& f : r.figures)
            EXPECT_FALSE(f.marked) << f.name << " " << f.traced << " +- " << f.standardError << " against " << f.tables;
        EXPECT_TRUE(r.levelTest.tested);
        EXPECT_FALSE(r.LevelsDepart()) << DescribeLevelTest(r);
        // Cells narrow enough to see each lobe's shape on both axes, up to 64
        // per axis, and never narrower than the grid's step
        if (r.expectedHistogram.alphaCells < 64) {
            EXPECT_LE(r.expectedHistogram.AlphaStep(), std::fmax(r.expected.sdAlpha / 2.9, Step * (1 + 1e-9)));
        }
        if (r.expectedHistogram.betaCells < 64) {
            EXPECT_LE(r.expectedHistogram.BetaStep(), std::fmax(r.expected.sdBeta / 2.9, Step * (1 + 1e-9)));
        }
        EXPECT_GE(r.expectedHistogram.AlphaStep(), Step * (1 - 1e-9));
        EXPECT_GE(r.expectedHistogram.BetaStep(), Step * (1 - 1e-9));
        EXPECT_NEAR(r.incidenceDeg, std::fabs(c.angle), 1e-9);
    }
}

// A command that traces several angles on inputs read once (as the report
// does) gets, at each angle, every figure a lone trace gets there: nothing
// one angle computes leaks into the next. Angles in the report's order, a
// bin alone and two bins mixed, and the source density beside the tables.
TEST(TraceRuns, TracesOnSharedInputsGiveTheFiguresOfLoneTraces) {
    fs::path dir = TestDirectory();
    GaussianModel model;
    model.centreAlpha = -0.004, model.driftAlpha = 0.008, model.sigmaAlpha = 0.002, model.widen = 1.5;
    std::array<Density, BinCount> densities;
    for (int k = 0; k < BinCount; ++k) densities[k] = GaussianDensity(model, BinAngleDeg(k));
    WriteTablesFromDensities(dir, densities);
    TraceInputs shared(Options(dir, 0.0, 1).plugin, dir.string());
    auto alike = [](double a, double b) { return std::fabs(a - b) <= 1e-12 * std::fmax(1.0, std::fabs(a)); };
    for (double angle : {0.0, 2.5, 5.0, 7.5, 10.0, 12.5, 15.0, 17.5, 20.0, 7.5}) {
        SCOPED_TRACE(testing::Message() << angle << " deg");
        TraceOptions o = Options(dir, angle, 20000);
        o.threads = 3;
        TraceReport lone = RunTrace(o), again = RunTrace(o, shared);
        ASSERT_EQ(again.scattered, lone.scattered);
        ASSERT_EQ(again.figures.size(), lone.figures.size());
        for (std::size_t i = 0; i < lone.figures.size(); ++i) {
            EXPECT_TRUE(alike(again.figures[i].traced, lone.figures[i].traced)) << lone.figures[i].name;
            EXPECT_TRUE(alike(again.figures[i].tables, lone.figures[i].tables)) << lone.figures[i].name;
            ASSERT_EQ(again.figures[i].source.has_value(), lone.figures[i].source.has_value());
            if (lone.figures[i].source) EXPECT_TRUE(alike(*again.figures[i].source, *lone.figures[i].source));
        }
        ASSERT_EQ(again.expectedHistogram.values.size(), lone.expectedHistogram.values.size());
        for (std::size_t c = 0; c < lone.expectedHistogram.values.size(); ++c)
            ASSERT_TRUE(alike(again.expectedHistogram.values[c], lone.expectedHistogram.values[c])) << "cell " << c;
        EXPECT_EQ(again.sampledHistogram.values, lone.sampledHistogram.values);
        EXPECT_TRUE(alike(again.tablesFit.chiSquare, lone.tablesFit.chiSquare));
        // The levels' shares, computed once for the command and handed to each trace that needs them
        for (int axis = 0; axis < 2; ++axis) {
            EXPECT_EQ(again.levelShares[axis].thresholds.coordinates, lone.levelShares[axis].thresholds.coordinates);
            EXPECT_EQ(again.levelShares[axis].tables, lone.levelShares[axis].tables) << "axis " << axis;
            EXPECT_EQ(again.levelShares[axis].traced, lone.levelShares[axis].traced) << "axis " << axis;
        }
        EXPECT_EQ(again.levelTest.pValue, lone.levelTest.pValue);
        ASSERT_TRUE(again.sourceFit && lone.sourceFit);
        EXPECT_TRUE(alike(again.sourceFit->chiSquare, lone.sourceFit->chiSquare));
        EXPECT_GT(again.seconds, 0.0);
    }
}

// Both blocks: the first coordinate uniform on [0, 127], the second at 0 for
// the lower half of every row's levels and at 127 for the upper half.
fixture::BinValues StepBin() {
    fixture::BinValues values = BoxBin(0.0, 127.0, 0.0, 127.0);
    for (int b = 0; b < mvt::BlockCount; ++b)
        for (int i = 0; i < mvt::GridPoints; ++i)
            for (int k = 0; k < mvt::Levels; ++k)
                values[b * mvt::BlockValues + mvt::ConditionalOffset + i * mvt::Levels + k] = k < 50 ? 0.0 : 127.0;
    return values;
}

TEST(TraceRuns, AnyCountOfThreadsGivesTheSameFiguresBitForBit) {
    // The rays' seeds follow their index, and each chunk's sums are added in the chunks' order: the
    // figures are the same doubles on any count of threads, however the threads shared the chunks
    fs::path dir = TestDirectory();
    GaussianModel model;
    model.sigmaAlpha = 0.002, model.sigmaBeta = 0.001, model.widen = 1.5;
    std::array<Density, BinCount> densities;
    for (int k = 0; k < BinCount; ++k) densities[k] = GaussianDensity(model, BinAngleDeg(k));
    WriteTablesFromDensities(dir, densities);
    for (double angle : {0.0, 7.5, 20.0}) {
        TraceOptions o = Options(dir, angle, 50000);
        o.threads = 1;
        TraceReport one = RunTrace(o);
        for (int threads : {2, 5, 16, 16}) {
            SCOPED_TRACE(testing::Message() << angle << " deg on " << threads << " threads");
            o.threads = threads;
            TraceReport many = RunTrace(o);
            ASSERT_EQ(many.figures.size(), one.figures.size());
            for (std::size_t i = 0; i < one.figures.size(); ++i) {
                EXPECT_EQ(many.figures[i].traced, one.figures[i].traced) << one.figures[i].name;
                EXPECT_EQ(many.figures[i].standardError, one.figures[i].standardError) << one.figures[i].name;
            }
            EXPECT_EQ(many.sampledHistogram.values, one.sampledHistogram.values);
            EXPECT_EQ(many.tablesFit.chiSquare, one.tablesFit.chiSquare);
            for (int axis = 0; axis < 2; ++axis) EXPECT_EQ(many.levelShares[axis].traced, one.levelShares[axis].traced);
        }
    }
}

TEST(TraceRuns, LobesNarrowerThanAStepFitOnCellsEdgedBetweenGridCoordinates) {
    // Every ray on one grid coordinate, or on two coordinates 127 steps
    // apart: cells edged on a coordinate split those rays by rounding alone
    // (chi-square 2.3e6 with the moments in agreement), and so would levels
    // counted from the coordinate itself. Rays all in one cell leave no
    // chi-square to make
    struct Case {
        const char* name;
        fixture::BinValues bin;
        bool testable;
    } cases[] = {
        {"every level at (64, 40)", BoxBin(64.0, 64.0, 40.0, 40.0), false},
        {"every level at (0, 127)", BoxBin(0.0, 0.0, 127.0, 127.0), false},
        {"rows stepping from 0 to 127", StepBin(), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path dir = TestDirectory();
        fixture::WriteTableSet(dir, [&](int) { return c.bin; });
        TraceReport r = RunTrace(Options(dir, 0.0, 200000));
        EXPECT_EQ(r.tablesFit.tested, c.testable);
        EXPECT_GT(r.tablesFit.pValue, 0.001) << "chi-square " << r.tablesFit.chiSquare << " on "
                                             << r.tablesFit.degreesOfFreedom;
        for (const Figure& f : r.figures) EXPECT_FALSE(f.marked) << f.name;
        EXPECT_TRUE(r.levelTest.tested);
        EXPECT_FALSE(r.LevelsDepart()) << DescribeLevelTest(r);
        // Every edge midway between grid coordinates, every cell a whole number of steps
        const OffsetHistogram& h = r.expectedHistogram;
        for (double edge : {h.alphaMin, h.alphaMax, -h.betaMin, -h.betaMax}) {
            double u = (edge + 0.015) / Step;
            EXPECT_NEAR(u - std::floor(u), 0.5, 1e-9) << "edge " << edge;
        }
        for (double width : {h.AlphaStep() / Step, h.BetaStep() / Step}) {
            EXPECT_GE(width, 1.0 - 1e-9);
            EXPECT_NEAR(width, std::round(width), 1e-9);
        }
    }
}

TEST(TraceRuns, TheJsonHoldsEveryFigureWithItsStandardError) {
    fs::path dir = TestDirectory();
    GaussianModel model;
    model.centreAlpha = 0.003, model.sigmaBeta = 0.001;
    std::array<Density, BinCount> densities;
    for (int k = 0; k < BinCount; ++k) densities[k] = GaussianDensity(model, BinAngleDeg(k));
    WriteTablesFromDensities(dir, densities);
    TraceOptions o = Options(dir, 7.5, 30000);
    TraceReport r = RunTrace(o);
    nlohmann::json j = nlohmann::json::parse(TraceReportJson(o, r).dump());
    EXPECT_EQ(j["rays"]["scattered"], 30000);
    ASSERT_EQ(j["figures"].size(), r.figures.size());
    ASSERT_GE(r.figures.size(), 4u);
    for (std::size_t i = 0; i < r.figures.size(); ++i) {
        SCOPED_TRACE(r.figures[i].name);
        EXPECT_EQ(j["figures"][i]["name"], r.figures[i].name);
        EXPECT_EQ(j["figures"][i]["traced"].get<double>(), r.figures[i].traced);
        EXPECT_EQ(j["figures"][i]["standard_error"].get<double>(), r.figures[i].standardError);
        EXPECT_GT(r.figures[i].standardError, 0.0);
        EXPECT_EQ(j["figures"][i]["tables"].get<double>(), r.figures[i].tables);
        EXPECT_TRUE(j["figures"][i]["source"].is_number());
    }
    EXPECT_EQ(j["fit_tables"]["p_value"].get<double>(), r.tablesFit.pValue);
    EXPECT_EQ(j["fit_source"]["chi_square"].get<double>(), r.sourceFit->chiSquare);
    ASSERT_TRUE(r.levelTest.tested);
    EXPECT_EQ(j["levels"]["p_value"].get<double>(), r.levelTest.pValue);
    EXPECT_EQ(j["levels"]["levels"].get<int>(), r.levelTest.levels);
    EXPECT_EQ(j["levels"]["worst"]["traced_share"].get<double>(), r.levelTest.traced);
    EXPECT_EQ(j["levels"]["summary"], DescribeLevelTest(r));
    EXPECT_EQ(j["tests"]["count"].get<int>(), r.TestCount());
    EXPECT_EQ(j["bins"]["upper_share_expected"].get<double>(), r.expectedUpperShare);
}

TEST(TraceRuns, AStopEndsTheTraceWithWhatWasTraced) {
    fs::path dir = TestDirectory();
    fixture::WriteTableSet(dir, [](int) { return fixture::EvenBin(); });
    TraceOptions o = Options(dir, 5.0, MaxRays);
    o.progress = Progress::Lines;
    o.progressSeconds = 0.05;
    // Stop after long enough, on a loaded machine too, for some chunks and progress lines
    std::thread stopper([] {
        std::this_thread::sleep_for(std::chrono::seconds(2));
        RequestInterrupt();
    });
    testing::internal::CaptureStderr();
    TraceReport r = RunTrace(o);
    std::string progress = testing::internal::GetCapturedStderr();
    stopper.join();
    ReleaseInterrupts();
    EXPECT_TRUE(r.interrupted);
    EXPECT_GT(r.traced, 0);
    EXPECT_EQ(r.traced, r.scattered + r.refused);
    EXPECT_LT(r.traced, o.rays);
    EXPECT_EQ(TraceExitStatus(r, false), ExitInterrupted);
    // Progress lines, each with the rate and the time left
    EXPECT_NE(progress.find("rays/s, about "), std::string::npos) << progress;
    EXPECT_NE(progress.find(" left\n"), std::string::npos) << progress;
}

TEST(TraceRuns, NoScatteredRayIsExplained) {
    fs::path dir = TestDirectory();
    fixture::WriteTableSet(dir, [](int) { return fixture::EvenBin(); });
    struct Case {
        double angle;
        std::array<double, 3> normal;
        const char* reason;
    } cases[] = {
        {5.0, {0, 0, -1}, "faces against the ray"},
        {20.0000001, {0, 0, 1}, "--angle 20.0000001 is beyond"},
        {-25.0, {0, 0, 1}, "--angle -25 is beyond"},
        {0.0, {0.001, 0, 0.5}, "lies along z"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        TraceOptions o = Options(dir, c.angle, 50);
        o.normal = c.normal;
        TraceReport r = RunTrace(o);
        EXPECT_EQ(r.scattered, 0);
        EXPECT_NE(r.refusalReason.find(c.reason), std::string::npos) << r.refusalReason;
        EXPECT_EQ(TraceExitStatus(r, false), ExitFailed);
        std::ostringstream text;
        WriteTraceReport(text, o, r);
        EXPECT_NE(text.str().find("no ray was scattered: " + r.refusalReason), std::string::npos) << text.str();
    }
}

// scatter-probe trace run as its users run it: exit status, messages, files.
#include "tests/support/ProbeCli.h"

class TraceCli : public ProbeCli {
protected:
    TraceCli() : ProbeCli("trace-") {}
    void SetUp() override {
        ProbeCli::SetUp();
        if (IsSkipped()) return;
        fixture::WriteTableSet(dir / "even", [](int) { return fixture::EvenBin(); });
        GaussianModel model;
        model.centreAlpha = -0.01, model.driftAlpha = 0.02, model.sigmaAlpha = 0.001;
        WriteGaussianTables(dir / "drifting", model);
    }
};

TEST_F(TraceCli, EveryOutcomeHasItsStatusAndMessage) {
    fixture::WriteTableSet(dir / "faulty", [](int) { return fixture::EvenBin(); });
    fixture::WriteBinFile(dir / "faulty" / "KTZ" / fixture::BinFileName(301), fixture::ConstantBin(-5.5));
    RunCommand("mkfifo " + Path("pipe"));
    ASSERT_EQ(Probe("tables --out " + Path("made") + " --sigma-alpha 0.002").status, 0);
    std::string even = " --tables " + Path("even"), drifting = " --tables " + Path("drifting");
    struct Case {
        std::string arguments;
        int status;
        std::string message;
    } cases[] = {
        // Usage errors, in every subcommand, exit 2
        {"--bogus", 2, "--bogus"},
        {"tables", 2, "--out is required"},
        {"trace --rays 5", 2, "--tables is required"},
        {"trace --tables ''", 2, "--tables: an empty path; give a folder"},
        {"report ''", 2, "DIR: an empty path; give a folder"},
        {"report " + Path("even") + " --out ''", 2, "--out: give a file name"},
        {"trace" + even + " --rays 2.5", 2, "--rays 2.5: give a whole number of rays, 1 to 9007199254740992"},
        {"trace" + even + " --rays 0", 2, "--rays 0: give a whole number"},
        {"trace" + even + " --rays 99999999999999999999", 2, "--rays 99999999999999999999: give"},
        {"trace" + even + " --seed -1", 2, "--seed -1: give a whole number, 0 to 18446744073709551615"},
        {"trace" + even + " --seed 18446744073709551616", 2, "give a whole number, 0 to 18446744073709551615"},
        {"trace" + even + " --threads 0", 2, "--threads 0: give a whole number of threads, 1 to 1024"},
        {"trace" + even + " --threads 5000", 2, "of threads, 1 to 1024"},
        {"trace" + even + " --angle nan", 2, "--angle: \"nan\" is not a finite number"},
        {"trace" + even + " --azimuth inf", 2, "--azimuth: \"inf\" is not a finite number"},
        {"trace" + even + " --normal 0,0", 2, "--normal 0,0: give three finite numbers"},
        {"trace" + even + " --normal 0,0,1,0,0,1,0,0,1", 2, "give three finite numbers"},
        {"trace" + even + " --normal 0,nan,1", 2, "give three finite numbers"},
        // Files to write are checked before any ray: never a folder, device or pipe replaced
        {"trace" + even + " --png " + Path(""), 2, "--png " + (dir / "").string() + ": not a regular file"},
        {"trace" + even + " --json " + Path("pipe"), 2, "--json " + (dir / "pipe").string() + ": not a regular file"},
        {"trace" + even + " --json " + Path("no/such/t.json"), 2, "is not a folder; give a file in an existing folder"},
        {"trace" + even + " --json ''", 2, "--json: give a file name"},
        // Never over a file the trace reads, nor the other output
        {"trace" + even + " --json " + Path("even/KTZ/MVT93627201.bin"), 2, "which this run reads; give another file"},
        {"trace --tables " + Path("made") + " --png " + Path("made/source-density/density-101.csv"), 2, "which this run reads"},
        {"trace --tables " + Path("made") + " --png " + Path("made/table-set.json"), 2, "which this run reads"},
        {"trace" + even + " --png " + Path("even/same") + " --json " + Path("even/same"), 2, "--json " + (dir / "even/same").string() + ": is also the --png file"},
        // Traced and compared: 0; nothing scattered or a faulty set: 1
        {"trace" + even + " --rays 1", 0, "Traced 1 ray at 0 deg"},
        {"trace" + even + " --rays 3", 0, "no test was possible"},
        {"trace" + even + " --rays 20 --normal 0,0,-1", 1, "faces against the ray: no draw can land on the normal's side"},
        {"trace" + even + " --rays 20 --angle 20.0000001", 1, "--angle 20.0000001 is beyond"},
        {"trace" + even + " --rays 20 --normal 0.2,0,0.9", 1, "normal lies along z"},
        {"trace" + even + " --rays 20 --angle 5 --azimuth 1e308", 0, "scattered 20, refused 0"},
        // A transmission the plug-in replaces is traced, and said so with what it took
        {"trace" + even + " --rays 20 --transmission 1.5", 0,
         "--transmission 1.5 lies outside 0 to 1, the range the plug-in takes for its Transmission parameter: it took it as 1"},
        {"trace" + even + " --rays 20 --transmission -0.25", 0, "--transmission -0.25 lies outside 0 to 1"},
        {"trace --tables " + Path("faulty") + " --rays 20", 1, "KTZ/MVT93627301.bin: block 1 (x-first) marginal, level 0: value -5.5"},
        {"trace" + drifting + " --rays 50000 --angle -5 --azimuth 30 --strict", 0, "the plug-in sees 5 deg at azimuth -150 deg"},
        {"trace" + drifting + " --rays 50000 --angle 12.5 --strict", 0, "bin mix   bins 301 (10\u00b0) and 401 (15\u00b0)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        ProbeRun run = Probe(c.arguments);
        EXPECT_EQ(run.status, c.status) << run.output;
        EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
    }
}

TEST_F(TraceCli, HelpListsTheExitStatuses) {
    ProbeRun run = Probe("trace --help");
    EXPECT_EQ(run.status, 0);
    for (const char* text : {"Exit status", "130", "--strict", "--json", "A negative --angle"})
        EXPECT_NE(run.output.find(text), std::string::npos) << text << "\n" << run.output;
}

TEST_F(TraceCli, ARelativePluginPathMeansTheWorkingDirectory) {
    // From the module's own folder, by bare file name: never the loader's search path
    std::string command = "cd '" + ExecutableDirectory() + "' && " + ProbeCommand() + " trace --tables " + Path("even") +
                          " --rays 100 --plugin " + PluginFileName;
    ProbeRun found = RunCommand(command);
    EXPECT_EQ(found.status, 0) << found.output;
    EXPECT_NE(found.output.find("scattered 100"), std::string::npos) << found.output;
    ProbeRun missing = RunCommand("cd " + Path("") + " && " + ProbeCommand() + " trace --tables even --plugin " + PluginFileName);
    EXPECT_EQ(missing.status, 2) << missing.output;
}

TEST_F(TraceCli, JsonIsWrittenWholeAndCtrlCLeavesNoFile) {
    ProbeRun run = Probe("trace --tables " + Path("drifting") + " --angle 7.5 --rays 20000 --json " + Path("trace.json"));
    ASSERT_EQ(run.status, 0) << run.output;
    std::ifstream in(dir / "trace.json");
    nlohmann::json j = nlohmann::json::parse(in);
    EXPECT_EQ(j["rays"]["scattered"], 20000);
    EXPECT_EQ(j["figures"].size(), 5u) << j.dump(2);
    for (const auto& f : j["figures"]) {
        EXPECT_TRUE(f["standard_error"].is_number()) << f.dump();
        EXPECT_NE(run.output.find(f["name"].get<std::string>()), std::string::npos) << f.dump();
    }
    EXPECT_FALSE(fs::exists(dir / "trace.json.partial"));

    // Ctrl-C once the trace has begun, however long a loaded machine takes to get there:
    // the rays so far reported, exit 130, no output file
    std::string log = Path("stopped.log");
    ProbeRun stopped = RunCommand(
        ProbeCommand() + " trace --tables " + Path("even") + " --rays 999999999999 --json " + Path("stopped.json") +
        " --png " + Path("stopped.png") + " 2>" + log + " & pid=$!; " +
        "for i in $(seq 600); do grep -q 'Ctrl-C stops' " + log + " && break; sleep 0.1; done; " +
        "sleep 0.5; kill -INT $pid; wait $pid; status=$?; cat " + log + "; exit $status");
    EXPECT_EQ(stopped.status, 130) << stopped.output;
    EXPECT_NE(stopped.output.find("Interrupted after "), std::string::npos) << stopped.output;
    EXPECT_NE(stopped.output.find(" of 999999999999"), std::string::npos) << stopped.output;
    for (const char* name : {"stopped.json", "stopped.json.partial", "stopped.png", "stopped.png.partial"})
        EXPECT_FALSE(fs::exists(dir / name)) << name;
}

TEST(TraceText, EachHeadingEndsOverItsColumn) {
    // Figures of different precision, one beyond the share's bounds and one of a zero mean, with and
    // without a source: every row's values end where the headings "traced", "err.", "tables" and "source" end
    struct Case {
        const char* name;
        double traced, error, tables;
        std::optional<double> source;
    } cases[] = {{"mean alpha", 0.0049140, 2.78e-5, 0.0049292, 0.0049293},
                 {"mean beta", -1e-12, 3e-8, 0.0, 0.0},
                 {"spread alpha", 0.0039273, 1.87e-5, 0.0039144, 0.0039112},
                 {"upper bin share", 1.0066095, 0.0063614, 0.9999695, std::nullopt}};
    TraceOptions o;
    TraceReport r;
    r.rays = r.traced = r.scattered = 1000000;
    for (const Case& c : cases) {
        r.figures.push_back(CompareFigure(c.name, c.traced, c.error, c.tables, r.scattered, BudgetFor(4).markZ));
        r.figures.back().source = c.source;
    }
    std::ostringstream out;
    WriteTraceReport(out, o, r);
    std::istringstream lines(out.str());
    std::string heading, line;
    while (std::getline(lines, heading) && heading.rfind("  figure", 0) != 0) {
    }
    ASSERT_EQ(heading.rfind("  figure", 0), 0u) << out.str();
    std::vector<std::size_t> ends;
    for (const char* word : {"traced", "err.", "tables", "source"}) ends.push_back(heading.find(word) + std::strlen(word));
    for (const Case& c : cases) {
        ASSERT_TRUE(std::getline(lines, line));
        SCOPED_TRACE(line);
        EXPECT_EQ(line.find("-0.0"), std::string::npos) << "a zero printed with a sign";
        // The end of each value: a non-blank character followed by a blank or the end of the line
        std::vector<std::size_t> valueEnds;
        for (std::size_t i = 19; i < line.size(); ++i)
            if (line[i] != ' ' && (i + 1 == line.size() || line[i + 1] == ' ')) valueEnds.push_back(i + 1);
        std::size_t columns = c.source ? 4 : 3;
        ASSERT_GE(valueEnds.size(), columns + 1) << heading;  // the "+-" ends too
        std::vector<std::size_t> values = {valueEnds[0], valueEnds[2], valueEnds[3]};
        if (c.source) values.push_back(valueEnds[4]);
        for (std::size_t k = 0; k < columns; ++k) EXPECT_EQ(values[k], ends[k]) << heading;
    }
}

TEST(TraceText, AStandardErrorIsNeverPrintedAsZero) {
    // Many rays on a narrow lobe give errors far below the 7th decimal
    struct Case {
        double traced, error, tables;
        const char* shown;
    } cases[] = {
        {0.0002033, 3e-8, 0.0002034, "+- 0.000000030"},
        {-0.0100000, 1.2e-7, -0.0099998, "+- 0.00000012"},
        {0.0021, 4e-5, 0.0020, "+- 0.0000400"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.traced << " +- " << c.error);
        TraceOptions o;
        TraceReport r;
        r.rays = r.traced = r.scattered = 10000000;
        r.figures.push_back(CompareFigure("mean alpha", c.traced, c.error, c.tables, r.scattered, BudgetFor(1).markZ));
        std::ostringstream out;
        WriteTraceReport(out, o, r);
        EXPECT_NE(out.str().find(c.shown), std::string::npos) << out.str();
    }
}
