#include "tools/probe/trace/Statistics.h"

#include <algorithm>
#include <boost/math/distributions/chi_squared.hpp>
#include <boost/math/distributions/normal.hpp>
#include <boost/math/special_functions/beta.hpp>
#include <cmath>
#include <vector>

namespace probe {

SampleMoments MomentsOfSample(const PowerSums& s) {
    SampleMoments m;
    if (s.count <= 0.0) return m;
    // Central moments from the sums about the centre
    double n = s.count, d = s.s1 / n;
    double m2 = std::fmax(s.s2 / n - d * d, 0.0);
    double m4 = s.s4 / n - 4.0 * d * s.s3 / n + 6.0 * d * d * s.s2 / n - 3.0 * d * d * d * d;
    m.mean = s.centre + d;
    m.sd = std::sqrt(m2);
    m.meanError = std::sqrt(m2 / n);
    m.sdError = m2 > 0.0 ? std::sqrt(std::fmax(m4 - m2 * m2, 0.0) / (4.0 * m2 * n)) : 0.0;
    return m;
}

TestBudget BudgetFor(int tests) {
    TestBudget b;
    b.tests = std::max(tests, 1);
    b.perTestP = FamilyWiseP / b.tests;
    b.markZ = boost::math::quantile(boost::math::complement(boost::math::normal(), b.perTestP / 2));
    return b;
}

bool MarkedAt(const Figure& f, double markZ) {
    // A floor far below any offset the plug-in can resolve, so that rounding alone never marks
    double tolerance = markZ * std::fmax(f.standardError, 1e-12);
    return f.tested && !(std::fabs(f.traced - f.tables) <= tolerance);
}

Figure CompareFigure(const std::string& name, double traced, double standardError, double tables,
                     std::int64_t rays, double markZ) {
    Figure f;
    f.name = name, f.traced = traced, f.standardError = standardError, f.tables = tables;
    f.tested = rays >= MinRaysForTest;
    f.marked = MarkedAt(f, markZ);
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
        std::size_t smallest = std::min_element(expected.begin(), expected.end()) - expected.begin();
        observed[smallest] += pooledObserved, expected[smallest] += pooledExpected;
    }
    Fit fit;
    if (expected.size() < 2) return fit;
    for (std::size_t i = 0; i < expected.size(); ++i)
        fit.chiSquare += (observed[i] - expected[i]) * (observed[i] - expected[i]) / expected[i];
    fit.tested = true;
    fit.degreesOfFreedom = static_cast<int>(expected.size()) - 1;
    boost::math::chi_squared_distribution<double> distribution(fit.degreesOfFreedom);
    fit.pValue = boost::math::cdf(boost::math::complement(distribution, fit.chiSquare));
    return fit;
}

std::optional<ShareEstimate> EstimateUpperShare(const OffsetHistogram& counts, double countsOutside,
                                                const OffsetHistogram& lower, double lowerOutside,
                                                const OffsetHistogram& upper, double upperOutside,
                                                double pluginShare) {
    // The cells and the outside as one list: counts c, lower bin's p, difference d = q - p
    std::vector<double> c(counts.values), p(lower.values), d(upper.values.size());
    for (std::size_t i = 0; i < d.size(); ++i) d[i] = upper.values[i] - lower.values[i];
    c.push_back(countsOutside), p.push_back(lowerOutside), d.push_back(upperOutside - lowerOutside);
    double distance = 0.0, n = 0.0;
    for (std::size_t i = 0; i < d.size(); ++i) distance += 0.5 * std::fabs(d[i]), n += c[i];
    if (!(n > 0.0) || distance == 0.0) return std::nullopt;

    // The slope of the log-likelihood at w, and (into *information) the observed information there
    auto slope = [&](double w, double* information) {
        double s = 0.0, info = 0.0;
        for (std::size_t i = 0; i < c.size(); ++i) {
            if (c[i] <= 0.0 || d[i] == 0.0) continue;
            double mix = p[i] + w * d[i];
            if (!(mix > 0.0)) return d[i] > 0.0 ? HUGE_VAL : -HUGE_VAL;  // at the edge of the range
            s += c[i] * d[i] / mix, info += c[i] * d[i] * d[i] / (mix * mix);
        }
        if (information) *information = info;
        return s;
    };

    ShareEstimate e;
    if (distance < MinBinDistanceForEstimate) {
        // The score test at the plug-in's share, with the expected information there
        double expected = 0.0;
        for (std::size_t i = 0; i < d.size(); ++i) {
            double mix = p[i] + pluginShare * d[i];
            if (mix > 0.0) expected += n * d[i] * d[i] / mix;
        }
        double score = slope(pluginShare, nullptr);
        if (!(expected > 0.0) || !std::isfinite(score)) return std::nullopt;
        e.method = ShareMethod::ScoreTest;
        e.share = pluginShare + score / expected;
        e.standardError = 1.0 / std::sqrt(expected);
        return e;
    }

    // The range where every cell's probability p + w d stays non-negative; it holds [0, 1]
    double lo = -HUGE_VAL, hi = HUGE_VAL;
    for (std::size_t i = 0; i < d.size(); ++i) {
        if (d[i] > 0.0) lo = std::fmax(lo, -p[i] / d[i]);
        if (d[i] < 0.0) hi = std::fmin(hi, -p[i] / d[i]);
    }
    lo = std::fmin(lo, 0.0), hi = std::fmax(hi, 1.0);
    if (!std::isfinite(lo) || !std::isfinite(hi)) return std::nullopt;  // probabilities that do not sum alike
    // The slope falls with w; the maximum is at an end where it keeps its sign there
    double w;
    if (!(slope(lo, nullptr) > 0.0)) {
        w = lo;
    } else if (!(slope(hi, nullptr) < 0.0)) {
        w = hi;
    } else {
        while (hi - lo > 1e-12) {
            double mid = 0.5 * (lo + hi);
            if (mid <= lo || mid >= hi) break;
            (slope(mid, nullptr) > 0.0 ? lo : hi) = mid;
        }
        w = 0.5 * (lo + hi);
    }
    double information = 0.0;
    slope(w, &information);
    e.share = w;
    e.standardError = information > 0.0 ? 1.0 / std::sqrt(information) : HUGE_VAL;
    return e;
}

double BinomialTwoSidedP(double count, double trials, double share) {
    if (!(trials > 0.0)) return 1.0;
    if (!(share > 0.0)) return count > 0.0 ? 0.0 : 1.0;
    if (!(share < 1.0)) return count < trials ? 0.0 : 1.0;
    // P(X <= k) = I_{1-p}(n - k, k + 1) and P(X >= k) = I_p(k, n - k + 1), regularised incomplete betas
    double atMost = count >= trials ? 1.0 : boost::math::ibetac(count + 1.0, trials - count, share);
    double atLeast = count <= 0.0 ? 1.0 : boost::math::ibeta(count, trials - count + 1.0, share);
    return std::fmin(1.0, 2.0 * std::fmin(atMost, atLeast));
}

LevelTest TestLevelShares(const std::vector<double>& traced, const std::vector<double>& tables, std::int64_t rays) {
    LevelTest t;
    const std::size_t count = std::min(traced.size(), tables.size());
    t.tested = rays >= MinRaysForTest && count > 0;
    if (!t.tested) return t;
    const double n = static_cast<double>(rays);
    // The largest standardised departure over the levels the tables leave open; a count the tables
    // rule out is the largest of all, and the first one found stays so
    double largest = -1.0;
    bool impossible = false;
    for (std::size_t i = 0; i < count; ++i) {
        double p = tables[i], share = traced[i] / n;
        bool open = p > 0.0 && p < 1.0;
        t.levels += open ? 1 : 0;
        if (impossible || (!open && share == p)) continue;
        double z = open ? (share - p) / std::sqrt(p * (1.0 - p) / n) : share > p ? HUGE_VAL : -HUGE_VAL;
        if (!open || std::fabs(z) > largest) t.worst = i, t.z = z, largest = std::fabs(z), impossible = !open;
    }
    t.traced = traced[t.worst] / n, t.tables = tables[t.worst];
    // Its own tail, times the levels that could have given it
    if (impossible) t.pValue = 0.0;
    else if (largest >= 0.0)
        t.pValue = std::fmin(1.0, t.levels * BinomialTwoSidedP(traced[t.worst], n, tables[t.worst]));
    return t;
}

}  // namespace probe
