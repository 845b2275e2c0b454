#include "tools/probe/sources/fit/ModelFit.h"

#include <Eigen/Dense>
#include <unsupported/Eigen/LevenbergMarquardt>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <stdexcept>
#include <thread>

#include "tools/probe/sources/measured/SpecularExclusion.h"
#include "tools/probe/system/FormatNumbers.h"
#include "tools/probe/system/Interrupts.h"

namespace probe {

namespace {

constexpr double Ln10 = 2.302585092994046;
constexpr int Parameters = 3;

using Vector = Eigen::VectorXd;
using Matrix = Eigen::MatrixXd;

// log10 of the BSDF and its gradient over the fitted logarithms u.
struct ModelForm {
    FitModelKind kind;
    double wavelengthUm;

    // log10 (16 pi^2 / lambda^4 cos theta_i cos theta_s): K-correlation's factor before R A PSD
    double RayleighRiceFactor(const FitPoint& p) const {
        double l2 = wavelengthUm * wavelengthUm;
        return std::log10(16.0 * PiValue * PiValue / (l2 * l2) * p.cosI * std::fmax(p.cosS, 1e-300));
    }

    double Value(const double* u, const FitPoint& p, double* grad) const {
        double x = p.x;
        switch (kind) {
        case FitModelKind::Abg: {
            double b = std::exp(u[1]), g = std::exp(u[2]);
            double xg = x > 0.0 ? std::pow(x, g) : 0.0, den = b + xg;
            if (grad) {
                grad[0] = 1.0 / Ln10;
                grad[1] = -b / (den * Ln10);
                grad[2] = x > 0.0 ? -xg * std::log(x) * g / (den * Ln10) : 0.0;
            }
            return (u[0] - std::log(den)) / Ln10;
        }
        case FitModelKind::HarveyShack: {
            double l = std::exp(u[1]), s = -std::exp(u[2]);
            double q = (x / l) * (x / l), lq = std::log1p(q) / Ln10;
            if (grad) {
                grad[0] = 1.0 / Ln10;
                grad[1] = -s * q / ((1.0 + q) * Ln10);
                grad[2] = s / 2.0 * lq;
            }
            return u[0] / Ln10 + s / 2.0 * lq;
        }
        case FitModelKind::Gaussian: {
            double a = std::exp(u[0]), s = std::exp(u[1]), c = std::exp(u[2]);
            double e = a * std::exp(-x * x / (2.0 * s * s)), m = e + c;
            if (grad) {
                grad[0] = e / (m * Ln10);
                grad[1] = e * (x * x / (s * s)) / (m * Ln10);
                grad[2] = c / (m * Ln10);
            }
            return std::log10(m);
        }
        case FitModelKind::KCorrelation: {
            double b = std::exp(u[1]), c = std::exp(u[2]);
            double q = (b * x / wavelengthUm) * (b * x / wavelengthUm), lq = std::log1p(q) / Ln10;
            if (grad) {
                grad[0] = 1.0 / Ln10;
                grad[1] = -c * q / ((1.0 + q) * Ln10);
                grad[2] = -c / 2.0 * lq;
            }
            return RayleighRiceFactor(p) + u[0] / Ln10 - c / 2.0 * lq;
        }
        }
        return 0.0;
    }
};

// The points a fit uses: log10 of each value, its weight, its measurement.
struct Sample {
    const FitPoint* point;
    double logY, weight;
};

struct Residuals : Eigen::DenseFunctor<double> {
    const ModelForm& form;
    const std::vector<Sample>& samples;
    Residuals(const ModelForm& f, const std::vector<Sample>& s)
        : Eigen::DenseFunctor<double>(Parameters, static_cast<int>(s.size())), form(f), samples(s) {}
    int operator()(const Vector& u, Vector& r) const {
        for (std::size_t i = 0; i < samples.size(); ++i) {
            const Sample& s = samples[i];
            r[i] = std::sqrt(s.weight) * (form.Value(u.data(), *s.point, nullptr) - s.logY);
        }
        return 0;
    }
    int df(const Vector& u, Matrix& jac) const {
        double g[Parameters];
        for (std::size_t i = 0; i < samples.size(); ++i) {
            const Sample& s = samples[i];
            form.Value(u.data(), *s.point, g);
            double w = std::sqrt(s.weight);
            for (int j = 0; j < Parameters; ++j) jac(i, j) = w * g[j];
        }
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

Solution Minimise(const ModelForm& form, const std::vector<Sample>& samples, const Vector& start) {
    Residuals functor(form, samples);
    Eigen::LevenbergMarquardt<Residuals> lm(functor);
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
Vector StartFrom(const ModelForm& form, const std::vector<FitPoint>& points) {
    std::vector<const FitPoint*> lit;
    for (const FitPoint& p : points)
        if (p.y > 0.0 && p.x > 0.0) lit.push_back(&p);
    if (lit.size() < 2 * Parameters) throw std::runtime_error("too few points with light to fit a model");
    std::sort(lit.begin(), lit.end(), [](const FitPoint* a, const FitPoint* b) { return a->x < b->x; });
    double scale = 0.0;  // log10 of what multiplies the shape (K-correlation's factor taken out)
    auto level = [&](const FitPoint* p) {
        return std::log10(p->y) - (form.kind == FitModelKind::KCorrelation ? form.RayleighRiceFactor(*p) : 0.0);
    };
    std::vector<double> near;
    std::size_t nearCount = std::max<std::size_t>(3, lit.size() / 20);
    for (std::size_t i = 0; i < nearCount; ++i) near.push_back(level(lit[i]));
    double peak = Median(near);
    // A line through the outer half on log-log scales
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    std::size_t n = 0;
    for (std::size_t i = lit.size() / 2; i < lit.size(); ++i, ++n) {
        double lx = std::log10(lit[i]->x), ly = level(lit[i]);
        sx += lx, sy += ly, sxx += lx * lx, sxy += lx * ly;
    }
    double det = n * sxx - sx * sx;
    double slope = det > 0.0 ? (n * sxy - sx * sy) / det : -2.0;
    slope = std::clamp(slope, -6.0, -0.3);
    double intercept = (sy - slope * sx) / n;  // log10 y = intercept + slope log10 x in the wings
    Vector u(Parameters);
    switch (form.kind) {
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
        if (form.kind == FitModelKind::HarveyShack)
            u << peak * Ln10, logL * Ln10, std::log(-s);
        else
            u << peak * Ln10, std::log(form.wavelengthUm) - logL * Ln10, std::log(-s);
        break;
    }
    case FitModelKind::Gaussian: {
        std::vector<double> far;
        for (std::size_t i = lit.size() * 9 / 10; i < lit.size(); ++i) far.push_back(std::log10(lit[i]->y));
        double floor = std::min(Median(far), peak - 3.0);
        double a = std::pow(10.0, peak) - std::pow(10.0, floor);
        // The width where the lobe falls to half its height above the floor
        double half = std::log10(a / 2.0 + std::pow(10.0, floor)), width = lit.back()->x / 4.0;
        for (const FitPoint* p : lit)
            if (std::log10(p->y) < half) {
                width = p->x / std::sqrt(2.0 * std::log(2.0));
                break;
            }
        u << std::log(a), std::log(std::fmax(width, 1e-6)), floor * Ln10;
        break;
    }
    }
    return u;
}

// Relative noise r and floor of sigma_y^2 = (r m)^2 + floor^2 from the
// residuals about the model m, by maximum likelihood under a normal error of
// that variance: a search over (ln r, ln floor), refined twice, then
// Fisher scoring on (r^2, floor^2). At
// most NoiseSamples points, evenly spread over the data, take part.
constexpr std::size_t NoiseSamples = 5000;
void EstimateNoise(const std::vector<double>& model, const std::vector<double>& y, double* r, double* floor) {
    std::vector<double> m2, e2;
    std::size_t stride = std::max<std::size_t>(1, y.size() / NoiseSamples);
    double top = 0.0, bottom = INFINITY;
    for (std::size_t i = 0; i < y.size(); i += stride) {
        if (!(model[i] > 0.0)) continue;
        m2.push_back(model[i] * model[i]);
        e2.push_back((y[i] - model[i]) * (y[i] - model[i]));
        top = std::fmax(top, model[i]), bottom = std::fmin(bottom, model[i]);
    }
    auto cost = [&](double lr, double lf) {
        double r2 = std::exp(2.0 * lr), f2 = std::exp(2.0 * lf), sum = 0.0;
        for (std::size_t i = 0; i < m2.size(); ++i) {
            double v = r2 * m2[i] + f2;
            sum += std::log(v) + e2[i] / v;
        }
        return sum;
    };
    double lrLo = std::log(1e-4), lrHi = std::log(10.0);
    double lfLo = std::log(bottom * 1e-6), lfHi = std::log(top);
    double bestR = 0.5 * (lrLo + lrHi), bestF = 0.5 * (lfLo + lfHi);
    constexpr int Steps = 8;
    for (int round = 0; round < 3; ++round) {
        double best = INFINITY, br = bestR, bf = bestF;
        for (int i = 0; i <= Steps; ++i)
            for (int j = 0; j <= Steps; ++j) {
                double lr = lrLo + (lrHi - lrLo) * i / Steps, lf = lfLo + (lfHi - lfLo) * j / Steps;
                double c = cost(lr, lf);
                if (c < best) best = c, br = lr, bf = lf;
            }
        bestR = br, bestF = bf;
        double wr = (lrHi - lrLo) / Steps * 2.0, wf = (lfHi - lfLo) / Steps * 2.0;
        lrLo = bestR - wr, lrHi = bestR + wr, lfLo = bestF - wf, lfHi = bestF + wf;
    }
    // Then Fisher scoring on (r^2, floor^2), each step kept only where it lowers the cost
    double r2 = std::exp(2.0 * bestR), f2 = std::exp(2.0 * bestF), now = cost(bestR, bestF);
    for (int pass = 0; pass < 12; ++pass) {
        double a11 = 0, a12 = 0, a22 = 0, b1 = 0, b2 = 0;
        for (std::size_t i = 0; i < m2.size(); ++i) {
            double v = r2 * m2[i] + f2, w = 1.0 / (v * v);
            a11 += w * m2[i] * m2[i], a12 += w * m2[i], a22 += w, b1 += w * m2[i] * e2[i], b2 += w * e2[i];
        }
        double det = a11 * a22 - a12 * a12;
        double nr2 = (b1 * a22 - b2 * a12) / det, nf2 = (a11 * b2 - a12 * b1) / det;
        if (!(nr2 > 0.0) || !(nf2 > 0.0) || !std::isfinite(nr2 + nf2)) break;
        double next = cost(0.5 * std::log(nr2), 0.5 * std::log(nf2));
        if (!(next < now)) break;
        r2 = nr2, f2 = nf2, now = next;
    }
    *r = std::sqrt(r2), *floor = std::sqrt(f2);
}

struct Names {
    const char* names[Parameters];
    bool shapes[Parameters];
};
Names NamesOf(FitModelKind kind, bool withReflectance) {
    switch (kind) {
    case FitModelKind::Abg: return {{"A", "B", "g"}, {true, true, true}};
    case FitModelKind::HarveyShack: return {{"P", "L", "S"}, {true, true, true}};
    case FitModelKind::Gaussian: return {{"A", "s", "C"}, {false, true, false}};
    case FitModelKind::KCorrelation: return {{withReflectance ? "A" : "RA", "B", "C"}, {true, true, true}};
    }
    return {};
}

// The parameters from the logarithms, and d parameter / d u.
Vector Natural(FitModelKind kind, const Vector& u, double reflectance) {
    Vector t = u.array().exp();
    if (kind == FitModelKind::HarveyShack) t[2] = -t[2];
    if (kind == FitModelKind::KCorrelation) t[0] /= reflectance;
    return t;
}

// Sum over each measurement of its weighted score, outer product with itself.
Matrix ClusteredMeat(const ModelForm& form, const std::vector<Sample>& samples, const Vector& u, int groups) {
    Matrix scores = Matrix::Zero(groups, Parameters);
    double g[Parameters];
    for (const Sample& s : samples) {
        double e = form.Value(u.data(), *s.point, g) - s.logY;
        for (int j = 0; j < Parameters; ++j) scores(s.point->measurement, j) += s.weight * g[j] * e;
    }
    return scores.transpose() * scores;
}

}  // namespace

const char* FitModelName(FitModelKind kind) {
    switch (kind) {
    case FitModelKind::Abg: return "abg";
    case FitModelKind::HarveyShack: return "harvey-shack";
    case FitModelKind::Gaussian: return "gaussian";
    case FitModelKind::KCorrelation: return "k-correlation";
    }
    return "";
}

std::optional<FitModelKind> FitModelFromName(const std::string& name) {
    for (FitModelKind k : {FitModelKind::Abg, FitModelKind::HarveyShack, FitModelKind::Gaussian,
                           FitModelKind::KCorrelation})
        if (name == FitModelName(k)) return k;
    return std::nullopt;
}

FitData GatherFitPoints(const std::vector<MeasuredFile>& files, Side side, double excludeDeg) {
    FitData data;
    double exclude = excludeDeg > 0.0 ? SpecularConeRadius(excludeDeg) : 0.0;
    for (const MeasuredFile& file : files)
        for (const Measurement& m : file.measurements) {
            int index = static_cast<int>(data.measurements.size());
            Incidence in = IncidenceFromAngles(m.thetaDeg, m.phiDeg);
            Vec3 k = UnscatteredDirection(in, side);
            data.measurements.push_back(file.path + ":" + std::to_string(m.line));
            data.thetaDeg.push_back(in.thetaDeg);
            for (const MeasuredPoint& p : m.points) {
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
    ModelForm form{result.kind, result.wavelengthUm};
    double u[Parameters];
    for (int j = 0; j < Parameters; ++j) u[j] = std::log(std::fabs(result.parameters[j].value));
    if (result.kind == FitModelKind::KCorrelation && result.reflectance) u[0] += std::log(*result.reflectance);
    FitPoint p{x, 0.0, cosI, cosS, 0};
    return form.Value(u, p, nullptr);
}

FitResult FitModel(const FitData& data, const FitSettings& settings) {
    ModelForm form{settings.kind, settings.wavelengthUm};
    const int groups = static_cast<int>(data.measurements.size());
    Vector start = StartFrom(form, data.points);

    // First with equal weights over the lit points
    std::vector<Sample> samples;
    for (const FitPoint& p : data.points)
        if (p.y > 0.0) samples.push_back({&p, std::log10(p.y), 1.0});
    Solution first = Minimise(form, samples, start);
    if (!first.converged)
        throw std::runtime_error(std::string("the fit of the ") + FitModelName(settings.kind) +
                                 " model did not converge from the start the data suggest: the data may not have "
                                 "the model's form; try another --model");
    FitResult result;
    result.kind = settings.kind;
    result.wavelengthUm = settings.wavelengthUm;
    result.reflectance = settings.reflectance;
    result.measurements = groups;
    Solution fit = first;
    std::vector<double> floorWeights;  // unscaled noise weights, for chi^2
    if (settings.noiseWeights) {
        std::vector<double> model, y;
        for (const FitPoint& p : data.points) model.push_back(std::pow(10.0, form.Value(first.u.data(), p, nullptr)));
        for (const FitPoint& p : data.points) y.push_back(p.y);
        double r = 0.0, floor = 0.0;
        EstimateNoise(model, y, &r, &floor);
        result.relativeNoise = r, result.noiseFloor = floor;
        // Every point, values at or below the floor as measured at the floor; each measurement the same total weight
        samples.clear();
        std::vector<double> total(groups, 0.0);
        std::vector<int> count(groups, 0);
        for (std::size_t i = 0; i < data.points.size(); ++i) {
            const FitPoint& p = data.points[i];
            double m = model[i], var = r * r * m * m + floor * floor;
            double w = m * m * Ln10 * Ln10 / var;
            samples.push_back({&p, std::log10(std::fmax(p.y, floor)), w});
            floorWeights.push_back(w);
            total[p.measurement] += w, ++count[p.measurement];
        }
        double mean = 0.0;
        int lit = 0;
        for (int g = 0; g < groups; ++g)
            if (count[g] > 0) mean += total[g], ++lit;
        mean /= std::max(1, lit);
        for (Sample& s : samples) s.weight *= mean / total[s.point->measurement];
        fit = Minimise(form, samples, first.u);
        if (!fit.converged)
            throw std::runtime_error(std::string("the noise-weighted fit of the ") + FitModelName(settings.kind) +
                                     " model did not converge: try --weights equal, or another --model");
    }
    result.iterations = first.iterations + (settings.noiseWeights ? fit.iterations : 0);
    const std::size_t n = samples.size();
    result.pointsUsed = n;
    result.pointsLeftOut = data.points.size() - n + data.nearSpecular;
    if (n <= static_cast<std::size_t>(Parameters))
        throw std::runtime_error("too few points to fit three parameters");

    // The model's covariance, sigma^2 (J' W J)^-1, and the residual figures
    Residuals functor(form, samples);
    Vector res(n);
    Matrix jac(n, Parameters);
    functor(fit.u, res);
    functor.df(fit.u, jac);
    Matrix h = jac.transpose() * jac;
    Matrix hInverse = h.completeOrthogonalDecomposition().pseudoInverse();
    double dof = static_cast<double>(n - Parameters);
    double variance = res.squaredNorm() / dof;
    Matrix covariance = variance * hInverse;
    double squares = 0.0, chi = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        double e = form.Value(fit.u.data(), *samples[i].point, nullptr) - samples[i].logY;
        squares += e * e;
        chi += (settings.noiseWeights ? floorWeights[i] : 1.0) * e * e;
    }
    result.residualRmsDecades = std::sqrt(squares / n);
    result.reducedChiSquare = chi / dof;

    // Robust: the clustered sandwich, and the jackknife over measurements where there are three or more
    Matrix sandwich = hInverse * ClusteredMeat(form, samples, fit.u, groups) * hInverse;
    if (groups > 1) sandwich *= static_cast<double>(groups) / (groups - 1);
    std::optional<Matrix> jackknife;
    if (groups >= 3) {
        std::vector<Vector> refits(groups);
        std::vector<char> ok(groups, 0);
        std::atomic<int> next{0};
        auto work = [&] {
            for (int g; (g = next++) < groups;) {
                std::vector<Sample> rest;
                rest.reserve(samples.size());
                for (const Sample& s : samples)
                    if (s.point->measurement != g) rest.push_back(s);
                if (rest.size() <= static_cast<std::size_t>(Parameters)) continue;
                Solution s = Minimise(form, rest, fit.u);
                refits[g] = s.u, ok[g] = s.converged;
            }
        };
        std::vector<std::thread> threads;
        for (int t = 1; t < std::min(settings.threads, groups); ++t) threads.emplace_back(work);
        work();
        for (std::thread& t : threads) t.join();
        StopIfInterrupted("the fit was stopped; nothing was written");
        Vector mean = Vector::Zero(Parameters);
        int used = 0;
        for (int g = 0; g < groups; ++g)
            if (ok[g]) mean += refits[g], ++used;
        if (used >= 3) {
            mean /= used;
            Matrix c = Matrix::Zero(Parameters, Parameters);
            for (int g = 0; g < groups; ++g)
                if (ok[g]) c += (refits[g] - mean) * (refits[g] - mean).transpose();
            jackknife = c * (static_cast<double>(used - 1) / used);
        }
    }
    result.robustMethod = jackknife ? "jackknife over " + std::to_string(groups) + " measurements"
                                    : "sandwich clustered by " + std::to_string(groups) + " measurement" +
                                          (groups == 1 ? "" : "s");

    // Carried to the parameters: d theta / d u = theta for every one
    Vector theta = Natural(settings.kind, fit.u, settings.reflectance.value_or(1.0));
    Names names = NamesOf(settings.kind, settings.reflectance.has_value());
    for (int j = 0; j < Parameters; ++j) {
        FitParameter p;
        p.name = names.names[j];
        p.shapesLobe = names.shapes[j];
        p.value = theta[j];
        double scale = std::fabs(theta[j]);
        p.standardError = scale * std::sqrt(std::fmax(0.0, covariance(j, j)));
        p.sandwichStandardError = scale * std::sqrt(std::fmax(0.0, sandwich(j, j)));
        if (jackknife) p.jackknifeStandardError = scale * std::sqrt(std::fmax(0.0, (*jackknife)(j, j)));
        p.robustStandardError = p.jackknifeStandardError.value_or(p.sandwichStandardError);
        result.parameters.push_back(p);
    }
    result.correlation.assign(Parameters, std::vector<double>(Parameters, 0.0));
    for (int i = 0; i < Parameters; ++i)
        for (int j = 0; j < Parameters; ++j) {
            double d = std::sqrt(covariance(i, i) * covariance(j, j));
            // The sign flips with S = -exp(u)
            double sign = (theta[i] < 0) != (theta[j] < 0) ? -1.0 : 1.0;
            result.correlation[i][j] = d > 0.0 ? sign * covariance(i, j) / d : (i == j ? 1.0 : 0.0);
        }
    // A lobe whose shape the data do not determine is no fit
    for (const FitParameter& p : result.parameters) {
        double relative = p.standardError / std::fabs(p.value);
        if (p.shapesLobe && !(relative <= 1.0))
            throw std::runtime_error("the data do not determine the lobe's shape: " + p.name + " = " +
                                     FormatNumbers("%.4g has a relative standard error of %.0f %%", p.value,
                                                   100.0 * relative) +
                                     "; measure further into the wings or nearer the peak, or fit a simpler model");
    }
    return result;
}

}  // namespace probe
