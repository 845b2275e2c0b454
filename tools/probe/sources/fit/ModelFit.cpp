#include "tools/probe/sources/fit/ModelFit.h"

#include <Eigen/Dense>
#include <algorithm>
#include <array>
#include <atomic>
#include <boost/math/distributions/students_t.hpp>
#include <cmath>
#include <stdexcept>
#include <thread>
#include <unsupported/Eigen/LevenbergMarquardt>

#include "tools/probe/sources/measured/SpecularExclusion.h"
#include "tools/probe/system/FormatNumbers.h"
#include "tools/probe/system/Interrupts.h"

namespace probe {

namespace {

constexpr double Ln10 = 2.302585092994046;
constexpr int Parameters = 3;

using Vector = Eigen::VectorXd;
using Matrix = Eigen::MatrixXd;

// log10 (16 pi^2 / lambda^4 cos theta_i cos theta_s): K-correlation's factor before R A PSD
double RayleighRiceFactor(double wavelengthUm, const FitPoint& p) {
    double l2 = wavelengthUm * wavelengthUm;
    return std::log10(16.0 * mvt::Pi * mvt::Pi / (l2 * l2) * p.cosI * std::fmax(p.cosS, 1e-300));
}

// What each model needs of a point, worked out once: t, a function of x
// alone (ABg: ln x, -infinity at x = 0; Harvey-Shack and Gaussian: x^2;
// K-correlation: (x / lambda)^2), and K-correlation's factor.
double VariableOf(FitModelKind kind, double wavelengthUm, double x) {
    switch (kind) {
    case FitModelKind::Abg: return x > 0.0 ? std::log(x) : -INFINITY;
    case FitModelKind::HarveyShack:
    case FitModelKind::Gaussian: return x * x;
    case FitModelKind::KCorrelation: return (x / wavelengthUm) * (x / wavelengthUm);
    }
    return 0.0;
}

// log10 of the BSDF and its gradient over the fitted logarithms u, with the
// parameters taken out of their logarithms once for every point.
struct ModelForm {
    FitModelKind kind;
    double u0 = 0.0, p1 = 0.0, p2 = 0.0;

    ModelForm(FitModelKind k, const double* u) : kind(k), u0(u[0]) {
        switch (kind) {
        case FitModelKind::Abg: p1 = std::exp(u[1]), p2 = std::exp(u[2]); break;            // B, g
        case FitModelKind::HarveyShack: p1 = std::exp(-2.0 * u[1]), p2 = -std::exp(u[2]); break;  // 1 / L^2, S
        case FitModelKind::Gaussian:                                                      // A, 1 / s^2, C
            u0 = std::exp(u[0]), p1 = std::exp(-2.0 * u[1]), p2 = std::exp(u[2]);
            break;
        case FitModelKind::KCorrelation: p1 = std::exp(2.0 * u[1]), p2 = std::exp(u[2]); break;  // B^2, C
        }
    }

    // At a point's t; `offset` is K-correlation's factor (0 for the others)
    double Value(double t, double offset, double* grad) const {
        switch (kind) {
        case FitModelKind::Abg: {
            double xg = std::exp(p2 * t), den = p1 + xg;  // exp(-infinity) = 0 at x = 0
            if (grad) {
                grad[0] = 1.0 / Ln10;
                grad[1] = -p1 / (den * Ln10);
                grad[2] = xg > 0.0 ? -xg * t * p2 / (den * Ln10) : 0.0;
            }
            return (u0 - std::log(den)) / Ln10;
        }
        case FitModelKind::HarveyShack: {
            double q = t * p1, lq = std::log1p(q) / Ln10;
            if (grad) {
                grad[0] = 1.0 / Ln10;
                grad[1] = -p2 * q / ((1.0 + q) * Ln10);
                grad[2] = p2 / 2.0 * lq;
            }
            return u0 / Ln10 + p2 / 2.0 * lq;
        }
        case FitModelKind::Gaussian: {
            double e = u0 * std::exp(-0.5 * t * p1), m = e + p2;
            if (grad) {
                grad[0] = e / (m * Ln10);
                grad[1] = e * (t * p1) / (m * Ln10);
                grad[2] = p2 / (m * Ln10);
            }
            return std::log10(m);
        }
        case FitModelKind::KCorrelation: {
            double q = p1 * t, lq = std::log1p(q) / Ln10;
            if (grad) {
                grad[0] = 1.0 / Ln10;
                grad[1] = -p2 * q / ((1.0 + q) * Ln10);
                grad[2] = -p2 / 2.0 * lq;
            }
            return offset + u0 / Ln10 - p2 / 2.0 * lq;
        }
        }
        return 0.0;
    }
};

// The points a fit uses, in the order of their measurements (so that each
// measurement's are one run, which the jackknife leaves out): t and the
// factor of each (ModelForm), log10 of its value, its weight, its measurement.
// `free` is 1 for each parameter fitted, 0 for one held (--fix): its column of
// the Jacobian is zero, so that no step moves it and J' W J leaves it out.
struct Samples {
    FitModelKind kind;
    std::vector<double> t, offset, logY, weight, rootWeight;
    std::vector<int> group;
    std::vector<std::size_t> first;  // where each measurement's run begins, and the end last
    std::array<double, Parameters> free{1.0, 1.0, 1.0};

    std::size_t size() const { return t.size(); }
    double Offset(std::size_t i) const { return offset.empty() ? 0.0 : offset[i]; }
};

// Work over [0, n) in fixed blocks, shared by up to `threads` threads; each
// block's results go to rows of their own, so they do not depend on the threads.
template <typename Work>
void ForBlocks(std::size_t n, int threads, const Work& work, std::size_t Block = 16384) {
    std::size_t blocks = (n + Block - 1) / Block;
    int used = static_cast<int>(std::min<std::size_t>(std::max(1, threads), blocks));
    if (used <= 1) {
        work(std::size_t(0), n);
        return;
    }
    std::atomic<std::size_t> next{0};
    auto run = [&] {
        for (std::size_t b; (b = next++) < blocks;) work(b * Block, std::min(n, (b + 1) * Block));
    };
    std::vector<std::thread> pool;
    for (int i = 1; i < used; ++i) pool.emplace_back(run);
    run();
    for (std::thread& t : pool) t.join();
}

// Sums over the weighted residuals sqrt(w) e and their Jacobian sqrt(w) g at
// one point u: J' J, J' f and f' f, and for the figures the unweighted sum
// of squares, the chi^2 under `chiWeight` and each measurement's score and
// J' J. Summed in fixed blocks, and the blocks in order, so that the sums do
// not depend on the number of threads.
struct Sums {
    Eigen::Matrix3d h = Eigen::Matrix3d::Zero();
    Eigen::Vector3d b = Eigen::Vector3d::Zero();
    double ff = 0.0, squares = 0.0, chi = 0.0;
    std::vector<Eigen::Vector3d> scores;  // per measurement, where asked for
    std::vector<Eigen::Matrix3d> hessians;
    void Add(const Sums& o) {
        h += o.h, b += o.b, ff += o.ff, squares += o.squares, chi += o.chi;
        for (std::size_t g = 0; g < scores.size(); ++g) scores[g] += o.scores[g], hessians[g] += o.hessians[g];
    }
};

constexpr std::size_t SumBlock = 16384;

// The sums over the samples less one measurement's run [skipBegin, skipEnd).
Sums SumsAt(const Samples& samples, const double* u, int threads, std::size_t skipBegin = 0, std::size_t skipEnd = 0,
            const std::vector<double>* chiWeight = nullptr, int groups = 0) {
    const std::size_t n = samples.size(), blocks = (n + SumBlock - 1) / SumBlock;
    ModelForm form(samples.kind, u);
    const double free0 = samples.free[0], free1 = samples.free[1], free2 = samples.free[2];
    std::vector<Sums> partial(blocks);
    ForBlocks(blocks, threads, [&](std::size_t first, std::size_t last) {
        for (std::size_t block = first; block < last; ++block) {
            Sums& s = partial[block];
            s.scores.assign(groups, Eigen::Vector3d::Zero()), s.hessians.assign(groups, Eigen::Matrix3d::Zero());
            // The six sums of J' J, three of J' f and the rest, over the block less the skipped run
            double h00 = 0, h01 = 0, h02 = 0, h11 = 0, h12 = 0, h22 = 0, b0 = 0, b1 = 0, b2 = 0, ff = 0, sq = 0, chi = 0;
            std::size_t begin = block * SumBlock, end = std::min(n, (block + 1) * SumBlock);
            auto run = [&](std::size_t from, std::size_t to) {
                double g[Parameters] = {0.0, 0.0, 0.0};
                for (std::size_t i = from; i < to; ++i) {
                    double e = form.Value(samples.t[i], samples.Offset(i), g) - samples.logY[i];
                    double r = samples.rootWeight[i], f = r * e;
                    double j0 = r * g[0] * free0, j1 = r * g[1] * free1, j2 = r * g[2] * free2;
                    h00 += j0 * j0, h01 += j0 * j1, h02 += j0 * j2, h11 += j1 * j1, h12 += j1 * j2, h22 += j2 * j2;
                    b0 += j0 * f, b1 += j1 * f, b2 += j2 * f, ff += f * f, sq += e * e;
                    chi += (chiWeight ? (*chiWeight)[i] : samples.weight[i]) * e * e;
                    if (groups > 0) {
                        Eigen::Vector3d row(j0, j1, j2);
                        s.scores[samples.group[i]] += row * f;
                        s.hessians[samples.group[i]].noalias() += row * row.transpose();
                    }
                }
            };
            run(begin, std::min(end, std::max(begin, skipBegin)));
            run(std::max(begin, std::min(end, skipEnd)), end);
            s.h << h00, h01, h02, h01, h11, h12, h02, h12, h22;
            s.b << b0, b1, b2;
            s.ff = ff, s.squares = sq, s.chi = chi;
        }
    }, 1);
    Sums total;
    total.scores.assign(groups, Eigen::Vector3d::Zero()), total.hessians.assign(groups, Eigen::Matrix3d::Zero());
    for (const Sums& s : partial) total.Add(s);
    return total;
}

// The least-squares problem over the samples (less one measurement's run)
// as Eigen's Levenberg-Marquardt sees it, in four rows in place of a row per
// point: at each u, with M' M = J' J (M upper triangular, from the Cholesky
// factor; from the eigenvalues where J' J is singular), the Jacobian [M; 0]
// and the residuals [M^-T J' f; |f - Q Q' f|] have the norm, the column norms,
// the triangular factor and the projection Q' f of the full problem, which are
// all the method uses of it, so its steps are those it takes on every row.
struct Reduced : Eigen::DenseFunctor<double> {
    const Samples& samples;
    int threads;
    std::size_t skipBegin, skipEnd;
    struct Point {
        Vector u;
        Eigen::Vector4d f;
        Eigen::Matrix<double, 4, 3> jac;
    };
    mutable std::vector<Point> recent;  // the last two points evaluated: LM asks for each point's Jacobian after its values

    Reduced(const Samples& s, int threadCount, std::size_t skipFrom = 0, std::size_t skipTo = 0)
        : Eigen::DenseFunctor<double>(Parameters, Parameters + 1), samples(s), threads(threadCount), skipBegin(skipFrom),
          skipEnd(skipTo) {}

    const Point& At(const Vector& u) const {
        for (const Point& p : recent)
            if (p.u == u) return p;
        StopIfInterrupted(FitStopped);  // every optimiser pass, and each jackknife refit
        Sums sums = SumsAt(samples, u.data(), threads, skipBegin, skipEnd);
        Point p{u, Eigen::Vector4d::Zero(), Eigen::Matrix<double, 4, 3>::Zero()};
        Eigen::Matrix3d m;
        Eigen::Vector3d head;
        Eigen::LLT<Eigen::Matrix3d> llt(sums.h);
        if (llt.info() == Eigen::Success) {
            m = llt.matrixU();
            head = llt.matrixL().solve(sums.b);
        } else {
            Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> eigen(sums.h);
            Eigen::Vector3d root = eigen.eigenvalues().cwiseMax(0.0).cwiseSqrt();
            m = root.asDiagonal() * eigen.eigenvectors().transpose();
            Eigen::Vector3d inverse = root.unaryExpr([&](double r) { return r > 1e-12 * root.maxCoeff() ? 1.0 / r : 0.0; });
            head = inverse.asDiagonal() * (eigen.eigenvectors().transpose() * sums.b);
        }
        p.jac.topRows<3>() = m;
        p.f.head<3>() = head;
        p.f[3] = std::sqrt(std::fmax(0.0, sums.ff - head.squaredNorm()));
        if (recent.size() == 2) recent.erase(recent.begin());
        recent.push_back(p);
        return recent.back();
    }
    int operator()(const Vector& u, Vector& f) const {
        f = At(u).f;
        return 0;
    }
    int df(const Vector& u, Matrix& jac) const {
        jac = At(u).jac;
        return 0;
    }
};

bool Converged(Eigen::LevenbergMarquardtSpace::Status status) {
    using namespace Eigen::LevenbergMarquardtSpace;
    return status == RelativeReductionTooSmall || status == RelativeErrorTooSmall ||
           status == RelativeErrorAndReductionTooSmall || status == CosinusTooSmall || status == FtolTooSmall ||
           status == XtolTooSmall || status == GtolTooSmall;
}

struct Solution {
    Vector u;
    bool converged = false;
    int iterations = 0;
};

Solution Minimise(Reduced functor, const Vector& start) {
    Eigen::LevenbergMarquardt<Reduced> lm(functor);
    lm.setMaxfev(400);
    lm.setXtol(1e-10);
    lm.setFtol(1e-12);
    Solution s{start};
    Eigen::LevenbergMarquardtSpace::Status status = lm.minimize(s.u);
    s.converged = Converged(status) && s.u.allFinite();
    s.iterations = static_cast<int>(lm.iterations());
    return s;
}

// The median of `v` (which it reorders).
double Median(std::vector<double>& v) {
    if (v.empty()) return NAN;
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
}

// A start for the fit from the data: the peak, the wings' slope and level on log-log scales.
Vector StartFrom(FitModelKind kind, double wavelengthUm, const std::vector<FitPoint>& points) {
    std::vector<const FitPoint*> lit;
    for (const FitPoint& p : points)
        if (p.y > 0.0 && p.x > 0.0) lit.push_back(&p);
    if (lit.size() < 2 * Parameters) throw std::runtime_error("too few points with light to fit a model");
    // Split by x, no more than the start needs: the nearer half, the nearest twentieth within it
    auto nearer = [](const FitPoint* a, const FitPoint* b) { return a->x < b->x; };
    std::size_t half = lit.size() / 2, nearCount = std::max<std::size_t>(3, lit.size() / 20);
    std::nth_element(lit.begin(), lit.begin() + half, lit.end(), nearer);
    std::nth_element(lit.begin(), lit.begin() + nearCount, lit.begin() + half, nearer);
    auto level = [&](const FitPoint* p) {
        return std::log10(p->y) - (kind == FitModelKind::KCorrelation ? RayleighRiceFactor(wavelengthUm, *p) : 0.0);
    };
    std::vector<double> near;
    for (std::size_t i = 0; i < nearCount; ++i) near.push_back(level(lit[i]));
    double peak = Median(near);
    // A line through the outer half on log-log scales
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    std::size_t n = 0;
    for (std::size_t i = half; i < lit.size(); ++i, ++n) {
        double lx = std::log10(lit[i]->x), ly = level(lit[i]);
        sx += lx, sy += ly, sxx += lx * lx, sxy += lx * ly;
    }
    double det = n * sxx - sx * sx;
    double slope = det > 0.0 ? (n * sxy - sx * sy) / det : -2.0;
    slope = std::clamp(slope, -6.0, -0.3);
    double intercept = (sy - slope * sx) / n;  // log10 y = intercept + slope log10 x in the wings
    Vector u(Parameters);
    switch (kind) {
    case FitModelKind::Abg: {
        // Wings A x^-g, peak A / B
        double g = -slope, logA = intercept;
        u << logA * Ln10, (logA - peak) * Ln10, std::log(g);
        break;
    }
    case FitModelKind::HarveyShack:
    case FitModelKind::KCorrelation: {
        // Wings P (x / L)^S: log10 L = (peak - intercept) / -S; K-correlation's B = lambda / L, C = -S
        double s = slope, logL = (peak - intercept) / -s;
        if (kind == FitModelKind::HarveyShack)
            u << peak * Ln10, logL * Ln10, std::log(-s);
        else
            u << peak * Ln10, std::log(wavelengthUm) - logL * Ln10, std::log(-s);
        break;
    }
    case FitModelKind::Gaussian: {
        std::vector<double> far;
        std::nth_element(lit.begin() + half, lit.begin() + lit.size() * 9 / 10, lit.end(), nearer);
        for (std::size_t i = lit.size() * 9 / 10; i < lit.size(); ++i) far.push_back(std::log10(lit[i]->y));
        double floor = std::min(Median(far), peak - 3.0);
        double a = std::pow(10.0, peak) - std::pow(10.0, floor);
        // The width where the lobe falls to half its height above the floor
        // (the nearest point below half the height; a quarter of the farthest where none is)
        double level = std::log10(a / 2.0 + std::pow(10.0, floor)), below = INFINITY, farthest = 0.0;
        for (const FitPoint* p : lit) {
            farthest = std::fmax(farthest, p->x);
            if (std::log10(p->y) < level) below = std::fmin(below, p->x);
        }
        double width = std::isfinite(below) ? below / std::sqrt(2.0 * std::log(2.0)) : farthest / 4.0;
        u << std::log(a), std::log(std::fmax(width, 1e-6)), floor * Ln10;
        break;
    }
    }
    return u;
}

// Every nth sample, for a rough fit.
Samples EveryNth(const Samples& s, std::size_t nth) {
    Samples few{s.kind, {}, {}, {}, {}, {}, {}, {}, s.free};
    for (std::size_t i = 0; i < s.size(); i += nth) {
        few.t.push_back(s.t[i]), few.logY.push_back(s.logY[i]), few.weight.push_back(s.weight[i]);
        few.rootWeight.push_back(s.rootWeight[i]), few.group.push_back(s.group[i]);
        if (!s.offset.empty()) few.offset.push_back(s.offset[i]);
    }
    return few;
}

// Relative noise r and floor of sigma_y^2 = (r m)^2 + floor^2 from the
// residuals about the model m, by maximum likelihood under a normal error of
// that variance: a search over (ln r, ln floor), refined twice, then
// Fisher scoring on (r^2, floor^2). Either may reach its bound, 0: data
// without additive noise have their most likely floor there, and then r^2 is
// the mean of e^2 / m^2 (the floor^2 likewise the mean of e^2 where r
// reaches 0), so that neither stops on the search's grid. At most
// NoiseSamples points, evenly spread over the data, take part.
constexpr std::size_t NoiseSamples = 5000;
void EstimateNoise(const std::vector<double>& model, const std::vector<double>& y, double* r, double* floor) {
    std::vector<double> m2, e2;
    std::size_t stride = std::max<std::size_t>(1, y.size() / NoiseSamples);
    double top = 0.0, bottom = INFINITY, meanRatio = 0.0, meanSquare = 0.0;
    for (std::size_t i = 0; i < y.size(); i += stride) {
        if (!(model[i] > 0.0)) continue;
        m2.push_back(model[i] * model[i]);
        e2.push_back((y[i] - model[i]) * (y[i] - model[i]));
        meanRatio += e2.back() / m2.back(), meanSquare += e2.back();
        top = std::fmax(top, model[i]), bottom = std::fmin(bottom, model[i]);
    }
    meanRatio /= std::max<std::size_t>(1, m2.size()), meanSquare /= std::max<std::size_t>(1, m2.size());
    auto cost = [&](double r2, double f2) {
        double sum = 0.0;
        for (std::size_t i = 0; i < m2.size(); ++i) {
            double v = r2 * m2[i] + f2;
            sum += std::log(v) + e2[i] / v;
        }
        return sum;
    };
    auto costOfLogs = [&](double lr, double lf) { return cost(std::exp(2.0 * lr), std::exp(2.0 * lf)); };
    double lrLo = std::log(1e-4), lrHi = std::log(10.0);
    double lfLo = std::log(bottom * 1e-6), lfHi = std::log(top);
    double bestR = 0.5 * (lrLo + lrHi), bestF = 0.5 * (lfLo + lfHi);
    constexpr int Steps = 8;
    for (int round = 0; round < 3; ++round) {
        double best = INFINITY, br = bestR, bf = bestF;
        for (int i = 0; i <= Steps; ++i)
            for (int j = 0; j <= Steps; ++j) {
                double lr = lrLo + (lrHi - lrLo) * i / Steps, lf = lfLo + (lfHi - lfLo) * j / Steps;
                double c = costOfLogs(lr, lf);
                if (c < best) best = c, br = lr, bf = lf;
            }
        bestR = br, bestF = bf;
        double wr = (lrHi - lrLo) / Steps * 2.0, wf = (lfHi - lfLo) / Steps * 2.0;
        lrLo = bestR - wr, lrHi = bestR + wr, lfLo = bestF - wf, lfHi = bestF + wf;
    }
    // Then Fisher scoring on (r^2, floor^2), a step beyond a bound taken to the best point on it,
    // each step kept only where it lowers the cost
    double r2 = std::exp(2.0 * bestR), f2 = std::exp(2.0 * bestF), now = cost(r2, f2);
    for (int pass = 0; pass < 12; ++pass) {
        double a11 = 0, a12 = 0, a22 = 0, b1 = 0, b2 = 0;
        for (std::size_t i = 0; i < m2.size(); ++i) {
            double v = r2 * m2[i] + f2, w = 1.0 / (v * v);
            a11 += w * m2[i] * m2[i], a12 += w * m2[i], a22 += w, b1 += w * m2[i] * e2[i], b2 += w * e2[i];
        }
        double det = a11 * a22 - a12 * a12;
        double nr2 = (b1 * a22 - b2 * a12) / det, nf2 = (a11 * b2 - a12 * b1) / det;
        if (!(nf2 > 0.0)) nr2 = meanRatio, nf2 = 0.0;
        else if (!(nr2 > 0.0)) nr2 = 0.0, nf2 = meanSquare;
        if (!(nr2 + nf2 > 0.0) || !std::isfinite(nr2 + nf2)) break;
        double next = cost(nr2, nf2);
        if (!(next < now)) break;
        r2 = nr2, f2 = nf2, now = next;
    }
    *r = std::sqrt(r2), *floor = std::sqrt(f2);
}

// The parameters from the logarithms, and d parameter / d u.
Vector Natural(FitModelKind kind, const Vector& u, double reflectance) {
    Vector t = u.array().exp();
    if (kind == FitModelKind::HarveyShack) t[2] = -t[2];
    if (kind == FitModelKind::KCorrelation) t[0] /= reflectance;
    return t;
}

// Parameter j's logarithm u_j from its value, as Natural undoes it.
double LogarithmOf(FitModelKind kind, int j, double value, double reflectance) {
    return std::log(std::fabs(value)) + (kind == FitModelKind::KCorrelation && j == 0 ? std::log(reflectance) : 0.0);
}

// Which parameters the fit moves: 0 for each held by --fix, 1 for the others.
std::array<double, Parameters> FreeOf(const FitSettings& settings) {
    std::array<double, Parameters> free{};
    for (int j = 0; j < Parameters; ++j) free[j] = settings.fixed[j] ? 0.0 : 1.0;
    return free;
}

int FreeCount(const FitSettings& settings) {
    std::array<double, Parameters> free = FreeOf(settings);
    return static_cast<int>(free[0] + free[1] + free[2]);
}

// The samples of `points` in the order of their measurements, lit ones
// only where `lit`, with log10 of each value at least `floor`; weights 1.
Samples SamplesOf(FitModelKind kind, double wavelengthUm, const std::vector<FitPoint>& points, int groups,
                  bool litOnly, double floor, std::vector<std::size_t>* order) {
    // Each measurement's points in their order, the measurements in theirs
    std::vector<std::size_t> place(groups + 1, 0);
    for (const FitPoint& p : points)
        if (!litOnly || p.y > 0.0) ++place[p.measurement + 1];
    for (int g = 0; g < groups; ++g) place[g + 1] += place[g];
    order->assign(place[groups], 0);
    for (std::size_t i = 0; i < points.size(); ++i)
        if (!litOnly || points[i].y > 0.0) (*order)[place[points[i].measurement]++] = i;
    Samples s{kind, {}, {}, {}, {}, {}, {}, {}};
    std::size_t n = order->size();
    s.t.resize(n), s.logY.resize(n), s.weight.assign(n, 1.0), s.rootWeight.assign(n, 1.0), s.group.resize(n);
    if (kind == FitModelKind::KCorrelation) s.offset.resize(n);
    for (std::size_t k = 0; k < n; ++k) {
        const FitPoint& p = points[(*order)[k]];
        s.t[k] = VariableOf(kind, wavelengthUm, p.x);
        s.logY[k] = std::log10(std::fmax(p.y, floor));
        s.group[k] = p.measurement;
        if (kind == FitModelKind::KCorrelation) s.offset[k] = RayleighRiceFactor(wavelengthUm, p);
    }
    s.first.assign(groups + 1, n);
    for (std::size_t k = n; k-- > 0;) s.first[s.group[k]] = k;
    for (int g = groups; g-- > 0;) s.first[g] = std::min(s.first[g], s.first[g + 1]);
    return s;
}


// J' W J (over the logarithms u, so that every direction is a relative change
// of the parameters) taken apart by its eigenvalues. A direction whose
// eigenvalue is below UndeterminedShare of the largest is one the points do
// not determine: the sums' rounding (about 1e-13 of the largest over a million
// points) is then near the eigenvalue itself, and its inverse is noise. A
// parameter with a share of such a direction above 1e-6 is not determined;
// the inverse is taken over the other directions, symmetric and positive
// semi-definite by construction (a general inverse of a near-singular matrix
// is neither, and gave correlations beyond 1).
constexpr double UndeterminedShare = 1e-10;
struct Information {
    Matrix inverse;
    std::vector<bool> determined;
    bool Full() const { return std::all_of(determined.begin(), determined.end(), [](bool d) { return d; }); }
};
Information DecomposeInformation(const Eigen::Matrix3d& h) {
    Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> eigen(0.5 * (h + h.transpose()));
    Information info{Matrix::Zero(Parameters, Parameters), std::vector<bool>(Parameters, true)};
    const Eigen::Vector3d& values = eigen.eigenvalues();  // ascending
    double largest = values[Parameters - 1];
    Eigen::Vector3d undeterminedShare = Eigen::Vector3d::Zero();
    for (int k = 0; k < Parameters; ++k) {
        Eigen::Vector3d v = eigen.eigenvectors().col(k);
        if (eigen.info() == Eigen::Success && largest > 0.0 && values[k] > UndeterminedShare * largest)
            info.inverse += v * v.transpose() / values[k];
        else
            undeterminedShare += v.cwiseAbs2();
    }
    for (int j = 0; j < Parameters; ++j) info.determined[j] = !(undeterminedShare[j] > 1e-6);
    return info;
}

// The first fit, with equal weights over the lit `samples`, started where a fit to every 16th of them ends (on
// large files; the full fit then takes a few passes to refine it); throws where it does not converge.
Solution SolveEqualWeights(FitModelKind kind, const Samples& samples, const Vector& start, int threads) {
    Samples few = EveryNth(samples, 16);
    Solution rough = few.size() > 20 * Parameters ? Minimise(Reduced(few, threads), start) : Solution{start, true, 0};
    Solution first = Minimise(Reduced(samples, threads), rough.converged ? rough.u : start);
    if (!first.converged)
        throw std::runtime_error(std::string("the fit of the ") + FitModelName(kind) +
                                 " model did not converge from the start the data suggest: the data may not have "
                                 "the model's form; try another --model");
    return first;
}

// log10 of the model at `u` at every point, lit or not, in the data's order.
std::vector<double> ModelLogsAtPoints(const FitData& data, const FitSettings& settings, const Vector& u, int threads) {
    const FitModelKind kind = settings.kind;
    std::vector<double> logs(data.points.size());
    ModelForm form(kind, u.data());
    ForBlocks(data.points.size(), threads, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            const FitPoint& p = data.points[i];
            double offset = kind == FitModelKind::KCorrelation ? RayleighRiceFactor(settings.wavelengthUm, p) : 0.0;
            logs[i] = form.Value(VariableOf(kind, settings.wavelengthUm, p.x), offset, nullptr);
        }
    });
    return logs;
}

// The noise model from the residuals about the model at `u` (r and the floor, into `result`), and every point
// weighted by it: values at or below the floor as measured at the floor (values <= 0 left out where the floor is
// 0), each measurement the same total weight.
// The weights before that scaling go to `floorWeights` (in the samples' order), for chi^2.
Samples WeighByNoise(const FitData& data, const FitSettings& settings, const Vector& u, int threads,
                     std::vector<double>* floorWeights, FitResult* result) {
    const FitModelKind kind = settings.kind;
    const int groups = static_cast<int>(data.measurements.size());
    // The model at every point, lit or not, in the data's order
    std::vector<double> model = ModelLogsAtPoints(data, settings, u, threads), y(data.points.size());
    for (std::size_t i = 0; i < model.size(); ++i) model[i] = std::pow(10.0, model[i]), y[i] = data.points[i].y;
    double r = 0.0, floor = 0.0;
    EstimateNoise(model, y, &r, &floor);
    result->relativeNoise = r, result->noiseFloor = floor;
    // Every point, values at or below the floor as measured at the floor (values <= 0 left out where the
    // floor is 0); each measurement the same total weight
    std::vector<std::size_t> order;
    Samples samples = SamplesOf(kind, settings.wavelengthUm, data.points, groups, !(floor > 0.0), floor, &order);
    samples.free = FreeOf(settings);
    std::vector<double> total(groups, 0.0);
    std::vector<int> count(groups, 0);
    floorWeights->resize(samples.size());
    for (std::size_t k = 0; k < samples.size(); ++k) {
        double m = model[order[k]], var = r * r * m * m + floor * floor;
        double w = m * m * Ln10 * Ln10 / var;
        (*floorWeights)[k] = w;
        total[samples.group[k]] += w, ++count[samples.group[k]];
    }
    double mean = 0.0;
    int lit = 0;
    for (int g = 0; g < groups; ++g)
        if (count[g] > 0) mean += total[g], ++lit;
    mean /= std::max(1, lit);
    for (std::size_t k = 0; k < samples.size(); ++k) {
        samples.weight[k] = (*floorWeights)[k] * (mean / total[samples.group[k]]);
        samples.rootWeight[k] = std::sqrt(samples.weight[k]);
    }
    return samples;
}

// The fit again under the noise weights of `samples`, from the first; throws where it does not converge.
Solution SolveNoiseWeighted(FitModelKind kind, const Samples& samples, const Solution& first, int threads) {
    Solution fit = Minimise(Reduced(samples, threads), first.u);
    if (!fit.converged)
        throw std::runtime_error(std::string("the noise-weighted fit of the ") + FitModelName(kind) +
                                 " model did not converge: try --weights equal, or another --model");
    return fit;
}

// The fit at `u` against the data as measured (into `result`): the rms in decades over the points above
// FloorMultiple noise floors (every lit point under equal weights), the share at or below them, and the figures
// that judge the model a misfit, each a sentence naming the figure.
void JudgeAgainstData(const FitData& data, const FitSettings& settings, const Vector& u, int threads,
                      FitResult* result) {
    StopIfInterrupted(FitStopped);  // a fit stopped is stopped, whatever it would be judged
    std::vector<double> model = ModelLogsAtPoints(data, settings, u, threads);
    const double floor = result->noiseFloor.value_or(0.0), above = FloorMultiple * floor;
    double squares = 0.0;
    std::size_t used = 0;
    for (std::size_t i = 0; i < model.size(); ++i) {
        double y = data.points[i].y;
        if (!(y > above) || !(y > 0.0)) continue;
        double e = std::log10(y) - model[i];
        squares += e * e, ++used;
    }
    result->residualRmsDecades = used > 0 ? std::sqrt(squares / used) : NAN;
    std::vector<std::string>& misfits = result->misfits;
    misfits.clear();
    if (result->noiseFloor) {
        std::size_t all = data.points.size();
        result->shareNearFloor = all > 0 ? static_cast<double>(all - used) / all : 0.0;
        std::vector<double> values(all);
        for (std::size_t i = 0; i < all; ++i) values[i] = data.points[i].y;
        double median = Median(values);
        if (floor > median)
            misfits.push_back(FormatNumbers("the noise floor %.3g per sr, estimated from the first fit's residuals, "
                                            "lies above the median %.3g per sr of the measured values: the points "
                                            "below it count as measured at the floor, and the fit follows the floor "
                                            "rather than the data",
                                            floor, median));
        if (*result->relativeNoise > 1.0)
            misfits.push_back(FormatNumbers("the relative noise %.3g, estimated from the first fit's residuals, is "
                                            "above 1: the residuals exceed the model itself",
                                            *result->relativeNoise));
        if (used == 0)
            misfits.push_back(FormatNumbers("no point lies above %g times the noise floor, so no residual against the "
                                            "data judges the fit",
                                            FloorMultiple));
    }
    if (result->residualRmsDecades > MisfitRmsDecades)
        misfits.push_back(FormatNumbers("the residual rms against the data is %.3g decades",
                                        result->residualRmsDecades) +
                          (result->noiseFloor ? FormatNumbers(" over the %.1f %% of the points above %g times the "
                                                              "noise floor",
                                                              100.0 * (1.0 - result->shareNearFloor), FloorMultiple)
                                              : std::string(" over the lit points")) +
                          FormatNumbers(", above %g", MisfitRmsDecades));
}

// Refuse a model the data judge a misfit, naming the figures and what to try, unless it is to be accepted.
void RefuseMisfit(const FitSettings& settings, const FitResult& result) {
    if (result.misfits.empty() || settings.acceptMisfit) return;
    std::string why;
    for (std::size_t i = 0; i < result.misfits.size(); ++i) why += (i == 0 ? "" : "; ") + result.misfits[i];
    throw std::runtime_error(
        std::string("the ") + FitModelName(settings.kind) + " model does not describe the data: " + why +
        "; nothing was written. Try " +
        (settings.noiseWeights ? "--weights equal (the noise weights rest on the first fit), " : "") +
        "another --model, --exclude-specular DEG where a specular peak is among the points, or "
        "--fix NAME=VALUE for a parameter known otherwise; --accept-misfit writes the fit with this "
        "reservation kept in its JSON, the tables made from it and their report");
}

// A fit's covariances over the logarithms u: the model's, sigma^2 (J' W J)^-1 over the directions the points
// determine (`information`), the sandwich clustered by measurement, and the jackknife's where there is one.
struct FitErrors {
    Information information;
    Matrix covariance, sandwich;
    std::optional<Matrix> jackknife;
    double residualDegreesOfFreedom = 0.0;  // points less parameters
};

// The clustered sandwich H^-1 (sum_g s_g s_g') H^-1 G / (G - 1).
Matrix ClusterSandwich(const Sums& sums, const Matrix& hInverse, int groups) {
    Matrix meat = Matrix::Zero(Parameters, Parameters);
    for (const Eigen::Vector3d& score : sums.scores) meat += score * score.transpose();
    Matrix sandwich = hInverse * meat * hInverse;
    if (groups > 1) sandwich *= static_cast<double>(groups) / (groups - 1);
    return sandwich;
}

// The jackknife over measurements about the whole fit `u`: none with fewer than three measurements, or fewer than
// three refits that converge.
std::optional<Matrix> JackknifeCovariance(const Samples& samples, const Sums& sums, const Vector& u, int groups,
                                          int threads) {
    if (groups < 3) return std::nullopt;
    const std::size_t n = samples.size();
    // Each measurement left out in turn and the rest refitted from the whole fit, the
    // refits shared among the threads and the threads left over among each refit's points
    std::vector<Vector> refits(groups);
    std::vector<char> ok(groups, 0);
    std::atomic<int> next{0};
    int refitThreads = std::max(1, threads / groups);
    auto work = [&] {
        for (int g; (g = next++) < groups;) {
            std::size_t begin = samples.first[g], end = samples.first[g + 1];
            if (n - (end - begin) <= static_cast<std::size_t>(Parameters)) continue;
            // From one Newton step of the rest away from the whole fit: u + (H - H_g)^-1 s_g
            Vector start = u;
            Eigen::Vector3d step = (sums.h - sums.hessians[g]).ldlt().solve(sums.scores[g]);
            if (step.allFinite()) start += step;
            try {
                Solution s = Minimise(Reduced(samples, refitThreads, begin, end), start);
                refits[g] = s.u, ok[g] = s.converged;
            } catch (const Interrupted&) {
                return;  // the interrupt is still recorded: stopped below, once every thread is back
            }
        }
    };
    std::vector<std::thread> pool;
    for (int t = 1; t < std::min(threads, groups); ++t) pool.emplace_back(work);
    work();
    for (std::thread& t : pool) t.join();
    StopIfInterrupted(FitStopped);
    Vector mean = Vector::Zero(Parameters);
    int used = 0;
    for (int g = 0; g < groups; ++g)
        if (ok[g]) mean += refits[g], ++used;
    if (used < 3) return std::nullopt;
    mean /= used;
    Matrix c = Matrix::Zero(Parameters, Parameters);
    for (int g = 0; g < groups; ++g)
        if (ok[g]) c += (refits[g] - mean) * (refits[g] - mean).transpose();
    return c * (static_cast<double>(used - 1) / used);
}

// The errors of the fit at `u` over the weighted samples, and the reduced chi^2 (into `result`), taken under
// `chiWeights` where given (the noise weights), else from the sum of squares.
FitErrors EstimateErrors(const Samples& samples, const Vector& u, const std::vector<double>* chiWeights, int groups,
                         int threads, FitResult* result) {
    const std::size_t n = samples.size();
    // The model's covariance, sigma^2 (J' W J)^-1, and chi^2, over the parameters fitted
    Sums sums = SumsAt(samples, u.data(), threads, 0, 0, chiWeights, groups);
    double fitted = samples.free[0] + samples.free[1] + samples.free[2];
    double dof = static_cast<double>(n) - fitted;
    FitErrors errors{DecomposeInformation(sums.h), Matrix(), Matrix(), std::nullopt, dof};
    double variance = sums.ff / dof;
    errors.covariance = variance * errors.information.inverse;
    result->reducedChiSquare = (chiWeights ? sums.chi : sums.squares) / dof;
    // Robust: the clustered sandwich, and the jackknife over measurements where there are three or more
    errors.sandwich = ClusterSandwich(sums, errors.information.inverse, groups);
    errors.jackknife = JackknifeCovariance(samples, sums, u, groups, threads);
    return errors;
}

// The 95 % intervals' Student's t: on measurements - 1 degrees of freedom for the robust errors, which a few
// measurements estimate (clustered by them); on points - parameters fitted for the model's, where there is no
// robust one.
void ChooseIntervalQuantile(const FitErrors& errors, int groups, FitResult* result) {
    result->intervalRobust = groups >= MinRobustMeasurements;
    double dof = result->intervalRobust ? groups - 1.0 : errors.residualDegreesOfFreedom;
    result->intervalDegreesOfFreedom = dof;
    result->intervalQuantile = boost::math::quantile(boost::math::complement(boost::math::students_t(dof),
                                                                             (1.0 - IntervalLevel) / 2.0));
}

// A parameter's interval theta exp(+-t s_u), formed on the logarithmic scale it is fitted in (s_u = s / |theta|
// the standard error of its logarithm), so that a positive parameter's interval stays positive.
void ReportInterval(double quantile, double standardError, FitParameter* p) {
    double spread = quantile * standardError / std::fabs(p->value);
    double a = p->value * std::exp(-spread), b = p->value * std::exp(spread);
    p->intervalLow = std::fmin(a, b), p->intervalHigh = std::fmax(a, b);
}

// Report each parameter `theta` with its errors, carried from the logarithms by d theta / d u = theta, and its
// 95 % interval; none for a parameter the points do not determine, or one held by --fix (the value as given: not
// fitted, no error).
void ReportParameters(const FitSettings& settings, const Vector& theta, const FitErrors& errors, int groups,
                      FitResult* result) {
    if (groups >= MinRobustMeasurements)
        result->robustMethod = errors.jackknife ? "jackknife over " + std::to_string(groups) + " measurements"
                                                : "sandwich clustered by " + std::to_string(groups) + " measurement" +
                                                      (groups == 1 ? "" : "s");
    ChooseIntervalQuantile(errors, groups, result);
    FitParameterNames names = FitParameterNamesOf(settings.kind, settings.reflectance.has_value());
    for (int j = 0; j < Parameters; ++j) {
        FitParameter p;
        p.name = names.names[j];
        p.shapesLobe = names.shapesLobe[j];
        p.value = theta[j];
        p.fixed = settings.fixed[j].has_value();
        p.determined = p.fixed || errors.information.determined[j];
        double scale = std::fabs(theta[j]);
        if (p.fixed) {
            p.value = *settings.fixed[j];
            p.standardError = p.sandwichStandardError = NAN;
        } else if (p.determined) {
            p.standardError = scale * std::sqrt(std::fmax(0.0, errors.covariance(j, j)));
            p.sandwichStandardError = scale * std::sqrt(std::fmax(0.0, errors.sandwich(j, j)));
            if (errors.jackknife)
                p.jackknifeStandardError = scale * std::sqrt(std::fmax(0.0, (*errors.jackknife)(j, j)));
            if (groups >= MinRobustMeasurements)
                p.robustStandardError = p.jackknifeStandardError.value_or(p.sandwichStandardError);
            ReportInterval(result->intervalQuantile, p.robustStandardError.value_or(p.standardError), &p);
        } else {
            p.standardError = p.sandwichStandardError = NAN;
        }
        result->parameters.push_back(p);
    }
}

// Report a correlation matrix only where the points determine every parameter fitted: then it is the
// inverse's own, taken from its eigenvalues, within [-1, 1] but for the last bit; NaN for one held by --fix.
void ReportCorrelation(const Information& information, const Vector& theta, const FitSettings& settings,
                       FitResult* result) {
    for (int j = 0; j < Parameters; ++j)
        if (!settings.fixed[j] && !information.determined[j]) return;
    const Matrix& hInverse = information.inverse;
    result->correlation.assign(Parameters, std::vector<double>(Parameters, 0.0));
    for (int i = 0; i < Parameters; ++i)
        for (int j = 0; j < Parameters; ++j) {
            if (settings.fixed[i] || settings.fixed[j]) {
                result->correlation[i][j] = NAN;
                continue;
            }
            double d = std::sqrt(hInverse(i, i) * hInverse(j, j));
            // The sign flips with S = -exp(u)
            double sign = (theta[i] < 0) != (theta[j] < 0) ? -1.0 : 1.0;
            double c = d > 0.0 ? sign * hInverse(i, j) / d : 0.0;
            result->correlation[i][j] = i == j ? 1.0 : std::clamp(c, -1.0, 1.0);
        }
}

// Refuse a lobe whose shape the data do not determine: a parameter shaping it that the points leave free, or
// whose relative standard error is above 100 % (a parameter not shaping it, left free, is named by a warning,
// FitRecord.h); one held by --fix is the user's.
void RefuseUndeterminedShape(const FitResult& result) {
    for (const FitParameter& p : result.parameters) {
        if (!p.shapesLobe || p.fixed) continue;
        double relative = p.standardError / std::fabs(p.value);
        std::string what = !p.determined ? FormatNumbers(" = %.4g, which the points do not determine (it changes "
                                                         "without changing the fit)",
                                                         p.value)
                           : !(relative <= 1.0) ? FormatNumbers(" = %.4g, whose relative standard error is %.0f %%",
                                                                p.value, 100.0 * relative)
                                                : std::string();
        if (what.empty()) continue;
        throw std::runtime_error(std::string("the data do not determine the ") + FitModelName(result.kind) +
                                 " lobe's shape: " + p.name + what +
                                 "; nothing was written. Hold it at a value known "
                                 "otherwise with --fix " +
                                 p.name +
                                 "=VALUE (from a fit with the points near the "
                                 "peak, or a published one), measure further into the wings or nearer the peak, or "
                                 "fit a simpler model");
    }
}

}  // namespace

FitData GatherFitPoints(const std::vector<MeasuredFile>& files, Side side, double excludeDeg) {
    FitData data;
    double exclude = excludeDeg > 0.0 ? SpecularConeRadius(excludeDeg) : 0.0;
    for (const MeasuredFile& file : files)
        for (const Measurement& m : file.measurements) {
            StopIfInterrupted(FitStopped);
            data.relative = data.relative || file.relative;
            int index = static_cast<int>(data.measurements.size());
            Incidence in = IncidenceFromAngles(m.thetaDeg, m.phiDeg);
            Vec3 k = UnscatteredDirection(in, side);
            data.measurements.push_back(file.path + ":" + std::to_string(m.line));
            data.thetaDeg.push_back(in.thetaDeg);
            for (std::size_t i = 0; i < m.points.size(); ++i) {
                if (i % (1 << 16) == 0) StopIfInterrupted(FitStopped);
                const MeasuredPoint& p = m.points[i];
                Vec3 fileDirection = DirectionFromAngles(p.thetaDeg, p.phiDeg);
                if (SideOf(in, fileDirection) != side) continue;
                Vec3 d = ExitDirection(in, side, fileDirection);
                if (!(d.z > 1e-9)) continue;  // grazing: no BSDF from a DSF, no cosine for the model
                if (excludeDeg > 0.0 && WithinSpecularCone(d, k, exclude)) {
                    ++data.nearSpecular;
                    continue;
                }
                double bsdf = file.kind == ValueKind::Dsf ? p.value / d.z : p.value;
                data.points.push_back({std::hypot(d.x - k.x, d.y - k.y), bsdf, in.u.z, d.z, index});
            }
        }
    return data;
}

double FittedLog10Bsdf(const FitResult& result, double x, double cosI, double cosS) {
    double u[Parameters];
    for (int j = 0; j < Parameters; ++j) u[j] = std::log(std::fabs(result.parameters[j].value));
    if (result.kind == FitModelKind::KCorrelation && result.reflectance) u[0] += std::log(*result.reflectance);
    FitPoint p{x, 0.0, cosI, cosS, 0};
    double offset = result.kind == FitModelKind::KCorrelation ? RayleighRiceFactor(result.wavelengthUm, p) : 0.0;
    return ModelForm(result.kind, u).Value(VariableOf(result.kind, result.wavelengthUm, x), offset, nullptr);
}

std::string FindFixedValueProblem(FitModelKind kind, bool withReflectance, int j, double value) {
    std::string name = FitParameterNamesOf(kind, withReflectance).names[j];
    bool negative = kind == FitModelKind::HarveyShack && j == 2;
    if (!std::isfinite(value) || (negative ? !(value < 0.0) : !(value > 0.0)))
        return FormatNumbers("%g", value) + " cannot hold " + name + ": the " + FitModelName(kind) + " model's " +
               name + " is " + (negative ? "below 0" : "above 0") + ", and finite";
    // Its logarithm, which the fit works in, must be finite as well (a subnormal's is, but say so plainly)
    if (!std::isfinite(std::log(std::fabs(value))) || std::fabs(value) < 1e-300 || std::fabs(value) > 1e300)
        return FormatNumbers("%g", value) + " cannot hold " + name + ": give a magnitude from 1e-300 to 1e300";
    return "";
}

FitResult FitModel(const FitData& data, const FitSettings& settings) {
    const FitModelKind kind = settings.kind;
    const int groups = static_cast<int>(data.measurements.size());
    const int threads = std::max(1, settings.threads);
    if (FreeCount(settings) == 0)
        throw std::runtime_error("every parameter is held by --fix: nothing is left to fit; leave one free");
    // The start from the data (a parameter held by --fix at its value), and a first fit from it with equal weights
    // over the lit points
    Vector start = StartFrom(kind, settings.wavelengthUm, data.points);
    for (int j = 0; j < Parameters; ++j)
        if (settings.fixed[j]) start[j] = LogarithmOf(kind, j, *settings.fixed[j], settings.reflectance.value_or(1.0));
    std::vector<std::size_t> order;
    Samples samples = SamplesOf(kind, settings.wavelengthUm, data.points, groups, true, 0.0, &order);
    samples.free = FreeOf(settings);
    Solution first = SolveEqualWeights(kind, samples, start, threads);
    FitResult result;
    result.kind = kind;
    result.wavelengthUm = settings.wavelengthUm;
    result.reflectance = settings.reflectance;
    result.measurements = groups;
    result.relative = data.relative;
    // Under noise weights, the noise model from the first fit's residuals, and the fit again under it
    Solution fit = first;
    std::vector<double> floorWeights;  // unscaled noise weights, for chi^2, in the samples' order
    if (settings.noiseWeights) {
        samples = WeighByNoise(data, settings, first.u, threads, &floorWeights, &result);
        fit = SolveNoiseWeighted(kind, samples, first, threads);
    }
    result.iterations = first.iterations + (settings.noiseWeights ? fit.iterations : 0);
    const std::size_t n = samples.size();
    result.pointsUsed = n;
    result.pointsLeftOut = data.points.size() - n + data.nearSpecular;
    if (n <= static_cast<std::size_t>(FreeCount(settings)))
        throw std::runtime_error("too few points to fit " + std::to_string(FreeCount(settings)) + " parameters");
    // The fit against the data, a misfit refused before the errors' refits
    JudgeAgainstData(data, settings, fit.u, threads, &result);
    RefuseMisfit(settings, result);
    // The errors, the parameters with them, and a lobe whose shape they leave open refused
    FitErrors errors =
        EstimateErrors(samples, fit.u, settings.noiseWeights ? &floorWeights : nullptr, groups, threads, &result);
    Vector theta = Natural(settings.kind, fit.u, settings.reflectance.value_or(1.0));
    ReportParameters(settings, theta, errors, groups, &result);
    ReportCorrelation(errors.information, theta, settings, &result);
    RefuseUndeterminedShape(result);
    return result;
}

}  // namespace probe
