// Fits of each model to data made from known parameters: the intervals hold
// the truth as often as they claim, the standard errors match the spread of
// the estimates, the robust errors cover a lobe not of the model's form, a
// misfit is judged against the data and a parameter the points leave free is
// refused unless held, the noise model is estimated where its maximum lies,
// the bias of a fit in logarithms is the one stated, points at the specular
// direction are fitted as read and drawn at the axis's edge, and the results
// do not depend on the number of threads.
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <functional>
#include <random>

#include "tools/probe/figures/FitFigure.h"
#include "tools/probe/sources/fit/FitJson.h"
#include "tools/probe/sources/fit/FitRecord.h"
#include "tools/probe/sources/fit/ModelFit.h"

using namespace probe;

namespace {

constexpr double Pi = 3.14159265358979323846;

// A realistic grid: incidences 0 to 40 deg, each with points at log-spaced
// distances from the unscattered direction along eight azimuths, on the
// hemisphere; log-normal noise of 0.05 decades and a Gaussian floor.
struct Synthetic {
    std::function<double(double x, double cosI, double cosS)> bsdf;
    double floor = 0.0, logNoise = 0.05;
    double gaussianNoise = 0.0;  // multiplicative and normal: y (1 + r e)
    int measurements = 5, distances = 12, azimuths = 8;
    double xLow = 1e-3, xHigh = 0.6, thetaStepDeg = 10.0;
};

FitData MakeData(const Synthetic& s, std::mt19937_64& random) {
    std::normal_distribution<double> normal;
    FitData data;
    for (int m = 0; m < s.measurements; ++m) {
        double theta = s.thetaStepDeg * m, sinI = std::sin(theta * Pi / 180), cosI = std::cos(theta * Pi / 180);
        data.measurements.push_back("synthetic:" + std::to_string(m));
        data.thetaDeg.push_back(theta);
        for (int i = 0; i < s.distances; ++i) {
            double x = s.xLow * std::pow(s.xHigh / s.xLow, i / (s.distances - 1.0));
            for (int a = 0; a < s.azimuths; ++a) {
                double psi = a * 2 * Pi / s.azimuths + 0.1;
                double bx = -sinI + x * std::cos(psi), by = x * std::sin(psi), bb = bx * bx + by * by;
                if (bb >= 0.98) continue;
                double cosS = std::sqrt(1.0 - bb);
                double y = s.bsdf(x, cosI, cosS) * std::pow(10.0, s.logNoise * normal(random)) + s.floor * normal(random);
                if (s.gaussianNoise > 0.0) y *= 1.0 + s.gaussianNoise * normal(random);
                data.points.push_back({x, y, cosI, cosS, m});
            }
        }
    }
    return data;
}

struct CoverageCase {
    const char* name;
    FitSettings settings;
    Synthetic data;
    std::vector<double> truth;
    int held = -1;  // a parameter held at its truth by --fix, or none
};

}  // namespace

TEST(ModelFit, IntervalsHoldTheTruthAsOftenAsTheyClaim) {
    // 95 % intervals must hold the truth in 90-98 % of 200 draws (a binomial
    // spread of 1.5 %), and the mean standard error match the estimates' spread to 15 %
    std::vector<CoverageCase> cases;
    {
        CoverageCase c{"abg", {}, {}, {2e-3, 1e-4, 1.8}};
        c.settings.kind = FitModelKind::Abg;
        c.data.bsdf = [](double x, double, double) { return 2e-3 / (1e-4 + std::pow(x, 1.8)); };
        c.data.floor = 2e-4;
        cases.push_back(c);
    }
    {
        CoverageCase c{"harvey-shack", {}, {}, {10.0, 0.01, -2.2}};
        c.settings.kind = FitModelKind::HarveyShack;
        c.data.bsdf = [](double x, double, double) { return 10.0 * std::pow(1.0 + (x / 0.01) * (x / 0.01), -1.1); };
        c.data.floor = 1e-4;
        cases.push_back(c);
    }
    {
        CoverageCase c{"gaussian", {}, {}, {50.0, 0.02, 0.01}};
        c.settings.kind = FitModelKind::Gaussian;
        c.data.bsdf = [](double x, double, double) { return 50.0 * std::exp(-x * x / (2 * 0.02 * 0.02)) + 0.01; };
        c.data.floor = 1e-3;
        cases.push_back(c);
    }
    {
        CoverageCase c{"k-correlation", {}, {}, {1e-3, 20.0, 3.0}};
        c.settings.kind = FitModelKind::KCorrelation;
        c.settings.wavelengthUm = 0.5;
        c.settings.reflectance = 0.9;
        c.data.bsdf = [](double x, double cosI, double cosS) {
            double f = x / 0.5;
            return 16 * Pi * Pi / std::pow(0.5, 4) * cosI * cosS * 0.9 * 1e-3 / std::pow(1 + 400.0 * f * f, 1.5);
        };
        c.data.floor = 1e-4;
        cases.push_back(c);
    }
    // Each model again with one parameter held at its truth (--fix): the others fitted, as right as they claim
    for (std::size_t k = 0, n = cases.size(); k < n; ++k) {
        CoverageCase c = cases[k];
        c.held = k == 1 ? 2 : 1;  // Harvey-Shack's S, the others' knee or width
        c.settings.fixed[c.held] = c.truth[c.held];
        const char* held[] = {"abg, B held", "harvey-shack, S held", "gaussian, s held", "k-correlation, B held"};
        c.name = held[k];
        cases.push_back(c);
    }
    const int draws = 200;
    for (CoverageCase& c : cases) {
        std::mt19937_64 random(20);
        std::vector<int> held(3, 0);
        std::vector<std::vector<double>> estimates(3);
        std::vector<double> meanError(3, 0.0);
        for (int d = 0; d < draws; ++d) {
            FitResult r = FitModel(MakeData(c.data, random), c.settings);
            for (int j = 0; j < 3; ++j) {
                const FitParameter& p = r.parameters[j];
                if (j == c.held) {
                    // As given, not fitted: no error, no correlation
                    ASSERT_TRUE(p.fixed) << c.name;
                    ASSERT_EQ(p.value, c.truth[j]) << c.name;
                    ASSERT_TRUE(std::isnan(p.standardError) && !p.robustStandardError) << c.name;
                    ASSERT_FALSE(r.correlation.empty()) << c.name;
                    ASSERT_TRUE(std::isnan(r.correlation[j][(j + 1) % 3])) << c.name;
                    continue;
                }
                held[j] += std::fabs(p.value - c.truth[j]) <= 1.96 * p.standardError;
                estimates[j].push_back(p.value);
                meanError[j] += p.standardError / draws;
            }
        }
        for (int j = 0; j < 3; ++j) {
            if (j == c.held) continue;
            double mean = 0.0, spread = 0.0;
            for (double e : estimates[j]) mean += e / draws;
            for (double e : estimates[j]) spread += (e - mean) * (e - mean) / (draws - 1);
            spread = std::sqrt(spread);
            double share = static_cast<double>(held[j]) / draws;
            EXPECT_GE(share, 0.90) << c.name << " parameter " << j;
            EXPECT_LE(share, 0.98) << c.name << " parameter " << j;
            EXPECT_NEAR(meanError[j] / spread, 1.0, 0.15) << c.name << " parameter " << j << ": spread " << spread
                                                          << ", mean standard error " << meanError[j];
        }
    }
}

TEST(ModelFit, RobustErrorsCoverWhatRefitsOverPartsShowWhereTheModelDoesNotFit) {
    // Lobes not of the model's form: the lobe changes from one measurement to
    // the next by less than the noise (as from spot to spot on a sample), or
    // departs from the formula where the measurements' reach differs. Refits
    // over parts of the data, each measurement alone, show the real
    // uncertainty of the whole fit: the spread of their estimates over
    // sqrt(measurements). The robust errors must be within a factor of 2 of
    // it. Where a measurement's points share a departure in one parameter,
    // the model's error of that parameter, which takes each point's residual
    // as independent, must fall short of it by more than a factor of 2 (its
    // errors of the others grow with the residuals instead).
    struct LackOfFitCase {
        const char* name;
        FitModelKind kind;
        std::function<double(double x, double cosI, double cosS)> bsdf;
        int moved;  // the parameter a measurement's departure moves, -1 where there is none
    };
    // A wiggle of about +-1 that changes from one incidence to the next, fixed by the incidence's cosine
    auto wiggle = [](double cosI) { return std::sin(1e3 * cosI); };
    const std::vector<LackOfFitCase> cases = {
        {"abg, its scale changing between measurements", FitModelKind::Abg,
         [=](double x, double cosI, double) { return 2e-3 * std::pow(10.0, 0.03 * wiggle(cosI)) / (1e-4 + std::pow(x, 1.8)); },
         0},
        {"abg, its slope changing between measurements", FitModelKind::Abg,
         [=](double x, double cosI, double) { return 2e-3 / (1e-4 + std::pow(x, 1.8 + 0.02 * wiggle(cosI))); }, 2},
        {"harvey-shack, its knee changing between measurements", FitModelKind::HarveyShack,
         [=](double x, double cosI, double) {
             double l = 0.01 * (1.0 + 0.05 * wiggle(cosI));
             return 10.0 * std::pow(1.0 + (x / l) * (x / l), -1.1);
         },
         1},
        {"gaussian, its width changing between measurements", FitModelKind::Gaussian,
         [=](double x, double cosI, double) {
             double s = 0.02 * (1.0 + 0.03 * wiggle(cosI));
             return 50.0 * std::exp(-x * x / (2 * s * s)) + 0.01;
         },
         1},
        {"abg fitted to a harvey-shack lobe, the wings' reach changing with incidence", FitModelKind::Abg,
         [](double x, double, double) { return 10.0 * std::pow(1.0 + (x / 0.01) * (x / 0.01), -1.1); }, -1},
    };
    for (const LackOfFitCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::mt19937_64 random(17);
        Synthetic lobe;
        lobe.bsdf = c.bsdf;
        lobe.floor = 1e-4, lobe.logNoise = 0.02;
        lobe.measurements = 12, lobe.distances = 30, lobe.azimuths = 12, lobe.thetaStepDeg = 3.5;
        FitData data = MakeData(lobe, random);
        FitSettings settings;
        settings.kind = c.kind;
        FitResult whole = FitModel(data, settings);
        std::vector<std::vector<double>> parts(3);
        for (int m = 0; m < lobe.measurements; ++m) {
            FitData part;
            part.measurements = {data.measurements[m]};
            part.thetaDeg = {data.thetaDeg[m]};
            for (FitPoint p : data.points)
                if (p.measurement == m) p.measurement = 0, part.points.push_back(p);
            FitResult r = FitModel(part, settings);
            for (int j = 0; j < 3; ++j) parts[j].push_back(r.parameters[j].value);
        }
        for (int j = 0; j < 3; ++j) {
            const FitParameter& p = whole.parameters[j];
            double mean = 0.0, spread = 0.0;
            for (double e : parts[j]) mean += e / lobe.measurements;
            for (double e : parts[j]) spread += (e - mean) * (e - mean) / (lobe.measurements - 1);
            double shown = std::sqrt(spread / lobe.measurements);
            SCOPED_TRACE(p.name + ": the parts show " + std::to_string(shown) + ", robust " +
                         std::to_string(p.robustStandardError.value_or(NAN)) + " (" + whole.robustMethod + "), model's " +
                         std::to_string(p.standardError));
            EXPECT_GT(p.robustStandardError.value_or(NAN), 0.5 * shown);
            EXPECT_LT(p.robustStandardError.value_or(NAN), 2.0 * shown);
            if (j == c.moved) {
                EXPECT_LT(p.standardError, 0.5 * shown);
            }
        }
    }
}

TEST(ModelFit, TheFitDoesNotDependOnTheNumberOfThreads) {
    // Sums over the points are taken in fixed blocks added in order: every figure is the same, bit for bit
    std::mt19937_64 random(5);
    Synthetic lobe;
    lobe.bsdf = [](double x, double, double) { return 2e-3 / (1e-4 + std::pow(x, 1.8)); };
    lobe.floor = 2e-4, lobe.measurements = 4, lobe.distances = 400, lobe.azimuths = 40;  // several blocks of points
    FitData data = MakeData(lobe, random);
    FitSettings settings;
    FitResult one = FitModel(data, settings);
    for (int threads : {3, 8}) {
        settings.threads = threads;
        FitResult many = FitModel(data, settings);
        for (int j = 0; j < 3; ++j) {
            EXPECT_EQ(one.parameters[j].value, many.parameters[j].value) << threads << " threads, parameter " << j;
            EXPECT_EQ(one.parameters[j].standardError, many.parameters[j].standardError) << threads << " threads";
            EXPECT_EQ(one.parameters[j].robustStandardError, many.parameters[j].robustStandardError) << threads;
        }
        EXPECT_EQ(one.reducedChiSquare, many.reducedChiSquare) << threads << " threads";
    }
}

TEST(ModelFit, AMisfitIsJudgedAgainstTheDataAndRefusedUnlessAccepted) {
    // The figures against the data as measured, not against the values held at the noise floor: a floor above
    // the data, a relative noise above 1 or an rms above 0.2 decades is a misfit, refused naming the figures
    // unless accepted; a floor rightly above part of the data is none
    struct MisfitCase {
        const char* name;
        FitModelKind kind;
        Synthetic data;
        std::vector<std::string> figures;  // in the refusal (and the misfits kept when accepted); none: no misfit
        bool shapeLeftFree;                // accepted, the flat lobe fitted leaves the knee free: refused still
    };
    Synthetic paint;  // a diffuse level of 0.0084 per sr and a gloss peak of 30 per sr, 2 deg wide, sparsely sampled
    paint.bsdf = [](double x, double, double) { return 0.0084 * (1.0 + 0.3 * x) + 30.0 * std::exp(-x * x / 2e-4); };
    paint.logNoise = 0.01, paint.measurements = 1, paint.distances = 30, paint.azimuths = 2;
    paint.xLow = 2e-3, paint.xHigh = 1.4;
    Synthetic wings;  // power-law wings, x^-2.6 over 3.5 decades of x
    wings.bsdf = [](double x, double, double) { return 58.0 * std::pow(1.0 + (x / 0.004) * (x / 0.004), -1.3); };
    wings.xLow = 1e-4, wings.xHigh = 0.9, wings.distances = 40;
    Synthetic additive;  // Harvey-Shack's own lobe, its wings beyond x = 0.3 below an additive noise of 3e-3
    additive.bsdf = [](double x, double, double) { return 10.0 * std::pow(1.0 + (x / 0.01) * (x / 0.01), -1.1); };
    additive.floor = 3e-3, additive.logNoise = 0.02, additive.distances = 20, additive.azimuths = 12;
    const std::vector<MisfitCase> cases = {
        {"harvey-shack to a paint: the floor above the data", FitModelKind::HarveyShack, paint,
         {"lies above the median", "no point lies above 3 times the noise floor"}, true},
        {"a gaussian to power-law wings: the rms against the data", FitModelKind::Gaussian, wings,
         {"the residual rms against the data is"}, false},
        {"harvey-shack to its own lobe over an additive floor", FitModelKind::HarveyShack, additive, {}, false},
    };
    for (const MisfitCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::mt19937_64 random(3);
        FitData data = MakeData(c.data, random);
        FitSettings settings;
        settings.kind = c.kind;
        std::string refusal;
        try {
            FitResult r = FitModel(data, settings);
            EXPECT_TRUE(r.misfits.empty());
            // Some points rightly at the floor, left out of the rms
            EXPECT_GT(r.shareNearFloor, 0.05);
            EXPECT_LT(r.shareNearFloor, 0.5);
            EXPECT_LT(r.residualRmsDecades, 0.1);
        } catch (const std::runtime_error& e) {
            refusal = e.what();
        }
        if (c.figures.empty()) {
            EXPECT_EQ(refusal, "");
            continue;
        }
        EXPECT_NE(refusal.find(std::string("the ") + FitModelName(c.kind) + " model does not describe the data"),
                  std::string::npos) << refusal;
        EXPECT_NE(refusal.find("--accept-misfit"), std::string::npos) << refusal;
        for (const std::string& f : c.figures) EXPECT_NE(refusal.find(f), std::string::npos) << f << "\n" << refusal;
        // Accepted, the misfit's figures are kept with the fit; a lobe parameter left free is refused still
        settings.acceptMisfit = true;
        if (c.shapeLeftFree) {
            EXPECT_THROW(FitModel(data, settings), std::runtime_error);
            continue;
        }
        FitResult accepted = FitModel(data, settings);
        std::string kept;
        for (const std::string& m : accepted.misfits) kept += m + "\n";
        for (const std::string& f : c.figures) EXPECT_NE(kept.find(f), std::string::npos) << f << "\n" << kept;
    }
}

TEST(ModelFit, ALobeParameterThePointsLeaveFreeIsRefusedUnlessHeld) {
    // ABg with its knee at x = 1e-4^(1/1.8) = 6e-3, far below points from x = 0.05: B is free; held at its
    // truth, A and g are fitted near theirs
    Synthetic lobe;
    lobe.bsdf = [](double x, double, double) { return 2e-3 / (1e-8 + std::pow(x, 1.8)); };
    lobe.floor = 1e-5, lobe.xLow = 0.05;
    std::mt19937_64 random(9);
    FitData data = MakeData(lobe, random);
    FitSettings settings;
    std::string refusal;
    try {
        FitModel(data, settings);
    } catch (const std::runtime_error& e) {
        refusal = e.what();
    }
    EXPECT_NE(refusal.find("the data do not determine the abg lobe's shape: B = "), std::string::npos) << refusal;
    EXPECT_NE(refusal.find("--fix B=VALUE"), std::string::npos) << refusal;
    settings.fixed[1] = 1e-8;
    FitResult held = FitModel(data, settings);
    EXPECT_TRUE(held.parameters[1].fixed);
    EXPECT_NEAR(held.parameters[0].value, 2e-3, 3 * held.parameters[0].standardError);
    EXPECT_NEAR(held.parameters[2].value, 1.8, 3 * held.parameters[2].standardError);
}

TEST(ModelFit, TheNoiseModelIsEstimatedWhereItsLikelihoodPeaksEvenAtItsBound) {
    // Exactly 5 % log-normal noise and no additive noise: the floor's most likely value is 0, at
    // its bound, in about half the draws, and r must then be the mean of e^2 / m^2, not a value of
    // the search's grid (105 of 200 fits gave r = 0.0453 exactly, and a reduced chi^2 of 1.22).
    // The mean r of 50 draws lies within two standard errors of 0.05; no two draws give the same r
    Synthetic lobe;
    lobe.bsdf = [](double x, double, double) { return 2e-3 / (1e-4 + std::pow(x, 1.8)); };
    lobe.logNoise = 0.05 / std::log(10.0);
    std::mt19937_64 random(29);
    std::vector<double> r, chi;
    int atBound = 0;
    for (int draw = 0; draw < 50; ++draw) {
        FitResult fit = FitModel(MakeData(lobe, random), FitSettings{});
        r.push_back(*fit.relativeNoise), chi.push_back(fit.reducedChiSquare);
        atBound += *fit.noiseFloor == 0.0;
    }
    double mean = 0.0, spread = 0.0;
    for (double v : r) mean += v / r.size();
    for (double v : r) spread += (v - mean) * (v - mean) / (r.size() - 1);
    double standardError = std::sqrt(spread / r.size());
    EXPECT_NEAR(mean, 0.05, 2.0 * standardError) << "standard error " << standardError;
    EXPECT_GT(atBound, 5) << "the floor never reached its bound";
    std::vector<double> sorted = r;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << "an r repeated: a grid's value";
    double meanChi = 0.0;
    for (double c : chi) meanChi += c / chi.size();
    EXPECT_NEAR(meanChi, 1.0, 0.05);
}

TEST(ModelFit, IntervalsFromThreeMeasurementsHoldTheTruthAtTheirLevel) {
    // Robust errors clustered by 3 measurements with the normal 1.96 cover about 81 %; with Student's
    // t on 2 degrees of freedom (4.30) the 95 % intervals must hold the truth in 95 % of 200 draws,
    // within three binomial standard deviations (1.5 % each)
    struct Case {
        const char* name;
        FitModelKind kind;
        std::function<double(double x, double cosI, double cosS)> bsdf;
        double floor;
        std::vector<double> truth;
    };
    const Case cases[] = {
        {"abg", FitModelKind::Abg, [](double x, double, double) { return 2e-3 / (1e-4 + std::pow(x, 1.8)); }, 2e-4,
         {2e-3, 1e-4, 1.8}},
        {"harvey-shack", FitModelKind::HarveyShack,
         [](double x, double, double) { return 10.0 * std::pow(1.0 + (x / 0.01) * (x / 0.01), -1.1); }, 1e-4,
         {10.0, 0.01, -2.2}},
    };
    const int draws = 200;
    const double spread = 3.0 * std::sqrt(0.95 * 0.05 / draws);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Synthetic lobe;
        lobe.bsdf = c.bsdf, lobe.floor = c.floor, lobe.measurements = 3;
        FitSettings settings;
        settings.kind = c.kind;
        std::mt19937_64 random(31);
        std::vector<int> held(3, 0);
        for (int d = 0; d < draws; ++d) {
            FitResult r = FitModel(MakeData(lobe, random), settings);
            ASSERT_TRUE(r.intervalRobust);
            ASSERT_EQ(r.intervalDegreesOfFreedom, 2.0);
            for (int j = 0; j < 3; ++j)
                held[j] += r.parameters[j].intervalLow <= c.truth[j] && c.truth[j] <= r.parameters[j].intervalHigh;
        }
        for (int j = 0; j < 3; ++j) {
            double share = static_cast<double>(held[j]) / draws;
            EXPECT_NEAR(share, 0.95, spread) << "parameter " << j;
        }
    }
}

TEST(ModelFit, TheFitInLogarithmsGivesTheMedianAndStatesTheBiasUnderGaussianNoise) {
    // 15 % noise: log-normal leaves A unbiased; Gaussian, y (1 + r e), leaves it low by about
    // r^2 / 2 = 1.1 %, the figure the JSON gives. Over 40 draws of 3200 points each, the mean of
    // ln(A / A_true) lies within three standard errors of 0 and of the mean stated bias
    struct Case {
        const char* name;
        double logNoise, gaussianNoise;
        bool biased;
    };
    const Case cases[] = {{"log-normal", 0.15 / std::log(10.0), 0.0, false}, {"gaussian", 0.0, 0.15, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Synthetic lobe;
        lobe.bsdf = [](double x, double, double) { return 2e-3 / (1e-4 + std::pow(x, 1.8)); };
        lobe.logNoise = c.logNoise, lobe.gaussianNoise = c.gaussianNoise;
        lobe.distances = 40, lobe.azimuths = 16;
        std::mt19937_64 random(37);
        const int draws = 40;
        std::vector<double> error;
        double stated = 0.0;
        for (int d = 0; d < draws; ++d) {
            FitData data = MakeData(lobe, random);
            FitSummary summary = SummariseFit(FitModel(data, FitSettings{}), data);
            nlohmann::json j = FitJson(summary, {{}, "reflection", "noise", 0.0});
            error.push_back(std::log(summary.result.parameters[0].value / 2e-3));
            stated += j["gaussian_noise_scale_bias"].get<double>() / draws;
        }
        double mean = 0.0, spread = 0.0;
        for (double e : error) mean += e / draws;
        for (double e : error) spread += (e - mean) * (e - mean) / (draws - 1);
        double standardError = std::sqrt(spread / draws);
        EXPECT_NEAR(stated, -0.5 * 0.15 * 0.15, 0.1 * 0.5 * 0.15 * 0.15);
        EXPECT_NEAR(mean, c.biased ? stated : 0.0, 3.0 * standardError) << "standard error " << standardError;
        EXPECT_LT(3.0 * standardError, 0.5 * std::fabs(stated)) << "too few draws to tell the two apart";
    }
}

TEST(ModelFit, PointsAtTheSpecularDirectionAreFittedAsReadAndDrawnAtTheAxisEdge) {
    // A point at the specular direction itself has x = 0, or 1.7e-17 from rounding: the fit keeps
    // it (the model has its limit there), the profile and the figure begin at the data's decade,
    // 1e-3, and put it at that edge, said and counted; the model is drawn over the axis only
    struct Case {
        const char* name;
        std::vector<double> specularX;  // added to each measurement
        std::size_t edge;              // points drawn at the edge, per measurement
    };
    const Case cases[] = {{"none", {}, 0}, {"x = 0", {0.0}, 1}, {"x = 0 and 1.7e-17", {0.0, 1.7e-17}, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Synthetic lobe;
        lobe.bsdf = [](double x, double, double) { return 2e-3 / (1e-4 + std::pow(x, 1.8)); };
        lobe.floor = 2e-4, lobe.measurements = 3;
        std::mt19937_64 random(41);
        FitData data = MakeData(lobe, random);
        for (int m = 0; m < lobe.measurements; ++m)
            for (double x : c.specularX) data.points.push_back({x, 2e-3 / 1e-4, 1.0, 1.0, m});
        FitResult fit = FitModel(data, FitSettings{});
        EXPECT_EQ(fit.pointsUsed, data.points.size());
        EXPECT_NEAR(fit.parameters[2].value, 1.8, 0.05);
        FitSummary summary = SummariseFit(fit, data);
        std::size_t edge = c.edge * lobe.measurements;
        EXPECT_EQ(summary.profile.edgePoints, edge);
        // The edge's bin at 1e-3, the others' centres above it
        EXPECT_EQ(summary.profile.x.size(), ProfileBins + (edge > 0 ? 1u : 0u));
        EXPECT_NEAR(summary.profile.x[edge > 0 ? 1 : 0], 1e-3 * std::pow(0.6 / 1e-3, 0.5 / ProfileBins), 1e-12);
        if (edge > 0) {
            EXPECT_DOUBLE_EQ(summary.profile.x.front(), 1e-3);
        }
        // The edge survives the JSON, for the page
        FitProfile read;
        ParseFitJson(FitJson(summary, {{}, "reflection", "noise", 0.0}).dump(), "fit.json", nullptr, &read);
        EXPECT_EQ(read.edgePoints, edge);
        EXPECT_EQ(read.x, summary.profile.x);
        FitFigureData figure = FitFigureOf(summary, data);
        EXPECT_EQ(figure.lowestDecade, -3);
        EXPECT_EQ(figure.highestDecade, 0);
        EXPECT_EQ(figure.atEdge, edge);
        EXPECT_EQ(figure.notShown, 0u);
        std::string title;
        for (const std::string& line : figure.title) title += line + "\n";
        EXPECT_EQ(title.find("drawn at the axis's left edge") != std::string::npos, edge > 0) << title;
        for (const FitFigureSeries& s : figure.series)
            for (std::size_t i = 0; i < s.curveX.size(); ++i) {
                EXPECT_GE(s.curveX[i], 1e-3 * (1 - 1e-12)) << "the model drawn left of the axis";
                EXPECT_LE(s.curveX[i], 1.0) << "the model drawn right of the axis";
                EXPECT_TRUE(std::isfinite(s.curveLogY[i]));
            }
    }
}

TEST(ModelFit, AScatterFromBeyondTheMeasuredXIsSaidSo) {
    // A Gaussian lobe (A = 50, s = 0.002) on a floor C = 0.1: its total integrated scatter is
    // about 2 pi A s^2 + pi C = 0.315, nearly all from the floor over the whole hemisphere. Points
    // within 1 deg of the specular direction (x < 0.0175) leave 99.6 % of it to the model; points
    // out to x = 0.9 leave 19 % of it (the disc beyond 0.9, 1 - 0.81)
    struct Case {
        const char* name;
        double xHigh, share;
        bool warned;
    };
    const Case cases[] = {{"within 1 deg", 0.0175, 0.996, true}, {"out to 0.9", 0.9, 0.19, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Synthetic lobe;
        lobe.bsdf = [](double x, double, double) { return 50.0 * std::exp(-x * x / (2 * 0.002 * 0.002)) + 0.1; };
        lobe.logNoise = 0.01, lobe.measurements = 1, lobe.xLow = 1e-4, lobe.xHigh = c.xHigh;
        lobe.distances = 40, lobe.azimuths = 16;
        std::mt19937_64 random(43);
        FitData data = MakeData(lobe, random);
        FitSettings settings;
        settings.kind = FitModelKind::Gaussian;
        FitSummary summary = SummariseFit(FitModel(data, settings), data);
        ASSERT_EQ(summary.beyondMeasuredShare.size(), 1u);
        EXPECT_NEAR(summary.beyondMeasuredShare[0], c.share, 0.01);
        std::string warnings;
        for (const std::string& w : summary.warnings) warnings += w + "\n";
        EXPECT_EQ(warnings.find("comes from beyond the measured x") != std::string::npos, c.warned) << warnings;
    }
}
