// Statistics.h - traced figures against expected ones: moments with standard
// errors, Pearson's chi-square over histogram cells, the share of the upper
// bin, the shares below the tables' percentile levels, and the marks that
// flag a figure too far from what the tables imply.
//
// The tests judged together (one trace's, or a page's) share one family-wise
// budget, FamilyWiseP, by Bonferroni: each of the m tests that run is held to
// FamilyWiseP / m, so that a sound plug-in fails any of them at most about
// once in 1 000 runs. A figure is marked when it lies further from the
// expected one than the two-sided normal quantile of that share; m and the
// quantile come from the run (BudgetFor), which prints them. With fewer than
// MinRaysForTest rays no standard error is trusted and no figure is tested; a
// chi-square needs at least two classes of 5 or more expected rays, or no
// test is possible.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/probe/trace/ImpliedDistribution.h"
#include "tools/probe/geometry/OffsetHistogram.h"

namespace probe {

constexpr double FamilyWiseP = 0.001;
struct TestBudget {
    int tests = 1;                   // m, the tests judged together
    double perTestP = FamilyWiseP;   // FamilyWiseP / m: a fit is a misfit below it
    double markZ = 0.0;              // |z| beyond which a figure is marked
};
TestBudget BudgetFor(int tests);
constexpr std::int64_t MinRaysForTest = 20;
// Cells expecting fewer rays than this are pooled for the chi-square.
constexpr double MinExpectedPerClass = 5.0;

// Sums of the powers 1..4 of one offset about a fixed centre, chosen near
// the mean so that nothing large cancels.
struct PowerSums {
    double centre = 0.0;
    double count = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0, s4 = 0.0;
    void Add(double offset) {
        double d = offset - centre, d2 = d * d;
        count += 1.0, s1 += d, s2 += d2, s3 += d2 * d, s4 += d2 * d2;
    }
    void Add(const PowerSums& other) {  // other has the same centre
        count += other.count, s1 += other.s1, s2 += other.s2, s3 += other.s3, s4 += other.s4;
    }
};

// A sample's mean and standard deviation, each with its standard error
// (the latter by the delta method, from the sample's fourth moment).
struct SampleMoments {
    double mean = 0.0, meanError = 0.0, sd = 0.0, sdError = 0.0;
};
SampleMoments MomentsOfSample(const PowerSums& sums);

// One traced figure beside what the tables (and the source density, where
// known) imply.
struct Figure {
    std::string name;            // "mean alpha", "spread beta", "upper bin share"
    double traced = 0.0;
    double standardError = 0.0;  // of the traced figure
    double tables = 0.0;         // implied by the tables, exactly
    std::optional<double> source;
    bool tested = false;         // enough rays to judge it
    bool marked = false;         // tested, and further than the budget's markZ standard errors from `tables`
};
Figure CompareFigure(const std::string& name, double traced, double standardError, double tables,
                     std::int64_t rays, double markZ);
// Whether `figure` is marked at `markZ` standard errors.
bool MarkedAt(const Figure& figure, double markZ);

struct Fit {
    bool tested = false;  // false: too few rays for any test
    double chiSquare = 0.0;
    int degreesOfFreedom = 0;
    double pValue = 1.0;
};

// Pearson's chi-square of `counts` (with `countsOutside` rays beyond its
// cells) against `probabilities` on the same cells (with `outsideShare`
// beyond them). Cells expecting fewer than 5 rays are pooled with the
// outside; a pool still below 5 joins the smallest class.
Fit ChiSquareFit(const OffsetHistogram& counts, double countsOutside, const OffsetHistogram& probabilities,
                 double outsideShare);

// The upper bin's share of a two-bin mixture, estimated from the traced
// counts. The cells' probabilities under each bin come with the share that
// falls outside the cells, which counts as one more cell, so the likelihood
// is proper.
//
// Where the bins differ (total variation distance over the cells of 0.1 or
// more) the estimate is the maximum of the log-likelihood, concave in the
// share, found by bisection on its slope to 1e-12 over the whole range where
// every cell's probability (1 - w) p + w q stays non-negative: that range
// reaches beyond [0, 1], and the estimate is reported as it comes (a share
// held inside [0, 1] would sit on the bound in half of all traces whose
// truth is at 1, and bias any test on it). Its standard error is the
// observed information's at the maximum.
//
// Where the bins barely differ the maximum is too loose to mean anything;
// the plug-in's own share is then tested by the score test at that share:
// the estimate is one scoring step from it, w0 + U / I, with the expected
// information I at w0 giving its standard error, so that the figure's
// distance from w0 in standard errors is the score statistic.
//
// Empty when no ray fell anywhere or the two bins are identical on the cells.
enum class ShareMethod { MaximumLikelihood, ScoreTest };
struct ShareEstimate {
    double share = 0.0;
    double standardError = 0.0;
    ShareMethod method = ShareMethod::MaximumLikelihood;
};
// Below this total variation distance between the bins the score test serves.
constexpr double MinBinDistanceForEstimate = 0.1;
std::optional<ShareEstimate> EstimateUpperShare(const OffsetHistogram& counts, double countsOutside,
                                                const OffsetHistogram& lower, double lowerOutside,
                                                const OffsetHistogram& upper, double upperOutside,
                                                double pluginShare);

// The percentile levels against the rays, as one test: at each level
// (ImpliedDistribution.h's thresholds) the count of rays below it against
// the share the tables imply there. The statistic is the largest standardised
// departure, z = (traced - tables) / sqrt(tables (1 - tables) / n), over the
// levels whose share lies strictly between 0 and 1; its p is that level's
// exact two-sided binomial tail under the tables' share (twice the smaller
// tail, at most 1), times the count L of such levels. That bound holds
// whatever the levels' dependence and at any count of rays, so the test
// takes one share of the budget however many levels it holds. A ray below a
// level whose share is 0 (or none where it is 1) is impossible under the
// tables: p is then 0, z infinite. Chi-square cells a few grid steps wide
// cannot see a level read one step off; this test can.
struct LevelTest {
    bool tested = false;                         // MinRaysForTest rays or more, and a level to test
    int levels = 0;                              // L
    std::size_t worst = 0;                       // the level that departs most, by its index in the lists given
    double traced = 0.0, tables = 0.0, z = 0.0;  // its shares and standardised departure
    double pValue = 1.0;
};
LevelTest TestLevelShares(const std::vector<double>& tracedBelow, const std::vector<double>& tablesShares,
                          std::int64_t rays);
// The exact two-sided binomial tail of `count` in `trials` at `share`: twice the smaller of
// P(X <= count) and P(X >= count), at most 1.
double BinomialTwoSidedP(double count, double trials, double share);

}  // namespace probe
