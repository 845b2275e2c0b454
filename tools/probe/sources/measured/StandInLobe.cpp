#include "tools/probe/sources/measured/StandInLobe.h"

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

#include "tools/probe/system/Interrupts.h"

namespace probe {

namespace {

const std::string Stopped = "the judgement of the measured points' sampling was stopped";
// Ctrl-C is looked at once every this many triangles of a loop, and at every pass of a fit.
constexpr std::size_t CheckEvery = 1 << 16;

// The most points a fit takes; more are taken at a stride, in the order the members hold them.
constexpr std::size_t MaxFitPoints = 4096;
// Along an axis, fit points spread less than this (as a standard deviation) lie in one line.
constexpr double LeastSpread = 0.25 * mvt::GridStep;
// A fit whose normal matrix has an eigenvalue below this share of its largest leaves a
// combination of its parameters free.
constexpr double SingularShare = 1e-10;
// One shape fits the values clearly better than the other where its squared residual is below this share
// of the other's; both fit them alike where neither does, or where both fit them to ExactShare of the
// largest value (in rms), as a few rings of points about the peak let either shape do.
constexpr double ClearlyBetterShare = 0.5;
constexpr double ExactShare = 1e-6;
constexpr double LeastG = 1.0, LargestG = 6.0;
// The ABg fit's passes, the dampings tried in each, and the fall in the residual that ends it
constexpr int MaxPasses = 200, MaxDampings = 30;
constexpr double SettledShare = 1e-12;

// A fit point in coordinates scaled to the points' own spread: x = (alpha - mean) / sd, and y
// so on beta; the value over the largest in the window's triangles.
struct FitPoint {
    double x, y, value;
};

struct FitPoints {
    std::vector<FitPoint> points;
    double mean[2] = {0.0, 0.0}, spread[2] = {0.0, 0.0};
    double top = 0.0;  // the largest value, which the fit's values are shares of
};

// The vertices of the triangles that reach the window, each once per member, that hold more than
// FitFloorShare of the largest value among them; at most MaxFitPoints, scaled to their spread.
FitPoints GatherFitPoints(const std::vector<BinPoints>& members) {
    std::vector<PlanePoint> found;
    for (const BinPoints& m : members) {
        const std::vector<PlanePoint>& v = *m.vertices;
        std::vector<char> taken(v.size(), 0);
        for (std::size_t i = 0; i < m.corners->size(); ++i) {
            if (i % CheckEvery == 0) StopIfInterrupted(Stopped);
            const std::array<int, 3>& corner = (*m.corners)[i];
            const PlanePoint &a = v[corner[0]], &b = v[corner[1]], &c = v[corner[2]];
            bool placed = std::isfinite(a.x) && std::isfinite(b.x) && std::isfinite(c.x);
            if (!placed || !TriangleReachesWindow(a, b, c)) continue;
            for (int k : corner)
                if (!taken[k]) taken[k] = 1, found.push_back(v[k]);
        }
    }
    FitPoints f;
    for (const PlanePoint& p : found) f.top = std::fmax(f.top, p.value);
    std::vector<PlanePoint> kept;
    for (const PlanePoint& p : found)
        if (p.value > FitFloorShare * f.top) kept.push_back(p);
    std::size_t stride = (kept.size() + MaxFitPoints - 1) / MaxFitPoints;
    if (stride > 1) {
        std::vector<PlanePoint> every;
        for (std::size_t i = 0; i < kept.size(); i += stride) every.push_back(kept[i]);
        kept.swap(every);
    }
    if (kept.empty()) return f;
    // Scaled to their own spread, so that the fits' matrices are well conditioned
    double sum[2] = {0.0, 0.0}, squares[2] = {0.0, 0.0};
    for (const PlanePoint& p : kept) sum[0] += p.x, sum[1] += p.y;
    for (int axis = 0; axis < 2; ++axis) f.mean[axis] = sum[axis] / kept.size();
    for (const PlanePoint& p : kept)
        squares[0] += (p.x - f.mean[0]) * (p.x - f.mean[0]), squares[1] += (p.y - f.mean[1]) * (p.y - f.mean[1]);
    for (int axis = 0; axis < 2; ++axis) f.spread[axis] = std::sqrt(squares[axis] / kept.size());
    for (const PlanePoint& p : kept)
        f.points.push_back({(p.x - f.mean[0]) / std::fmax(f.spread[0], 1e-300),
                            (p.y - f.mean[1]) / std::fmax(f.spread[1], 1e-300), p.value / f.top});
    return f;
}

template <int N>
bool Determined(const Eigen::Matrix<double, N, N>& normal) {
    Eigen::SelfAdjointEigenSolver<Eigen::Matrix<double, N, N>> eigen(normal);
    return eigen.info() == Eigen::Success &&
           eigen.eigenvalues().minCoeff() > SingularShare * eigen.eigenvalues().maxCoeff();
}

// A lobe in the scaled coordinates, as StandInLobe holds it in offsets (GaussianAt and AbgAt
// serve both).
using Scaled = std::array<double, 7>;

double GaussianAt(const Scaled& g, double x, double y) {
    double dx = x - g[1], dy = y - g[2];
    return std::exp(g[0] - 0.5 * (g[3] * dx * dx + 2.0 * g[5] * dx * dy + g[4] * dy * dy));
}

double AbgAt(const Scaled& s, double x, double y) {
    double dx = x - s[1], dy = y - s[2];
    double u = std::exp(s[3]) * dx, v = std::exp(s[4]) * (dy + s[5] * dx);
    return std::exp(s[0]) / (1.0 + std::pow(u * u + v * v, 0.5 * std::exp(s[6])));
}

// The Gaussian by least squares on log values weighted by value^2; a direction along which the
// points do not curve downwards is taken as WidestStandIn wide. None where the fit is singular.
std::optional<Scaled> FitGaussian(const FitPoints& f) {
    Eigen::Matrix<double, 6, 6> normal = Eigen::Matrix<double, 6, 6>::Zero();
    Eigen::Matrix<double, 6, 1> right = Eigen::Matrix<double, 6, 1>::Zero();
    for (const FitPoint& p : f.points) {
        Eigen::Matrix<double, 6, 1> row;
        row << 1.0, p.x, p.y, p.x * p.x, p.y * p.y, p.x * p.y;
        double w = p.value * p.value;
        normal += w * row * row.transpose(), right += w * std::log(p.value) * row;
    }
    if (f.points.size() < 6 || !Determined(normal)) return std::nullopt;
    Eigen::Matrix<double, 6, 1> q = normal.ldlt().solve(right);
    // The precision -Hessian, its eigenvalues at least that of the widest stand-in on each scaled axis
    Eigen::Matrix2d precision;
    precision << -2.0 * q[3], -q[5], -q[5], -2.0 * q[4];
    Eigen::SelfAdjointEigenSolver<Eigen::Matrix2d> eigen(precision);
    double least = 1.0 / (WidestStandIn * WidestStandIn) * std::fmin(f.spread[0], f.spread[1]) *
                   std::fmin(f.spread[0], f.spread[1]);
    Eigen::Vector2d clamped = eigen.eigenvalues().cwiseMax(least);
    precision = eigen.eigenvectors() * clamped.asDiagonal() * eigen.eigenvectors().transpose();
    // The centre where the gradient vanishes, and the log value there
    Eigen::Vector2d gradient(q[1], q[2]), centre = precision.ldlt().solve(gradient);
    Scaled g{};
    g[0] = q[0] + 0.5 * gradient.dot(centre);
    g[1] = centre[0], g[2] = centre[1], g[3] = precision(0, 0), g[4] = precision(1, 1), g[5] = precision(0, 1);
    return g;
}

double SquaredResidual(const FitPoints& f, double (*at)(const Scaled&, double, double), const Scaled& s) {
    double sum = 0.0;
    for (const FitPoint& p : f.points) sum += (p.value - at(s, p.x, p.y)) * (p.value - at(s, p.x, p.y));
    return sum;
}

// The ABg shape's value and its derivatives by its seven parameters at (x, y).
double AbgWithGradient(const Scaled& s, double x, double y, Eigen::Matrix<double, 7, 1>* d) {
    double ep = std::exp(s[3]), eq = std::exp(s[4]), g = std::exp(s[6]);
    double dx = x - s[1], dy = y - s[2], u = ep * dx, w = dy + s[5] * dx, v = eq * w;
    double rho2 = std::fmax(u * u + v * v, 1e-300), r = std::pow(rho2, 0.5 * g);
    double value = std::exp(s[0]) / (1.0 + r);
    // d value / d rho^2, and d value / d g through r = rho^g
    double byRho2 = -value / (1.0 + r) * 0.5 * g * r / rho2;
    (*d)[0] = value;
    (*d)[1] = byRho2 * (-2.0 * u * ep - 2.0 * v * eq * s[5]);
    (*d)[2] = byRho2 * (-2.0 * v * eq);
    (*d)[3] = byRho2 * 2.0 * u * u;
    (*d)[4] = byRho2 * 2.0 * v * v;
    (*d)[5] = byRho2 * 2.0 * v * eq * dx;
    (*d)[6] = -value / (1.0 + r) * r * 0.5 * std::log(rho2) * g;
    return value;
}

// The ABg shape by Levenberg-Marquardt on the values, from the Gaussian's centre and curvature at
// its peak, until a step lowers the squared residual by less than SettledShare of it or none lowers
// it; none where the fit leaves a combination of its parameters free.
std::optional<Scaled> FitAbg(const FitPoints& f, const Scaled& gaussian) {
    if (f.points.size() < 7) return std::nullopt;
    // 1 / (1 + rho^2) curves as exp(-rho^2) at its peak: rho^2 = p' P p / 2, written as two squares
    Scaled s{};
    double halfA = 0.5 * gaussian[3], halfB = 0.5 * gaussian[4], halfC = 0.5 * gaussian[5];
    s[0] = gaussian[0], s[1] = gaussian[1], s[2] = gaussian[2];
    s[4] = 0.5 * std::log(halfB), s[5] = halfC / halfB, s[3] = 0.5 * std::log(halfA - halfC * halfC / halfB);
    s[6] = std::log(2.0);
    double residual = SquaredResidual(f, AbgAt, s), damping = 1e-3;
    Eigen::Matrix<double, 7, 7> normal;
    bool settled = false;
    for (int pass = 0; pass < MaxPasses && !settled; ++pass) {
        StopIfInterrupted(Stopped);
        normal.setZero();
        Eigen::Matrix<double, 7, 1> right = Eigen::Matrix<double, 7, 1>::Zero(), d;
        for (const FitPoint& p : f.points) {
            double value = AbgWithGradient(s, p.x, p.y, &d);
            normal += d * d.transpose(), right += (p.value - value) * d;
        }
        // Marquardt's step, its damping raised until the residual falls
        bool fell = false;
        for (int attempt = 0; attempt < MaxDampings && !fell; ++attempt) {
            Eigen::Matrix<double, 7, 7> damped = normal;
            damped.diagonal() *= 1.0 + damping;
            Eigen::Matrix<double, 7, 1> step = damped.ldlt().solve(right);
            Scaled next = s;
            for (int k = 0; k < 7; ++k) next[k] += step[k];
            next[6] = std::clamp(next[6], std::log(LeastG), std::log(LargestG));
            double tried = SquaredResidual(f, AbgAt, next);
            if (std::isfinite(tried) && tried < residual) {
                settled = residual - tried <= SettledShare * residual;
                s = next, residual = tried, damping = std::fmax(damping * 0.3, 1e-12), fell = true;
            } else {
                damping *= 10.0;
            }
        }
        if (!fell) break;
    }
    if (!std::isfinite(residual) || !Determined(normal)) return std::nullopt;
    return s;
}

}  // namespace

double StandInLobe::At(double alpha, double beta) const {
    // The same shapes as in the fit's scaled coordinates, here in offsets
    return shape == Shape::Gaussian ? GaussianAt(c, alpha, beta) : AbgAt(c, alpha, beta);
}

namespace {

// The lobe in offsets from its fit in the scaled coordinates of `f`.
StandInLobe InOffsets(StandInLobe::Shape shape, const Scaled& s, const FitPoints& f) {
    StandInLobe lobe;
    lobe.shape = shape;
    double sa = f.spread[0], sb = f.spread[1];
    lobe.c[0] = s[0] + std::log(f.top);
    lobe.c[1] = f.mean[0] + sa * s[1], lobe.c[2] = f.mean[1] + sb * s[2];
    if (shape == StandInLobe::Shape::Gaussian) {
        lobe.c[3] = s[3] / (sa * sa), lobe.c[4] = s[4] / (sb * sb), lobe.c[5] = s[5] / (sa * sb);
    } else {
        lobe.c[3] = s[3] - std::log(sa), lobe.c[4] = s[4] - std::log(sb), lobe.c[5] = s[5] * sb / sa;
        lobe.c[6] = s[6];
    }
    return lobe;
}

}  // namespace

std::vector<StandInLobe> FitStandInLobes(const std::vector<BinPoints>& members, std::string* why) {
    why->clear();
    FitPoints f = GatherFitPoints(members);
    // Points in one line along an axis say nothing of the lobe's width across it
    bool alpha = !(f.spread[0] >= LeastSpread), beta = !(f.spread[1] >= LeastSpread);
    if (alpha || beta) {
        *why = alpha && beta ? "alpha and beta" : alpha ? "alpha" : "beta";
        return {};
    }
    std::optional<Scaled> gaussian = FitGaussian(f);
    if (!gaussian) return {};
    std::optional<Scaled> abg = FitAbg(f, *gaussian);
    std::vector<StandInLobe> lobes;
    if (!abg) return {InOffsets(StandInLobe::Shape::Gaussian, *gaussian, f)};
    // Either shape where it fits the values clearly better; both where they fit them alike
    double n = static_cast<double>(f.points.size());
    double gaussianResidual = SquaredResidual(f, GaussianAt, *gaussian), abgResidual = SquaredResidual(f, AbgAt, *abg);
    bool exact = gaussianResidual <= n * ExactShare * ExactShare && abgResidual <= n * ExactShare * ExactShare;
    if (exact || abgResidual >= ClearlyBetterShare * gaussianResidual)
        lobes.push_back(InOffsets(StandInLobe::Shape::Gaussian, *gaussian, f));
    if (exact || gaussianResidual >= ClearlyBetterShare * abgResidual)
        lobes.push_back(InOffsets(StandInLobe::Shape::Abg, *abg, f));
    return lobes;
}

Density InterpolationErrorOf(const StandInLobe& lobe, const std::vector<BinPoints>& members) {
    Density exact, error;
    for (int x = 0; x < Grid; ++x)
        for (int y = 0; y < Grid; ++y) exact.at(x, y) = lobe.At(AlphaFromCoordinate(x), BetaFromCoordinate(y));
    for (const BinPoints& m : members) {
        // The stand-in at the vertices, and 1 at each, whose interpolation marks the grid points covered
        std::vector<PlanePoint> values = *m.vertices, ones = *m.vertices;
        for (std::size_t i = 0; i < values.size(); ++i) {
            values[i].value = std::isfinite(values[i].x) ? lobe.At(values[i].x, values[i].y) : 0.0;
            ones[i].value = 1.0;
        }
        Density interpolated = InterpolateOntoGrid(*m.corners, values).density;
        Density covered = InterpolateOntoGrid(*m.corners, ones).density;
        // Within a fill's cone the grid holds the fill, not the interpolation
        if (m.fill)
            for (int x = 0; x < Grid; ++x)
                for (int y = 0; y < Grid; ++y) {
                    Vec3 d = DirectionOf(m.fill->frame, AlphaFromCoordinate(x), BetaFromCoordinate(y));
                    if (WithinSpecularCone(d, m.fill->frame.k, m.fill->radius))
                        interpolated.at(x, y) = exact.at(x, y) * covered.at(x, y);
                }
        for (std::size_t i = 0; i < error.values.size(); ++i)
            error.values[i] += m.weight * (interpolated.values[i] - exact.values[i] * covered.values[i]);
    }
    return error;
}

}  // namespace probe
