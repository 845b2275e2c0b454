/*
 * RunTrace reads the tables, loads the plug-in, sends the rays through it from several threads and
 * bins the two offsets of each scattered ray. Each thread fills its own tally, and the tallies are
 * added up after the join. The reference comes from ImpliedHistogram, mixed from the two bins that
 * NeighbouringBins picks; ChiSquareFit and EstimateShare set the counts against it. Where source
 * densities are kept, DensityHistogram gives a second reference. CellOf fixes the cell borders for
 * all of these histograms, so they can be compared index by index.
 */
#include "Trace.h"

#include <atomic>
#include <boost/math/distributions/chi_squared.hpp>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "tools/PluginLoader.h"

namespace probe {

constexpr double Pi = 3.141592653589793;
constexpr double CellWidth = 2.0 * mvt::HalfWidth / Cells;

// Offsets beyond the window are clamped into the edge cells rather than dropped, so a histogram's
// total stays the number of rays scattered. An offset of 0 lies on a border and goes to the upper
// cell, 32 of 0 to 63.
static int CellOf(double offset) {
    double c = std::floor((offset + mvt::HalfWidth) / CellWidth);
    return c < 0 ? 0 : c >= Cells ? Cells - 1 : static_cast<int>(c);
}

// The bins stand 5 degrees apart from 0 to 20. At 12.5 degrees the band is 2, so bins 2 and 3 are
// mixed with an upper share of 0.5. From 20 degrees on both indices are 4, and the share no longer
// matters.
void NeighbouringBins(double deg, int* lower, int* upper, double* upperShare) {
    double band = std::floor(std::fmin(std::fmax(deg, 0.0), 20.0) / 5.0);
    *lower = static_cast<int>(std::fmin(band, 4.0));
    *upper = std::min(*lower + 1, BinCount - 1);
    *upperShare = deg < 0.001 ? 0.0 : std::fmin(std::fmax((deg - 5.0 * *lower) / 5.0, 0.0), 1.0);
    // Exactly on a bin's angle, such as 10 degrees, both indices name that bin; RunTrace then sees
    // that there is no mixture to estimate.
    if (*upperShare == 0.0) *upper = *lower;
}

// Interpolate a row of levels at percentile x.
static double Level(const double* row, double x) {
    int i = static_cast<int>(x);
    // The last level has no right-hand neighbour to interpolate with, so x at the end must return
    // before row[i + 1] is read.
    if (i >= LevelCount - 1) return row[LevelCount - 1];
    double f = x - i;
    return row[i] + f * (row[i + 1] - row[i]);
}

// Split each percent of a row into steps no wider than a quarter of a cell,
// calling visit(from, to, weight) with each step's percentile range.
template <typename Row, typename Visit>
static void WalkPercentiles(const Row& row, Visit visit) {
    for (int k = 0; k + 1 < LevelCount; ++k) {
        double span = std::fabs(row(k + 1.0) - row(k + 0.0));
        // The span is in grid steps and is converted to quarter cells. A flat row still gets one
        // step, so its mass is not lost; a span of one whole cell gets 1 + 4 = 5 steps, each
        // weighing 0.01 / 5 = 0.002.
        int steps = 1 + static_cast<int>(std::ceil(span * 4.0 * Cells / (Grid - 1)));
        for (int j = 0; j < steps; ++j) visit(k + double(j) / steps, k + double(j + 1) / steps, 0.01 / steps);
    }
}

// Share out an offset range, spread evenly, over the cells it covers.
template <typename Deposit>
static void SpreadOverCells(double from, double to, Deposit deposit) {
    // A coordinate and its offset may run in opposite directions, so the ends can arrive in either
    // order.
    if (from > to) std::swap(from, to);
    int first = CellOf(from), last = CellOf(to);
    // A range within one cell, or of no width, gives its whole share to that cell; this also keeps
    // the division by the width below away from zero.
    if (first == last || to - from <= 0.0) return deposit(first, 1.0);
    for (int c = first; c <= last; ++c) {
        double lo = std::fmax(from, -mvt::HalfWidth + c * CellWidth);
        double hi = std::fmin(to, -mvt::HalfWidth + (c + 1) * CellWidth);
        // The outermost pieces reach to the true ends, even outside the window, so the shares add
        // up to 1. A range with a quarter of its length before a border is split 0.25 and 0.75.
        if (c == first) lo = from;
        if (c == last) hi = to;
        if (hi > lo) deposit(c, (hi - lo) / (to - from));
    }
}

Histogram ImpliedHistogram(const BinFile& bin) {
    // Both blocks at even odds; in each, the marginal percentile q, then the
    // conditional one p. Within a step both coordinates move linearly, so each
    // step's mass is spread evenly over the cells its ranges cover.
    Histogram h(Cells * Cells, 0.0);
    for (int block = 0; block < 2; ++block) {
        const double* marginal = bin.marginal(block);
        auto marginalAt = [&](double q) { return Level(marginal, q); };
        WalkPercentiles(marginalAt, [&](double q0, double q1, double wq) {
            double r = marginalAt(0.5 * (q0 + q1));
            // The conditional row is taken at the middle of the marginal step and interpolated
            // between the two grid rows around it: r = 10.25 takes 0.75 of row 10 and 0.25 of row
            // 11. A row outside the grid is skipped, which keeps the index valid.
            double lowRow = std::floor(r), f = r - lowRow;
            auto conditional = [&](double p) {
                double w = 0.0;
                if (lowRow >= 0 && lowRow <= Grid - 1) w += (1 - f) * Level(bin.row(block, int(lowRow)), p);
                if (f > 0 && lowRow + 1 <= Grid - 1) w += f * Level(bin.row(block, int(lowRow) + 1), p);
                return w;
            };
            double r0 = marginalAt(q0), r1 = marginalAt(q1);
            WalkPercentiles(conditional, [&](double p0, double p1, double wp) {
                double w0 = conditional(p0), w1 = conditional(p1);
                // Block 0 has its marginal along x and its conditional along y; block 1 has them
                // the other way round. After this swap the code below treats both alike.
                double x0 = block == 0 ? r0 : w0, x1 = block == 0 ? r1 : w1;
                double y0 = block == 0 ? w0 : r0, y1 = block == 0 ? w1 : r1;
                SpreadOverCells(AlphaFromCoordinate(x0), AlphaFromCoordinate(x1), [&](int a, double fa) {
                    SpreadOverCells(BetaFromCoordinate(y0), BetaFromCoordinate(y1), [&](int b, double fb) {
                        // The mass is a product of shares: 0.5 for the block, the two percentile
                        // steps, and the parts of their ranges that fall in this cell.
                        h[a * Cells + b] += 0.5 * wq * wp * fa * fb;
                    });
                });
            });
        });
    }
    return h;
}

Histogram DensityHistogram(const Density& density) {
    // Sample the density, bilinear between grid points, four times per grid step
    const int sub = 4, n = (Grid - 1) * sub;
    Histogram h(Cells * Cells, 0.0);
    double total = 0.0;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            // Samples sit at the middle of each quarter step (0.125, 0.375 and so on), so the last
            // one stays below Grid - 1 and the neighbours x0 + 1 and y0 + 1 exist.
            double x = (i + 0.5) / sub, y = (j + 0.5) / sub;
            int x0 = static_cast<int>(x), y0 = static_cast<int>(y);
            double fx = x - x0, fy = y - y0;
            double v = (1 - fx) * (1 - fy) * density.at(x0, y0) + fx * (1 - fy) * density.at(x0 + 1, y0) +
                       (1 - fx) * fy * density.at(x0, y0 + 1) + fx * fy * density.at(x0 + 1, y0 + 1);
            h[CellOf(AlphaFromCoordinate(x)) * Cells + CellOf(BetaFromCoordinate(y))] += v;
            total += v;
        }
    // Dividing by the sampled total makes these probabilities, so the density itself need not be
    // normalised.
    for (double& v : h) v /= total;
    return h;
}

Moments HistogramMoments(const Histogram& probabilities) {
    double total = 0, sa = 0, sb = 0, saa = 0, sbb = 0;
    for (int a = 0; a < Cells; ++a)
        for (int b = 0; b < Cells; ++b) {
            double w = probabilities[a * Cells + b];
            // Each cell's mass is taken to sit at its centre, so the spread within a cell is not
            // part of these moments.
            double alpha = -mvt::HalfWidth + (a + 0.5) * CellWidth, beta = -mvt::HalfWidth + (b + 0.5) * CellWidth;
            total += w, sa += w * alpha, sb += w * beta, saa += w * alpha * alpha, sbb += w * beta * beta;
        }
    Moments m;
    m.meanAlpha = sa / total, m.meanBeta = sb / total;
    // Rounding can push a variance that is nearly zero slightly below it; the clamp keeps the
    // square root from returning NaN.
    m.sdAlpha = std::sqrt(std::fmax(saa / total - m.meanAlpha * m.meanAlpha, 0.0));
    m.sdBeta = std::sqrt(std::fmax(sbb / total - m.meanBeta * m.meanBeta, 0.0));
    return m;
}

Fit ChiSquareFit(const Histogram& counts, const Histogram& probabilities) {
    double n = 0;
    for (double c : counts) n += c;
    Fit fit;
    double pooledObserved = 0, pooledExpected = 0;
    int cells = 0;
    for (std::size_t i = 0; i < counts.size(); ++i) {
        // The probabilities are scaled to the number of rays counted: with n = 1000 and a
        // probability of 0.01, 10 are expected, and 14 observed add 16 / 10 = 1.6.
        double e = n * probabilities[i];
        if (e < 5.0) {
            pooledObserved += counts[i], pooledExpected += e;
            continue;
        }
        fit.chiSquare += (counts[i] - e) * (counts[i] - e) / e;
        ++cells;
    }
    if (pooledExpected >= 5.0) {
        fit.chiSquare += (pooledObserved - pooledExpected) * (pooledObserved - pooledExpected) / pooledExpected;
        ++cells;
    } else if (pooledObserved > 0 && pooledExpected > 0) {
        // Too little expected to stand alone: its excess still counts against the fit
        fit.chiSquare += (pooledObserved - pooledExpected) * (pooledObserved - pooledExpected) / 5.0;
    }
    // One degree is lost because the expected counts are scaled to the observed total. The minimum
    // of 1 keeps the distribution valid when a single cell or none remains.
    fit.degreesOfFreedom = std::max(cells - 1, 1);
    boost::math::chi_squared_distribution<double> distribution(fit.degreesOfFreedom);
    // The complement computes the upper tail directly; 1 minus the cdf would round very small
    // p-values to 0.
    fit.pValue = boost::math::cdf(boost::math::complement(distribution, fit.chiSquare));
    return fit;
}

// Estimate the upper bin's share of a two-bin mixture by maximum likelihood.
static std::optional<double> EstimateShare(const Histogram& counts, const Histogram& lower,
                                           const Histogram& upper, double* error) {
    double distance = 0;
    for (std::size_t i = 0; i < lower.size(); ++i) distance += std::fabs(lower[i] - upper[i]);
    // The summed difference runs from 0 for equal histograms to 2 for disjoint ones. On this
    // return *error is left untouched.
    if (distance < 0.2) return std::nullopt;  // the two bins look too much alike to tell apart
    // The start must lie strictly between 0 and 1, since the update below can never leave either
    // end.
    double w = 0.5;
    for (int iteration = 0; iteration < 500; ++iteration) {
        double sum = 0, n = 0;
        for (std::size_t i = 0; i < counts.size(); ++i) {
            double mix = (1 - w) * lower[i] + w * upper[i];
            // Each count is split by how likely the upper bin is to have produced it, and the mean
            // of these parts is the next w. With w = 0.5, lower 0.01 and upper 0.03, 0.015 / 0.02
            // = 0.75 of the cell's counts go to the upper bin.
            if (mix > 0 && counts[i] > 0) sum += counts[i] * w * upper[i] / mix;
            n += counts[i];
        }
        w = sum / n;
    }
    // The curvature of the log-likelihood at the estimate gives the standard error as 1 /
    // sqrt(information); cells where the bins agree add nothing to it.
    double information = 0;
    for (std::size_t i = 0; i < counts.size(); ++i) {
        double mix = (1 - w) * lower[i] + w * upper[i];
        if (mix > 0) information += counts[i] * (upper[i] - lower[i]) * (upper[i] - lower[i]) / (mix * mix);
    }
    *error = information > 0 ? 1.0 / std::sqrt(information) : 1.0;
    return w;
}

// A well-spread 32-bit seed for ray i: small consecutive seeds would start
// the generator on nearly equal values.
static double RaySeed(std::uint64_t seed, std::int64_t i) {
    // The seed depends on the run's seed and the ray's index alone, so a ray keeps it whatever the
    // number of threads. The unsigned arithmetic is meant to wrap.
    std::uint64_t z = seed * 0x9E3779B97F4A7C15ull + static_cast<std::uint64_t>(i) + 0x632BE59BD9B4E019ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    // A double holds any 32-bit integer exactly, so nothing is lost on the way through the
    // plug-in's array of doubles.
    return static_cast<double>((z ^ (z >> 31)) & 0xFFFFFFFFull);
}

// One thread's counts, on cache lines of its own so that threads do not slow each other.
struct alignas(64) ThreadTally {
    std::int64_t scattered = 0, refused = 0;
    Histogram counts = Histogram(Cells * Cells, 0.0);
    double sa = 0, sb = 0, saa = 0, sbb = 0;
};

// The fraction must lie in 0 to 1, because it sets both the number of marks and the width of the
// padding: 0.5 prints 20 of each. The carriage return redraws the same line.
static void ProgressBar(double fraction, double rate) {
    int filled = static_cast<int>(fraction * 40);
    std::fprintf(stderr, "\r[%.*s%*s] %3.0f%%  %.2f M rays/s", filled,
                 "########################################", 40 - filled, "", fraction * 100, rate / 1e6);
    std::fflush(stderr);
}

TraceReport RunTrace(const TraceOptions& options) {
    if (options.rays <= 0) throw std::runtime_error("--rays must be at least 1");
    if (options.threads <= 0 || options.threads > 1024) throw std::runtime_error("--threads must be 1 to 1024");
    if (options.tables.size() > 379)
        throw std::runtime_error("the table folder's path is longer than the 379 bytes the host can pass");

    // Read the tables first, so that a bad set is named before anything is traced
    std::array<BinFile, BinCount> bins;
    for (int k = 0; k < BinCount; ++k) bins[k] = ReadBinFile(BinFilePath(options.tables, k));
    Plugin plugin;
    std::string error;
    if (!LoadPlugin(options.plugin, &plugin, &error)) throw std::runtime_error(error);

    // The incident ray, its azimuth and the frame the offsets are measured in
    double theta = options.incidenceDeg * Pi / 180.0, phi = options.azimuthDeg * Pi / 180.0;
    double l = std::sin(theta) * std::cos(phi), m = std::sin(theta) * std::sin(phi), n = std::cos(theta);
    double rho = std::sqrt(l * l + m * m);
    // At normal incidence the plug-in takes the azimuth as 0, whatever the signs of the zeros
    double azimuth = rho > 0.0 ? std::atan2(m, l) : 0.0;
    // e1 lies in the plane of incidence and e2 across it, both perpendicular to the incident ray,
    // so an undeflected ray has both offsets 0. Beta is measured along e1 and alpha along e2.
    double e1[3] = {n * std::cos(azimuth), n * std::sin(azimuth), -rho};
    double e2[3] = {std::sin(azimuth), -std::cos(azimuth), 0.0};

    std::vector<ThreadTally> tallies(options.threads);
    std::atomic<std::int64_t> done{0};
    auto work = [&](int t) {
        double data[300] = {0};
        std::string base = options.tables;
        // The folder goes in as bytes from element 250 on. The 50 doubles there hold 400 bytes,
        // enough for the 379 allowed above and the terminating zero.
        std::memcpy(reinterpret_cast<char*>(data + 250), base.c_str(), base.size() + 1);
        ThreadTally& tally = tallies[t];
        // Rays are dealt out in turn: with 3 threads, thread 1 traces rays 1, 4, 7 and so on. No
        // two threads share an index, so no lock is needed.
        for (std::int64_t i = t; i < options.rays; i += options.threads) {
            // The outgoing direction comes back in the same elements 4 to 6, so the inputs are set
            // afresh for each ray.
            data[4] = l, data[5] = m, data[6] = n;
            data[7] = options.normal[0], data[8] = options.normal[1], data[9] = options.normal[2];
            data[16] = RaySeed(options.seed, i);
            data[51] = options.transmission;
            if (plugin.scatter(data) != 0) {
                ++tally.refused;
            } else {
                ++tally.scattered;
                double alpha = data[4] * e2[0] + data[5] * e2[1] + data[6] * e2[2];
                double beta = data[4] * e1[0] + data[5] * e1[1] + data[6] * e1[2];
                tally.counts[CellOf(alpha) * Cells + CellOf(beta)] += 1;
                tally.sa += alpha, tally.sb += beta, tally.saa += alpha * alpha, tally.sbb += beta * beta;
            }
            // i / threads is the thread's own ray number. Each block of 4096 is reported at its
            // first ray, so the count runs ahead and the display caps it at 1. Relaxed order is
            // enough, as nothing but the progress bar reads it.
            if ((i / options.threads) % 4096 == 0) done.fetch_add(4096, std::memory_order_relaxed);
        }
    };

    auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    std::atomic<int> running{options.threads};
    for (int t = 0; t < options.threads; ++t)
        threads.emplace_back([&, t] {
            work(t);
            running.fetch_sub(1);
        });
    while (options.progress && running.load() > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        double fraction = std::fmin(double(done.load()) / options.rays, 1.0);
        ProgressBar(fraction, fraction * options.rays / std::fmax(elapsed, 1e-9));
    }
    // The join must come before the tallies are read and before the plug-in is unloaded, since a
    // thread may still be running its code.
    for (std::thread& t : threads) t.join();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (options.progress) std::fprintf(stderr, "\r%*s\r", 70, "");
    UnloadPlugin(&plugin);

    // Gather the threads' tallies
    TraceReport report;
    report.rays = options.rays;
    report.seconds = seconds;
    report.raysPerSecond = options.rays / std::fmax(seconds, 1e-9);
    report.sampledHistogram.assign(Cells * Cells, 0.0);
    double sa = 0, sb = 0, saa = 0, sbb = 0;
    for (const ThreadTally& t : tallies) {
        report.scattered += t.scattered, report.refused += t.refused;
        for (int c = 0; c < Cells * Cells; ++c) report.sampledHistogram[c] += t.counts[c];
        sa += t.sa, sb += t.sb, saa += t.saa, sbb += t.sbb;
    }
    // These moments use the exact offsets, not cell centres; with nothing scattered they stay 0
    // instead of dividing by zero.
    if (report.scattered > 0) {
        double k = static_cast<double>(report.scattered);
        report.sampled.meanAlpha = sa / k, report.sampled.meanBeta = sb / k;
        report.sampled.sdAlpha = std::sqrt(std::fmax(saa / k - report.sampled.meanAlpha * report.sampled.meanAlpha, 0.0));
        report.sampled.sdBeta = std::sqrt(std::fmax(sbb / k - report.sampled.meanBeta * report.sampled.meanBeta, 0.0));
    }

    // Compare with the tables' own distribution at this angle
    NeighbouringBins(options.incidenceDeg, &report.lowerIndex, &report.upperIndex, &report.expectedUpperShare);
    Histogram lower = ImpliedHistogram(bins[report.lowerIndex]);
    Histogram upper = ImpliedHistogram(bins[report.upperIndex]);
    report.expectedHistogram.resize(Cells * Cells);
    for (int c = 0; c < Cells * Cells; ++c)
        report.expectedHistogram[c] = (1 - report.expectedUpperShare) * lower[c] + report.expectedUpperShare * upper[c];
    report.expected = HistogramMoments(report.expectedHistogram);
    // Without counts EstimateShare would divide zero by zero, so the fits keep their defaults and
    // the optional results stay empty.
    if (report.scattered == 0) return report;
    report.tablesFit = ChiSquareFit(report.sampledHistogram, report.expectedHistogram);
    if (report.lowerIndex != report.upperIndex)
        report.upperShare = EstimateShare(report.sampledHistogram, lower, upper, &report.upperShareError);

    // And with the density the tables were made from, where it is known
    std::array<Density, BinCount> sources;
    // The source densities are mixed with the same share as the tables, so the two fits differ
    // only in their reference.
    if (ReadSourceDensities(options.tables, &sources)) {
        Histogram sl = DensityHistogram(sources[report.lowerIndex]);
        Histogram su = DensityHistogram(sources[report.upperIndex]);
        Histogram mix(Cells * Cells);
        for (int c = 0; c < Cells * Cells; ++c)
            mix[c] = (1 - report.expectedUpperShare) * sl[c] + report.expectedUpperShare * su[c];
        report.sourceFit = ChiSquareFit(report.sampledHistogram, mix);
        report.source = HistogramMoments(mix);
    }
    return report;
}

}  // namespace probe
