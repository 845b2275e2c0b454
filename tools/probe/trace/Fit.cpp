/*
 * Statistics that judge traced rays against what the tables imply. Sums of powers become moments
 * with standard errors, a traced figure is marked when it lies too many standard errors from the
 * tables' one, a histogram is tested by chi-square, and the upper bin's share in a mix of two
 * histograms is estimated by maximum likelihood. The functions share no state, and too little data
 * gives a default or empty result, not an exception.
 */
#include "tools/probe/trace/Fit.h"

#include <algorithm>
#include <boost/math/distributions/chi_squared.hpp>
#include <cmath>
#include <vector>

namespace probe {

SampleMoments MomentsOfSample(const PowerSums& s) {
    SampleMoments m;
    if (s.count <= 0.0) return m;
    // Central moments from the sums about the centre
    double n = s.count, d = s.s1 / n;
    // Deviations 1 and 3 from the centre give d = 2 and m2 = 10 / 2 - 4 = 1. Rounding can take a
    // tiny variance below zero, which the square root would turn into NaN.
    double m2 = std::fmax(s.s2 / n - d * d, 0.0);
    double m4 = s.s4 / n - 4.0 * d * s.s3 / n + 6.0 * d * d * s.s2 / n - 3.0 * d * d * d * d;
    m.mean = s.centre + d;
    m.sd = std::sqrt(m2);
    m.meanError = std::sqrt(m2 / n);
    // The variance's own error, sqrt((m4 - m2^2) / n), divided by 2 sd; equal samples would make
    // this 0 / 0.
    m.sdError = m2 > 0.0 ? std::sqrt(std::fmax(m4 - m2 * m2, 0.0) / (4.0 * m2 * n)) : 0.0;
    return m;
}

Figure CompareFigure(const std::string& name, double traced, double standardError, double tables,
                     std::int64_t rays) {
    Figure f;
    f.name = name, f.traced = traced, f.standardError = standardError, f.tables = tables;
    f.tested = rays >= MinRaysForTest;
    // A floor far below any offset the plug-in can resolve, so that rounding alone never marks
    double tolerance = MarkStandardErrors * std::fmax(standardError, 1e-12);
    // Negated so that a NaN figure is marked, not passed.
    f.marked = f.tested && !(std::fabs(traced - tables) <= tolerance);
    return f;
}

Fit ChiSquareFit(const OffsetHistogram& counts, double countsOutside, const OffsetHistogram& probabilities,
                 double outsideShare) {
    double n = countsOutside;
    for (double c : counts.values) n += c;
    // Classes of at least 5 expected; the rest and the outside pooled
    std::vector<double> observed, expected;
    double pooledObserved = countsOutside, pooledExpected = n * outsideShare;
    for (std::size_t i = 0; i < counts.values.size(); ++i) {
        double e = n * probabilities.values[i];
        if (e >= MinExpectedPerClass) {
            observed.push_back(counts.values[i]), expected.push_back(e);
        } else {
            pooledObserved += counts.values[i], pooledExpected += e;
        }
    }
    if (pooledExpected >= MinExpectedPerClass) {
        observed.push_back(pooledObserved), expected.push_back(pooledExpected);
    } else if (!expected.empty()) {
        // A pool too small to stand alone joins the smallest class, so no count is lost: expected
        // 20 and 6 with a pool of 3 become 20 and 9.
        std::size_t smallest = std::min_element(expected.begin(), expected.end()) - expected.begin();
        observed[smallest] += pooledObserved, expected[smallest] += pooledExpected;
    }
    Fit fit;
    // One class leaves no degree of freedom, which the distribution below does not accept.
    if (expected.size() < 2) return fit;
    for (std::size_t i = 0; i < expected.size(); ++i)
        fit.chiSquare += (observed[i] - expected[i]) * (observed[i] - expected[i]) / expected[i];
    fit.tested = true;
    fit.degreesOfFreedom = static_cast<int>(expected.size()) - 1;
    boost::math::chi_squared_distribution<double> distribution(fit.degreesOfFreedom);
    // The complement keeps tiny p-values that 1 - cdf would round to 0.
    fit.pValue = boost::math::cdf(boost::math::complement(distribution, fit.chiSquare));
    return fit;
}

std::optional<double> EstimateUpperShare(const OffsetHistogram& counts, const OffsetHistogram& lower,
                                         const OffsetHistogram& upper, double* standardError) {
    double distance = 0.0, n = 0.0;
    // Half the summed difference: 0 for identical shapes, which no count could tell apart.
    for (std::size_t i = 0; i < lower.values.size(); ++i) distance += 0.5 * std::fabs(lower.values[i] - upper.values[i]);
    for (double c : counts.values) n += c;
    if (distance < 0.1 || n <= 0.0) return std::nullopt;
    // Expectation-maximisation; 500 rounds settle it far below its standard error
    double w = 0.5;
    for (int round = 0; round < 500; ++round) {
        double sum = 0.0, m = 0.0;
        for (std::size_t i = 0; i < counts.values.size(); ++i) {
            double mix = (1 - w) * lower.values[i] + w * upper.values[i];
            // Each count is credited to the upper bin by its part of the mix: at w = 0.5, shares
            // 0.1 and 0.3 credit 75%. A w of exactly 0 or 1 would never move, hence the start
            // between them.
            if (mix > 0.0 && counts.values[i] > 0.0) sum += counts.values[i] * w * upper.values[i] / mix, m += counts.values[i];
        }
        if (m <= 0.0) return std::nullopt;
        w = sum / m;
    }
    // Curvature of the log-likelihood at w; its inverse root is the standard error.
    double information = 0.0;
    for (std::size_t i = 0; i < counts.values.size(); ++i) {
        double mix = (1 - w) * lower.values[i] + w * upper.values[i], d = upper.values[i] - lower.values[i];
        if (mix > 0.0) information += counts.values[i] * d * d / (mix * mix);
    }
    *standardError = information > 0.0 ? 1.0 / std::sqrt(information) : 1.0;
    return w;
}

}  // namespace probe
