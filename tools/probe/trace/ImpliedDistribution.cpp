#include "tools/probe/trace/ImpliedDistribution.h"
#include "tools/probe/tableset/DensityCsv.h"
#include "tools/probe/system/FormatNumbers.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <thread>
#include <vector>

#include "sampling/BinChoice.h"
#include "tables/ModelFacts.h"
#include "tools/probe/system/OrderedTasks.h"

namespace probe {

// The model's facts (tables/ModelFacts.h) and the angle below which the plug-in counts a ray as normal
using mvt::DegreesPerRadian;
using mvt::GridStep;
using mvt::LastGridCoordinate;
using mvt::SnapAngleDeg;
// The plug-in's generator gives whole values 0..32767; a bin draw of 0 is drawn again.
constexpr int GeneratorMax = mvt::RandomMax;
constexpr int Steps = LevelCount - 1;                           // percentile steps per row
constexpr int MaxCellThreads = 4;  // threads filling one bin's cells (a trace fills several bins at once)

// Three-point Gauss-Legendre rule on [0, 1]: exact for polynomials up to degree five.
constexpr std::array<double, 3> GaussNodes = {0.11270166537925831, 0.5, 0.88729833462074169};
constexpr std::array<double, 3> GaussWeights = {5.0 / 18.0, 8.0 / 18.0, 5.0 / 18.0};

std::optional<BinMix> ChooseBinMix(double incidenceDeg) {
    // Recompute the angle from the ray's n as the plug-in does
    double n = std::cos(mvt::RadiansFromDegrees(incidenceDeg));
    double theta = std::acos(std::fmin(std::fmax(n, -1.0), 1.0)) * DegreesPerRadian;
    if (!(theta <= mvt::MaxIncidenceDeg)) return std::nullopt;
    if (theta < SnapAngleDeg) theta = 0.0;

    // The upper bin is taken when 0.2 per degree times (theta - t) exceeds a draw v / 32767, v in 1..32767
    BinMix mix;
    mix.pluginAngleDeg = theta;
    int band = static_cast<int>(theta / mvt::BandWidthDeg);
    double odds = mvt::UpperOddsPerDegree * (theta - mvt::BandWidthDeg * band);
    int upperDraws = 0;
    for (int v = 1; v <= GeneratorMax; ++v) upperDraws += odds > v / static_cast<double>(GeneratorMax);
    mix.lowerIndex = band;
    mix.upperIndex = upperDraws > 0 && band + 1 < BinCount ? band + 1 : band;
    mix.upperShare = mix.upperIndex == band ? 0.0 : upperDraws / static_cast<double>(GeneratorMax);
    return mix;
}

// The conditional levels at marginal coordinate r, as the plug-in mixes the
// rows that bracket r; rows outside the table contribute nothing.
static void MixRows(const BinFile& bin, int block, double r, double* levels) {
    double i0 = std::floor(r), f = r - i0;
    bool has0 = i0 >= 0.0 && i0 <= LastGridCoordinate;
    bool has1 = f > 0.0 && i0 + 1.0 >= 0.0 && i0 + 1.0 <= LastGridCoordinate;
    const double* row0 = has0 ? bin.row(block, static_cast<int>(i0)) : nullptr;
    const double* row1 = has1 ? bin.row(block, static_cast<int>(i0) + 1) : nullptr;
    // Each level summed from 0 as w0 row0 + f row1, the rows there chosen once for all levels
    double w0 = f == 0.0 ? 1.0 : 1.0 - f;
    if (row0 && row1)
        for (int k = 0; k < LevelCount; ++k) levels[k] = (0.0 + w0 * row0[k]) + f * row1[k];
    else if (row0)
        for (int k = 0; k < LevelCount; ++k) levels[k] = 0.0 + w0 * row0[k];
    else if (row1)
        for (int k = 0; k < LevelCount; ++k) levels[k] = 0.0 + f * row1[k];
    else
        std::fill(levels, levels + LevelCount, 0.0);
}

// The plug-in's percentile draws: 100 (v / 32767) for v = 1..32767, each as
// likely (a draw of 0 is drawn again). Per percentile step j (and the lone
// draw at exactly 100, j = 100): how many draws fall in it, and the sums of
// their fractional parts f and of f squared, so that sums over all draws of
// a value linear within each step are closed forms.
struct PercentileDraws {
    std::array<double, LevelCount> count{}, f1{}, f2{};
};

static double PercentileOfDraw(int v) { return 100.0 * (v / static_cast<double>(GeneratorMax)); }

static const PercentileDraws& Draws() {
    static const PercentileDraws draws = [] {
        PercentileDraws d;
        for (int v = 1; v <= GeneratorMax; ++v) {
            double p = PercentileOfDraw(v);
            int j = static_cast<int>(p);
            double f = p - j;
            d.count[j] += 1.0, d.f1[j] += f, d.f2[j] += f * f;
        }
        return d;
    }();
    return draws;
}

// Interpolate levels at percentile x in [0, 100], as the plug-in's lookup does.
static double LookupLevel(const double* levels, double x) {
    int i = static_cast<int>(x);
    double f = x - i;
    return f == 0.0 ? levels[i] : (1.0 - f) * levels[i] + f * levels[i + 1];
}

// Visit every marginal draw of one block: its coordinate r and the conditional levels there.
template <typename Visit>
static void VisitMarginalDraws(const BinFile& bin, int block, Visit visit) {
    std::array<double, LevelCount> levels;
    for (int v = 1; v <= GeneratorMax; ++v) {
        double r = LookupLevel(bin.marginal(block), PercentileOfDraw(v));
        MixRows(bin, block, r, levels.data());
        visit(r, levels.data());
    }
}

// Mean and variance of the conditional value over all percentile draws:
// within step j the value is a + b f, summed in closed form.
static void LevelMoments(const double* levels, double* mean, double* variance) {
    const PercentileDraws& d = Draws();
    double sum = d.count[Steps] * levels[Steps];
    for (int j = 0; j < Steps; ++j) sum += d.count[j] * levels[j] + (levels[j + 1] - levels[j]) * d.f1[j];
    double m = sum / GeneratorMax, top = levels[Steps] - m, v = d.count[Steps] * top * top;
    for (int j = 0; j < Steps; ++j) {
        double a = levels[j] - m, b = levels[j + 1] - levels[j];
        v += d.count[j] * a * a + 2.0 * a * b * d.f1[j] + b * b * d.f2[j];
    }
    *mean = m, *variance = v / GeneratorMax;
}

Moments ImpliedBlockMoments(const BinFile& bin, int block) {
    // Gather each marginal draw's coordinate and conditional mean and variance
    struct Part {
        double r, mean, variance;
    };
    std::vector<Part> parts;
    parts.reserve(GeneratorMax);
    VisitMarginalDraws(bin, block, [&](double r, const double* levels) {
        Part p{r, 0.0, 0.0};
        LevelMoments(levels, &p.mean, &p.variance);
        parts.push_back(p);
    });
    // Combine them about the overall means: the law of total variance
    double mr = 0.0, mc = 0.0;
    for (const Part& p : parts) mr += p.r, mc += p.mean;
    mr /= GeneratorMax, mc /= GeneratorMax;
    double vr = 0.0, vc = 0.0;
    for (const Part& p : parts) vr += (p.r - mr) * (p.r - mr), vc += p.variance + (p.mean - mc) * (p.mean - mc);
    vr /= GeneratorMax, vc /= GeneratorMax;
    // Block 1 draws alpha first, block 2 beta first
    double mx = block == 0 ? mr : mc, my = block == 0 ? mc : mr;
    double vx = block == 0 ? vr : vc, vy = block == 0 ? vc : vr;
    return {AlphaFromCoordinate(mx), BetaFromCoordinate(my), std::sqrt(vx) * GridStep, std::sqrt(vy) * GridStep};
}

Moments ImpliedMoments(const BinFile& bin) {
    return MixMoments(ImpliedBlockMoments(bin, 0), ImpliedBlockMoments(bin, 1), 0.5);
}

Moments MixMoments(const Moments& lower, const Moments& upper, double s) {
    auto mixSd = [s](double sd0, double sd1, double m0, double m1) {
        return std::sqrt((1 - s) * sd0 * sd0 + s * sd1 * sd1 + s * (1 - s) * (m0 - m1) * (m0 - m1));
    };
    Moments m;
    m.meanAlpha = (1 - s) * lower.meanAlpha + s * upper.meanAlpha;
    m.meanBeta = (1 - s) * lower.meanBeta + s * upper.meanBeta;
    m.sdAlpha = mixSd(lower.sdAlpha, upper.sdAlpha, lower.meanAlpha, upper.meanAlpha);
    m.sdBeta = mixSd(lower.sdBeta, upper.sdBeta, lower.meanBeta, upper.meanBeta);
    return m;
}

// The grid coordinate of each cell edge on one axis, edge c at the low side
// of cell c (falling with c on the beta axis, which runs against its coordinate).
static std::vector<double> EdgeCoordinates(const OffsetHistogram& h, bool alphaAxis) {
    std::vector<double> edges;
    int cells = alphaAxis ? h.alphaCells : h.betaCells;
    for (int c = 0; c <= cells; ++c) {
        double offset = alphaAxis ? h.alphaMin + c * h.AlphaStep() : h.betaMin + c * h.BetaStep();
        edges.push_back(alphaAxis ? CoordinateFromAlpha(offset) : CoordinateFromBeta(offset));
    }
    return edges;
}

// The share of percentile draws at which the conditional value lies below
// each edge (or, with OrEqual, at or below it), for the edges that bound the
// cells the conditional reaches: the value rises with p, so the draws below an
// edge are those under the percentile p* where it reaches the edge. The edges
// are taken in rising order (from the last when they fall with their index),
// as positions 0..n-1. Below the lowest level the share is 0, at or past the
// highest 1 (past it without OrEqual); between, one walk up the levels serves
// every edge, the level it stops at being the first above the edge (at or
// above it without OrEqual), the one std::upper_bound (std::lower_bound)
// finds, since the levels never fall. The cells from position *from to *to
// (each between positions i and i + 1) are those whose two shares may differ;
// the shares of their edges are set, the others left as they were.
template <bool OrEqual>
static void SharesOfDrawsBelow(const double* levels, const std::vector<double>& edges, bool falling, double* shares,
                               int* from, int* to) {
    int n = static_cast<int>(edges.size());
    auto edgeAt = [&](int i) { return edges[falling ? n - 1 - i : i]; };
    // The first position at or past v (past it without OrEqual)
    auto firstReaching = [&](double v) {
        int lo = 0, hi = n;
        while (lo < hi) {
            int mid = (lo + hi) / 2;
            if (OrEqual ? edgeAt(mid) >= v : edgeAt(mid) > v) hi = mid;
            else lo = mid + 1;
        }
        return lo;
    };
    int i0 = firstReaching(levels[0]), i1 = firstReaching(levels[LevelCount - 1]);
    *from = std::max(i0 - 1, 0), *to = std::min(i1, n - 1);
    if (i0 > 0) shares[falling ? n - i0 : i0 - 1] = 0.0;
    if (i1 < n) shares[falling ? n - 1 - i1 : i1] = 1.0;
    int k = 0;
    for (int i = i0; i < i1; ++i) {
        int e = falling ? n - 1 - i : i;
        double c = edges[e];
        while (k < LevelCount && (OrEqual ? levels[k] <= c : levels[k] < c)) ++k;
        if (k == LevelCount || k == 0) {  // only where the levels fall somewhere, which the set's check refuses
            shares[e] = k == 0 ? 0.0 : 1.0;
            continue;
        }
        double lo = levels[k - 1], hi = levels[k];
        double x = ((k - 1) + (hi > lo ? (c - lo) / (hi - lo) : 0.0)) * GeneratorMax / 100.0;
        // Draws v with 100 v / 32767 below p* (or at most p*)
        double draws = OrEqual ? std::floor(x) : std::ceil(x) - 1.0;
        shares[e] = std::clamp(draws, 0.0, static_cast<double>(GeneratorMax)) / GeneratorMax;
    }
}

double FillImpliedCells(const BinFile& bin, OffsetHistogram* cells) {
    std::fill(cells->values.begin(), cells->values.end(), 0.0);
    std::vector<double> xEdges = EdgeCoordinates(*cells, true), yEdges = EdgeCoordinates(*cells, false);
    for (int block = 0; block < 2; ++block) {
        bool alphaFirst = block == 0;
        int across = alphaFirst ? cells->betaCells : cells->alphaCells;
        int lines = alphaFirst ? cells->alphaCells : cells->betaCells;
        // Each marginal draw's coordinate, and the line of cells on its axis it falls in (-1: none)
        std::vector<double> r(GeneratorMax);
        std::vector<int> line(GeneratorMax);
        std::vector<int> drawsInLine(lines);
        double step = alphaFirst ? cells->AlphaStep() : cells->BetaStep();
        double low = alphaFirst ? cells->alphaMin : cells->betaMin;
        for (int v = 1; v <= GeneratorMax; ++v) {
            r[v - 1] = LookupLevel(bin.marginal(block), PercentileOfDraw(v));
            double offset = alphaFirst ? AlphaFromCoordinate(r[v - 1]) : BetaFromCoordinate(r[v - 1]);
            double cell = std::floor((offset - low) / step);
            line[v - 1] = cell >= 0.0 && cell < lines ? static_cast<int>(cell) : -1;
            if (line[v - 1] >= 0) ++drawsInLine[line[v - 1]];
        }
        // The lines in parts of about as many draws each, a part to a thread: every cell lies in
        // one line, so its sum runs over the draws in their order, the same whatever the parts
        int inside = 0;
        for (int n : drawsInLine) inside += n;
        int parts = std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, MaxCellThreads);
        std::vector<int> firstLine{0};
        for (int l = 0, sum = 0; l < lines && static_cast<int>(firstLine.size()) < parts; ++l)
            if ((sum += drawsInLine[l]) >= static_cast<long long>(inside) * static_cast<int>(firstLine.size()) / parts)
                if (l + 1 < lines) firstLine.push_back(l + 1);
        firstLine.push_back(lines);
        auto fill = [&](int fromLine, int toLine, double* share) {
            std::array<double, LevelCount> levels;
            for (int v = 0; v < GeneratorMax; ++v) {
                if (line[v] < fromLine || line[v] >= toLine) continue;
                MixRows(bin, block, r[v], levels.data());
                // The share of the conditional below each cell edge on the other axis (beta lies below
                // an edge where the coordinate lies above the edge's); the cells it does not reach get 0
                int from = 0, to = 0;
                if (alphaFirst) SharesOfDrawsBelow<true>(levels.data(), yEdges, true, share, &from, &to);
                else SharesOfDrawsBelow<false>(levels.data(), xEdges, false, share, &from, &to);
                for (int i = from; i < to; ++i) {
                    int c = alphaFirst ? across - 1 - i : i;
                    double below0 = alphaFirst ? 1.0 - share[c] : share[c];
                    double below1 = alphaFirst ? 1.0 - share[c + 1] : share[c + 1];
                    double rise = below1 - below0;
                    double p = 0.5 * (rise > 0.0 ? rise : 0.0) / GeneratorMax;  // std::fmax's value, inlined
                    if (alphaFirst) cells->at(line[v], c) += p;
                    else cells->at(c, line[v]) += p;
                }
            }
        };
        int count = static_cast<int>(firstLine.size()) - 1;
        std::vector<std::vector<double>> shares(count, std::vector<double>(across + 1));
        std::vector<std::thread> threads;
        for (int part = 1; part < count; ++part)
            threads.emplace_back(fill, firstLine[part], firstLine[part + 1], shares[part].data());
        fill(firstLine[0], firstLine[1], shares[0].data());
        for (std::thread& t : threads) t.join();
    }
    double inside = 0.0;
    for (double v : cells->values) inside += v;
    return std::fmax(1.0 - inside, 0.0);
}

LevelThresholds MarginalLevelThresholds(const std::vector<std::pair<int, const BinFile*>>& bins, int axis) {
    // Every level of each bin's marginal on this axis (block `axis`'s), a hair below it, in rising order
    struct Entry {
        double coordinate;
        MarginalLevel level;
    };
    std::vector<Entry> entries;
    for (const auto& [index, bin] : bins)
        for (int k = 0; k < LevelCount; ++k)
            if (double c = bin->marginal(axis)[k] - LevelMarginSteps; std::isfinite(c))
                entries.push_back({c, {index, k}});
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.coordinate < b.coordinate; });
    // Each threshold once, named by its first level
    LevelThresholds thresholds;
    for (const Entry& e : entries)
        if (thresholds.coordinates.empty() || thresholds.coordinates.back() != e.coordinate) {
            thresholds.coordinates.push_back(e.coordinate);
            thresholds.levels.push_back(e.level);
        }
    return thresholds;
}

std::vector<double> ImpliedSharesBelow(const BinFile& bin, int axis, const std::vector<double>& coordinates) {
    const int n = static_cast<int>(coordinates.size());
    // Draws counted where they first lie below a threshold: every threshold from there on has them
    std::vector<double> from(n + 1, 0.0), below(n, 0.0);
    auto firstAbove = [&](double value) {
        return static_cast<int>(std::upper_bound(coordinates.begin(), coordinates.end(), value) - coordinates.begin());
    };
    // Block `axis` draws this axis first: each marginal draw's coordinate
    for (int v = 1; v <= GeneratorMax; ++v)
        from[firstAbove(LookupLevel(bin.marginal(axis), PercentileOfDraw(v)))] += 1.0;
    // The other block reaches it through its conditional: at each of its marginal draws, the share of the
    // conditional's draws below each threshold between its lowest and highest level, all of them past it
    const int other = 1 - axis;
    std::array<double, LevelCount> levels;
    std::vector<double> share(n + 1);
    for (int v = 1; v <= GeneratorMax; ++v) {
        MixRows(bin, other, LookupLevel(bin.marginal(other), PercentileOfDraw(v)), levels.data());
        int first = firstAbove(levels[0]), past = firstAbove(levels[LevelCount - 1]);
        int ignoredFrom = 0, ignoredTo = 0;
        if (first < past)
            SharesOfDrawsBelow<false>(levels.data(), coordinates, false, share.data(), &ignoredFrom, &ignoredTo);
        for (int i = first; i < past; ++i) below[i] += share[i];
        from[past] += 1.0;
    }
    // Both blocks at even odds
    double draws = 0.0;
    for (int i = 0; i < n; ++i) {
        draws += from[i];
        below[i] = 0.5 * (below[i] + draws) / GeneratorMax;
    }
    return below;
}

// The integrals of the two linear hats (1 - t) and t over [t0, t1] within [0, 1].
static void HatIntegrals(double t0, double t1, double* low, double* high) {
    double h = 0.5 * (t1 * t1 - t0 * t0);
    *low = (t1 - t0) - h, *high = h;
}

// The density scaled by its largest value; throws if it has no positive finite mass.
static std::vector<double> ScaledDensity(const Density& density) {
    if (std::string problem = FindDensityValueProblem(density); !problem.empty())
        throw std::invalid_argument("the source density " + problem);
    double peak = 0.0;
    for (double v : density.values) peak = std::fmax(peak, v);
    std::vector<double> scaled(density.values);
    for (double& v : scaled) v /= peak;
    return scaled;
}

Moments DensityMoments(const Density& density) {
    std::vector<double> d = ScaledDensity(density);
    auto at = [&](int x, int y) { return d[x * Grid + y]; };
    // Integrate x^a y^b times the bilinear density with 3 x 3 nodes per square: exact
    double mass = 0.0, sx = 0.0, sy = 0.0;
    auto integrate = [&](auto f) {
        for (int i = 0; i + 1 < Grid; ++i)
            for (int j = 0; j + 1 < Grid; ++j)
                for (int g = 0; g < 3; ++g)
                    for (int h = 0; h < 3; ++h) {
                        double u = GaussNodes[g], v = GaussNodes[h];
                        double w = GaussWeights[g] * GaussWeights[h] *
                                   ((1 - u) * (1 - v) * at(i, j) + u * (1 - v) * at(i + 1, j) +
                                    (1 - u) * v * at(i, j + 1) + u * v * at(i + 1, j + 1));
                        f(w, i + u, j + v);
                    }
    };
    integrate([&](double w, double x, double y) { mass += w, sx += w * x, sy += w * y; });
    double mx = sx / mass, my = sy / mass, vx = 0.0, vy = 0.0;
    integrate([&](double w, double x, double y) { vx += w * (x - mx) * (x - mx), vy += w * (y - my) * (y - my); });
    return {AlphaFromCoordinate(mx), BetaFromCoordinate(my), std::sqrt(vx / mass) * GridStep,
            std::sqrt(vy / mass) * GridStep};
}

double FillDensityCells(const Density& density, OffsetHistogram* cells) {
    std::vector<double> d = ScaledDensity(density);
    auto at = [&](int x, int y) { return d[x * Grid + y]; };
    std::fill(cells->values.begin(), cells->values.end(), 0.0);
    // Each cell's coordinate range on both axes; beta's runs against its coordinate
    std::vector<double> xEdges = EdgeCoordinates(*cells, true), yEdges = EdgeCoordinates(*cells, false);
    // The cells that may overlap grid square i on alpha (j on beta): past them the overlap
    // tested below is empty, as the edges rise (beta's fall) with the cell's index
    auto overlapping = [](const std::vector<double>& edges, bool falling, int square, int* first, int* last) {
        // Cell c lies between a low and a high edge; it can overlap the square only where
        // high - square > 0 and low - square < 1, each of which holds from some cell on or up to one
        int n = static_cast<int>(edges.size()) - 1;
        auto low = [&](int c) { return (falling ? edges[c + 1] : edges[c]) - square; };
        auto high = [&](int c) { return (falling ? edges[c] : edges[c + 1]) - square; };
        auto fromHere = [&](int c) { return falling ? low(c) < 1.0 : high(c) > 0.0; };
        auto upToHere = [&](int c) { return falling ? high(c) > 0.0 : low(c) < 1.0; };
        *first = 0, *last = n;
        while (*first < n && !fromHere(*first)) ++*first;
        while (*last > *first && !upToHere(*last - 1)) --*last;
    };
    std::vector<std::array<int, 2>> aRange(Grid), bRange(Grid);
    for (int i = 0; i + 1 < Grid; ++i) overlapping(xEdges, false, i, &aRange[i][0], &aRange[i][1]);
    for (int j = 0; j + 1 < Grid; ++j) overlapping(yEdges, true, j, &bRange[j][0], &bRange[j][1]);
    double mass = 0.0;
    for (int i = 0; i + 1 < Grid; ++i)
        for (int j = 0; j + 1 < Grid; ++j) {
            double d00 = at(i, j), d10 = at(i + 1, j), d01 = at(i, j + 1), d11 = at(i + 1, j + 1);
            mass += 0.25 * (d00 + d10 + d01 + d11);
            if (d00 + d10 + d01 + d11 == 0.0) continue;
            // Integrate the bilinear square exactly over its overlap with each cell
            for (int a = aRange[i][0]; a < aRange[i][1]; ++a) {
                double u0 = std::fmax(xEdges[a] - i, 0.0), u1 = std::fmin(xEdges[a + 1] - i, 1.0);
                if (!(u1 > u0)) continue;
                double xl, xh;
                HatIntegrals(u0, u1, &xl, &xh);
                for (int b = bRange[j][0]; b < bRange[j][1]; ++b) {
                    double v0 = std::fmax(yEdges[b + 1] - j, 0.0), v1 = std::fmin(yEdges[b] - j, 1.0);
                    if (!(v1 > v0)) continue;
                    double yl, yh;
                    HatIntegrals(v0, v1, &yl, &yh);
                    cells->at(a, b) += d00 * xl * yl + d10 * xh * yl + d01 * xl * yh + d11 * xh * yh;
                }
            }
        }
    double inside = 0.0;
    for (double& v : cells->values) inside += (v /= mass);
    return std::fmax(1.0 - inside, 0.0);
}

bool SourceDistance::Reproduces() const { return Departure().empty(); }

std::string SourceDistance::Departure() const {
    std::string text;
    auto add = [&](bool departs, const std::string& what) {
        if (departs) text += (text.empty() ? "" : ", ") + what;
    };
    add(!(std::fabs(meanAlpha) <= MaxMeanShiftWidths), FormatNumbers("mean alpha %+.3f widths", meanAlpha));
    add(!(std::fabs(meanBeta) <= MaxMeanShiftWidths), FormatNumbers("mean beta %+.3f widths", meanBeta));
    add(!(std::fabs(spreadAlpha) <= MaxSpreadChange), FormatNumbers("spread alpha %+.1f%%", 100 * spreadAlpha));
    add(!(std::fabs(spreadBeta) <= MaxSpreadChange), FormatNumbers("spread beta %+.1f%%", 100 * spreadBeta));
    add(!(powerMoved <= MaxPowerMoved), FormatNumbers("power moved %.1f%%", 100 * powerMoved));
    return text;
}

SourceDistance DistanceFromSource(const BinFile& bin, const Density& source) {
    Moments sourceMoments = DensityMoments(source);  // first, so that a density with no mass is named at once
    return DistanceFromSource(ImpliedMoments(bin), sourceMoments, PowerMovedFromSource(bin, source));
}

double PowerMovedFromSource(const BinFile& bin, const Density& source) {
    // One cell per grid coordinate, edged midway between coordinates over the whole grid
    double edge = mvt::HalfWidth + 0.5 * GridStep;
    OffsetHistogram tables = OffsetHistogram::Over(Grid, Grid, -edge, edge, -edge, edge), density = tables;
    double tablesOutside = FillImpliedCells(bin, &tables), densityOutside = FillDensityCells(source, &density);
    double moved = std::fabs(tablesOutside - densityOutside);
    for (std::size_t c = 0; c < tables.values.size(); ++c) moved += std::fabs(tables.values[c] - density.values[c]);
    return 0.5 * moved;
}

SourceDistance DistanceFromSource(const Moments& t, const Moments& s, double powerMoved) {
    SourceDistance d;
    d.meanAlpha = (t.meanAlpha - s.meanAlpha) / s.sdAlpha, d.meanBeta = (t.meanBeta - s.meanBeta) / s.sdBeta;
    d.spreadAlpha = t.sdAlpha / s.sdAlpha - 1.0, d.spreadBeta = t.sdBeta / s.sdBeta - 1.0;
    d.powerMoved = powerMoved;
    return d;
}

std::array<std::string, BinCount> SourceDepartures(const std::array<Density, BinCount>& densities, int threads) {
    std::array<std::string, BinCount> departures;
    // The bins at once, each departure in its own place; the first failure, in bin order, is thrown
    std::vector<std::exception_ptr> failed = RunOrderedTasks(BinCount, threads, [&](std::size_t k) {
        try {
            SourceDistance d = DistanceFromSource(BuildBinFile(densities[k]), densities[k]);
            if (!d.Reproduces())
                departures[k] = "the tables depart from the source (" + d.Departure() +
                                "); the grid's 101 levels per row cannot hold this lobe as it is";
        } catch (const std::invalid_argument&) {
            // A density with no mass: the writer refuses it, naming the bin
        }
    });
    for (const std::exception_ptr& e : failed)
        if (e) std::rethrow_exception(e);
    return departures;
}

OffsetHistogram CellsForLobe(const Moments& mixture, const Moments& lower, const Moments& upper) {
    // One axis, in grid coordinates u (offset = u * GridStep - HalfWidth on alpha; beta's runs
    // against its coordinate, which its own sign change below makes the same): edges at
    // half-integers, cells a whole number of grid steps wide
    auto axis = [](double mean, double sd, double narrowest, double* lo, double* hi) {
        double centre = CoordinateFromAlpha(mean), half = 5.0 * sd / GridStep;
        // The lowest and highest midpoints the range needs, kept to the grid's coordinates +- 1/2
        double first = std::clamp(std::floor(centre - half - 0.5) + 0.5, -0.5, LastGridCoordinate + 0.5);
        double last = std::clamp(std::ceil(centre + half - 0.5) + 0.5, -0.5, LastGridCoordinate + 0.5);
        if (!(last > first)) last = first + 1.0;
        double span = last - first;
        double width = narrowest > 0.0 ? std::fmax(std::floor(narrowest / 3.0 / GridStep), 1.0) : 1.0;
        width = std::fmax(width, std::ceil(span / 64.0));
        // Whole cells, at least 4: what they add to the range shared out on both sides
        int cells = std::max(static_cast<int>(std::ceil(span / width)), 4);
        first -= std::floor((cells * width - span) / 2.0);
        *lo = AlphaFromCoordinate(first), *hi = AlphaFromCoordinate(first + cells * width);
        return cells;
    };
    double a0, a1, b0, b1;
    int na = axis(mixture.meanAlpha, mixture.sdAlpha, std::fmin(lower.sdAlpha, upper.sdAlpha), &a0, &a1);
    // Beta as the mirror of alpha: its coordinate v = (HalfWidth - beta) / GridStep
    int nb = axis(-mixture.meanBeta, mixture.sdBeta, std::fmin(lower.sdBeta, upper.sdBeta), &b0, &b1);
    return OffsetHistogram::Over(na, nb, a0, a1, -b1, -b0);
}

}  // namespace probe
