// The test of the percentile levels: the shares the tables imply below each
// level, counted over the plug-in's draws; the exact binomial tails; the
// test's size over counts drawn from what the tables imply, from few rays to
// many; and what it sees of a level read one grid step off.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <random>
#include <vector>

#include "tests/support/TableFixture.h"
#include "tools/probe/bins/BinTables.h"
#include "tools/probe/sources/models/GaussianSource.h"
#include "tools/probe/trace/ImpliedDistribution.h"
#include "tools/probe/trace/Statistics.h"

using namespace probe;

namespace {

constexpr double Draws = 32767;  // the plug-in's percentile draws v / 32767, v = 1..32767

BinFile ToBinFile(const fixture::BinValues& values) {
    BinFile bin;
    bin.values = values;
    return bin;
}

// The share of draws v with lo + (hi - lo) v / 32767 below t.
double ShareOfDrawsBelow(double lo, double hi, double t) {
    double below = std::ceil((t - lo) / (hi - lo) * Draws) - 1.0;
    return std::fmin(std::fmax(below, 0.0), Draws) / Draws;
}

// The share of SlopedBin's offsets below coordinate t on either axis: half from the block that draws
// the axis first, uniform over 0..127; half from the other, whose value is 127 v1 / 32767 / 2 +
// 10 v2 / 32767 over both draws, counted draw by draw
double SlopedShareBelow(double t) {
    double pairs = 0.0;
    for (int v1 = 1; v1 <= Draws; ++v1) {
        double below = std::ceil((t - 63.5 * v1 / Draws) / 10.0 * Draws) - 1.0;
        pairs += std::fmin(std::fmax(below, 0.0), Draws);
    }
    return 0.5 * ShareOfDrawsBelow(0.0, 127.0, t) + 0.5 * pairs / (Draws * Draws);
}

// The WIDE Gaussian of the traces that met the bin angles' bounds.
GaussianModel WideModel() {
    GaussianModel m;
    m.sigmaAlpha = 0.004, m.sigmaBeta = 0.003, m.centreAlpha = 0.007, m.centreBeta = -0.004;
    m.driftBeta = 0.004, m.widen = 1.3;
    return m;
}

// The levels of the bins the plug-in mixes at `angle` on both axes, and the shares the tables
// imply below them, alpha's first: bins[k] stands for bin k.
struct ImpliedLevels {
    std::array<LevelThresholds, 2> thresholds;
    std::vector<double> shares;
    std::size_t alphaLevels = 0;
};
ImpliedLevels ImplyLevels(const std::array<BinFile, BinCount>& bins, double angle) {
    std::optional<BinMix> mix = ChooseBinMix(angle);
    ImpliedLevels l;
    std::vector<std::pair<int, const BinFile*>> used{{mix->lowerIndex, &bins[mix->lowerIndex]}};
    if (mix->upperIndex != mix->lowerIndex) used.push_back({mix->upperIndex, &bins[mix->upperIndex]});
    for (int axis = 0; axis < 2; ++axis) {
        l.thresholds[axis] = MarginalLevelThresholds(used, axis);
        const std::vector<double>& t = l.thresholds[axis].coordinates;
        std::vector<double> lower = ImpliedSharesBelow(bins[mix->lowerIndex], axis, t), upper = lower;
        if (mix->upperIndex != mix->lowerIndex) upper = ImpliedSharesBelow(bins[mix->upperIndex], axis, t);
        for (std::size_t i = 0; i < t.size(); ++i)
            l.shares.push_back((1 - mix->upperShare) * lower[i] + mix->upperShare * upper[i]);
        if (axis == 0) l.alphaLevels = l.shares.size();
    }
    return l;
}

// A binomial draw of `trials` at `p`: by inverting its distribution where few are expected (std's
// draw sets up far more than that costs), else by std's.
std::int64_t DrawBinomial(std::int64_t trials, double p, std::mt19937_64& random) {
    if (trials <= 0 || p <= 0.0) return 0;
    if (p >= 1.0) return trials;
    if (trials * p >= 30.0) return std::binomial_distribution<std::int64_t>(trials, p)(random);
    double u = std::uniform_real_distribution<double>(0.0, 1.0)(random);
    double pmf = std::exp(trials * std::log1p(-p)), cdf = pmf, ratio = p / (1.0 - p);
    std::int64_t k = 0;
    while (u > cdf && k < trials) pmf *= (trials - k) * ratio / (k + 1), cdf += pmf, ++k;
    return k;
}

std::array<BinFile, BinCount> GaussianBins(const GaussianModel& model) {
    std::array<BinFile, BinCount> bins;
    for (int k = 0; k < BinCount; ++k) bins[k] = BuildBinFile(GaussianDensity(model, BinAngleDeg(k)));
    return bins;
}

}  // namespace

TEST(TraceLevels, TheSharesBelowTheLevelsCountThePluginsDraws) {
    // On a box every draw's coordinate is lo + (hi - lo) v / 32767, in both blocks; on SlopedBin one
    // block draws the axis from the conditional rows, which move with the first coordinate. Sums of
    // 32767 draws of either block: 1e-12
    const fixture::BinValues box = fixture::BoxBin(40, 60, 70, 80), sloped = fixture::SlopedBin();
    auto between = [](double lo, double hi, double v) { return lo + (hi - lo) * (v + 0.5) / Draws; };
    struct Case {
        const char* name;
        const fixture::BinValues* bin;
        int axis;
        std::vector<double> thresholds;
        std::vector<double> shares;
    } cases[] = {
        {"a box on alpha",
         &box,
         0,
         {39.0, between(40, 60, 0), between(40, 60, 1), between(40, 60, 16383), between(40, 60, 32766), 61.0},
         {0.0, 0.0, 1 / Draws, 16383 / Draws, 32766 / Draws, 1.0}},
        {"a box on beta", &box, 1, {70.0 - 1e-9, between(70, 80, 100), 80.0 + 1e-9}, {0.0, 100 / Draws, 1.0}},
        {"rows that move, on alpha",
         &sloped,
         0,
         {0.5, 20.123, 63.4, 100.01},
         {SlopedShareBelow(0.5), SlopedShareBelow(20.123), SlopedShareBelow(63.4), SlopedShareBelow(100.01)}},
        {"rows that move, on beta", &sloped, 1, {7.77, 71.3}, {SlopedShareBelow(7.77), SlopedShareBelow(71.3)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> shares = ImpliedSharesBelow(ToBinFile(*c.bin), c.axis, c.thresholds);
        ASSERT_EQ(shares.size(), c.shares.size());
        for (std::size_t i = 0; i < shares.size(); ++i)
            EXPECT_NEAR(shares[i], c.shares[i], 1e-12) << "below " << c.thresholds[i];
    }
}

TEST(TraceLevels, EachThresholdStandsJustBelowItsLevelOnce) {
    // Levels that coincide, within a bin or across two, are one threshold, named by the first bin and level
    const BinFile point = ToBinFile(fixture::ConstantBin(63.5)), box = ToBinFile(fixture::BoxBin(40, 60, 70, 80));
    struct Case {
        const char* name;
        std::vector<std::pair<int, const BinFile*>> bins;
        int axis;
        std::size_t count;
        double first;
        MarginalLevel firstLevel, last;
    } cases[] = {
        {"every level at one coordinate", {{2, &point}}, 0, 1, 63.5, {2, 0}, {2, 0}},
        {"a box's 101 levels", {{1, &box}}, 1, 101, 70.0, {1, 0}, {1, 100}},
        {"the same box twice", {{1, &box}, {2, &box}}, 0, 101, 40.0, {1, 0}, {1, 100}},
        {"a box and a point beyond it", {{1, &box}, {2, &point}}, 0, 102, 40.0, {1, 0}, {2, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LevelThresholds t = MarginalLevelThresholds(c.bins, c.axis);
        ASSERT_EQ(t.coordinates.size(), c.count);
        ASSERT_EQ(t.levels.size(), c.count);
        EXPECT_DOUBLE_EQ(t.coordinates.front(), c.first - LevelMarginSteps);
        EXPECT_EQ(t.levels.front().bin, c.firstLevel.bin);
        EXPECT_EQ(t.levels.front().level, c.firstLevel.level);
        EXPECT_EQ(t.levels.back().bin, c.last.bin);
        EXPECT_EQ(t.levels.back().level, c.last.level);
        for (std::size_t i = 1; i < t.coordinates.size(); ++i) EXPECT_LT(t.coordinates[i - 1], t.coordinates[i]);
    }
    // A lobe narrower than a step puts every ray on its one level: none lies below it
    EXPECT_EQ(ImpliedSharesBelow(point, 0, {63.5 - LevelMarginSteps, 63.5 + LevelMarginSteps}),
              (std::vector<double>{0.0, 1.0}));
}

TEST(TraceLevels, BinomialTailsAreExact) {
    // Twice the smaller tail, from the binomial's own sums; a count the share rules out has p = 0
    auto atMost = [](int k, int n, double p) {
        double sum = 0.0;
        for (int j = 0; j <= k; ++j)
            sum += std::tgamma(n + 1.0) / (std::tgamma(j + 1.0) * std::tgamma(n - j + 1.0)) * std::pow(p, j) *
                   std::pow(1 - p, n - j);
        return sum;
    };
    struct Case {
        double count, trials, share, p;
    } cases[] = {
        {0, 10, 0.5, 2.0 / 1024},
        {1, 10, 0.5, 22.0 / 1024},
        {5, 10, 0.5, 1.0},
        {10, 10, 0.5, 2.0 / 1024},
        {9, 10, 0.5, 22.0 / 1024},
        {3, 20, 0.1, 2 * (1 - atMost(2, 20, 0.1))},
        {0, 20, 0.1, 2 * atMost(0, 20, 0.1)},
        {0, 10, 0.0, 1.0},
        {1, 10, 0.0, 0.0},
        {10, 10, 1.0, 1.0},
        {9, 10, 1.0, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.count << " of " << c.trials << " at " << c.share);
        EXPECT_NEAR(BinomialTwoSidedP(c.count, c.trials, c.share), c.p, 1e-12 + 1e-9 * c.p);
    }
    // Far in the tail at a million rays: 7 standard errors below a half, against the normal tail (within
    // the binomial's skew, which is nil at a half)
    double z = 7.0, n = 1e6, below = n * 0.5 - z * std::sqrt(n * 0.25);
    EXPECT_NEAR(BinomialTwoSidedP(below, n, 0.5) / std::erfc(z / std::sqrt(2.0)), 1.0, 0.05);
}

TEST(TraceLevels, TheTestFailsAtMostItsShareOfTheBudget) {
    // Traces' counts below the levels, drawn from the shares the tables imply: on each axis a multinomial
    // over the spans between its levels (the axes drawn apart, which the bound on p does not need); 100 000
    // of them where few rays make the binomial tails lopsided, 10 000 at more. At each size, from the
    // fewest rays a figure is tested with to a million, the test fails at most its share of them, for
    // shares of 1 %, 0.1 % and a trace's 1/7 of 0.1 %; the count may exceed share x draws by 3 of its
    // standard errors
    const std::array<BinFile, BinCount> wide = GaussianBins(WideModel()), demo = GaussianBins(DemoGaussianModel());
    struct Case {
        const char* set;
        const std::array<BinFile, BinCount>* bins;
        double angle;
        std::int64_t rays;
        int draws;
    } cases[] = {
        {"WIDE", &wide, 5.01, 20, 100000},     {"WIDE", &wide, 20.0, 200, 100000},
        {"demo", &demo, 14.0, 2000, 10000},    {"demo", &demo, 10.01, 200000, 10000},
        {"WIDE", &wide, 5.01, 1000000, 10000},
    };
    const double shares[] = {0.01, 0.001, 0.001 / 7};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.set << " at " << c.angle << " deg, " << c.rays << " rays");
        ImpliedLevels l = ImplyLevels(*c.bins, c.angle);
        std::mt19937_64 random(20261227);
        std::vector<double> below(l.shares.size());
        int failed[3] = {0, 0, 0};
        // For few rays, where a uniform draw falls among each axis's shares: from a table of 4096 parts, a walk
        const int parts = 4096;
        std::vector<std::size_t> partStart;
        for (std::size_t from : {std::size_t(0), l.alphaLevels}) {
            std::size_t to = from == 0 ? l.alphaLevels : l.shares.size();
            for (int j = 0; j < parts; ++j)
                partStart.push_back(std::upper_bound(l.shares.begin() + from, l.shares.begin() + to,
                                                     j / double(parts)) -
                                    l.shares.begin());
        }
        for (int d = 0; d < c.draws; ++d) {
            for (std::size_t from : {std::size_t(0), l.alphaLevels}) {
                std::size_t to = from == 0 ? l.alphaLevels : l.shares.size();
                if (c.rays <= 200) {
                    // Few rays: each ray below the levels whose share exceeds its uniform draw
                    std::vector<double> first(to - from + 1, 0.0);
                    for (std::int64_t ray = 0; ray < c.rays; ++ray) {
                        double u = static_cast<double>(random() >> 11) * 0x1p-53;  // uniform on [0, 1)
                        std::size_t i = partStart[(from == 0 ? 0 : parts) + static_cast<int>(u * parts)];
                        while (i < to && l.shares[i] <= u) ++i;
                        first[i - from] += 1.0;
                    }
                    double counted = 0.0;
                    for (std::size_t i = from; i < to; ++i) below[i] = counted += first[i - from];
                    continue;
                }
                // Many: the rays in each span between the levels, one span given the rest
                std::int64_t left = c.rays, counted = 0;
                double previous = 0.0;
                for (std::size_t i = from; i < to; ++i) {
                    double span = l.shares[i] - previous, rest = 1.0 - previous;
                    double p = rest > 0.0 ? std::fmin(std::fmax(span / rest, 0.0), 1.0) : 0.0;
                    std::int64_t k = DrawBinomial(left, p, random);
                    left -= k, counted += k, previous = l.shares[i];
                    below[i] = static_cast<double>(counted);
                }
            }
            double p = TestLevelShares(below, l.shares, c.rays).pValue;
            for (int s = 0; s < 3; ++s) failed[s] += p < shares[s] ? 1 : 0;
        }
        for (int s = 0; s < 3; ++s) {
            double expected = shares[s] * c.draws;
            EXPECT_LE(failed[s], expected + 3 * std::sqrt(expected)) << "share " << shares[s];
        }
    }
}

TEST(TraceLevels, ALevelOneStepOffIsFoundWhereItsBinServes) {
    // Bin 401's x-first level 50 read one grid step high, its rays counted exactly as the tables so read
    // imply (no noise): at a million rays the departure exceeds what a page of a hundred tests allows,
    // wherever bin 401 serves; where it does not, nothing departs
    const std::array<BinFile, BinCount> sound = GaussianBins(WideModel());
    std::array<BinFile, BinCount> faulty = sound;
    faulty[3].marginal(0)[50] += 1.0;
    const double page = BudgetFor(100).perTestP;
    struct Case {
        double angle;
        bool departs;
    } cases[] = {{12.5, true}, {14.0, true}, {15.0, true}, {17.5, true}, {7.5, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.angle << " deg");
        ImpliedLevels truth = ImplyLevels(sound, c.angle);
        // The faulty tables' shares below the sound tables' levels, as a plug-in reading them would give
        std::optional<BinMix> mix = ChooseBinMix(c.angle);
        std::vector<double> counts;
        for (int axis = 0; axis < 2; ++axis) {
            const std::vector<double>& t = truth.thresholds[axis].coordinates;
            std::vector<double> lower = ImpliedSharesBelow(faulty[mix->lowerIndex], axis, t);
            std::vector<double> upper = ImpliedSharesBelow(faulty[mix->upperIndex], axis, t);
            for (std::size_t i = 0; i < t.size(); ++i)
                counts.push_back(std::round(1e6 * ((1 - mix->upperShare) * lower[i] + mix->upperShare * upper[i])));
        }
        LevelTest test = TestLevelShares(counts, truth.shares, 1000000);
        EXPECT_EQ(test.pValue < page, c.departs) << "p " << test.pValue << ", z " << test.z;
        if (c.departs) EXPECT_LT(test.worst, truth.alphaLevels) << "the departure lies on alpha";
    }
}
