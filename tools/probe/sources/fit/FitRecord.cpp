/*
 * Turns a finished fit into what is kept of it: a summary, a JSON record, printed text and, from
 * the JSON read back, a table set. ReadFilesToFit gathers the measurements for a fit; SummariseFit
 * then integrates the fitted lobe at each incidence angle, bins the data against the model and
 * collects warnings, and FitJson and PrintFit both write out that same summary. MakeFittedSet
 * starts from a JSON on disk: it judges the fit, refuses or builds the tables, then attaches the
 * reservations. FittedLobe and the decade functions serve several of these steps, and parameters
 * are taken by position, so their order in FitResult matters.
 */
#include "tools/probe/sources/fit/FitRecord.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "tools/probe/sources/fit/FitJudgement.h"
#include "tools/probe/sources/measured/SpecularExclusion.h"
#include "tools/probe/sources/models/AbgSource.h"
#include "tools/probe/sources/models/ScatterModels.h"
#include "tools/probe/system/BoundedJson.h"
#include "tools/probe/system/FormatNumbers.h"
#include "tools/probe/system/InputFile.h"
#include "tools/probe/system/Interrupts.h"
#include "tools/probe/system/Sha256.h"
#include "tools/probe/system/Utf8Path.h"

namespace probe {

namespace {

// Beyond this |correlation| two parameters are not told apart
constexpr double DegenerateCorrelation = 0.999;
// A knee this far outside the measured range of x is not determined by the data
constexpr double KneeOutsideFactor = 10.0;
// A fitted core this close to the unscattered direction holding more than this share is the beam
constexpr double SpecularCoreDeg = 0.25, SpecularCoreShare = 0.5;
// More than this share of a total integrated scatter from beyond the measured x is the model's, not the points'
constexpr double ExtrapolatedShare = 0.5;
// Beyond this relative noise r^2 / 2 no longer estimates the bias under Gaussian multiplicative noise
constexpr double BiasNoiseLimit = 0.3;
// A gap in log10 x wider than this parts points at the specular direction (x from rounding) from the measured ones
constexpr double AxisGapDecades = 2.0;

// The fitted lobe's power within x < r (the scattered cosine taken as the incident's there),
// by the trapezoid rule in log x from r e^-40 to r
double PowerWithin(const RadialLobe& lobe, double thetaDeg, double r) {
    // The power is the integral of BSDF times 2 pi x dx. With dx = x d(ln x) the integrand becomes
    // BSDF times 2 pi x^2, which even steps in ln x resolve however narrow the core is.
    double cosI = std::cos(mvt::RadiansFromDegrees(thetaDeg)), sum = 0.0;
    constexpr int Steps = 800;
    constexpr double Span = 40.0;
    for (int k = 0; k <= Steps; ++k) {
        // k = 0 is the outer edge x = r and k = Steps the innermost point. Starting at r e^-40,
        // about 4e-18 r, stands in for zero, which a logarithmic grid cannot reach.
        double x = r * std::exp(-Span * k / Steps);
        double f = lobe.bsdf(x, cosI) * 2.0 * mvt::Pi * x * x;
        sum += (k == 0 || k == Steps ? 0.5 : 1.0) * f;
    }
    // Span / Steps is the step in ln x, here 40 / 800 = 0.05. The two end points were given half
    // weight above, as the trapezoid rule needs.
    return sum * Span / Steps;
}

// Index 0 is the scale, 1 the parameter that sets the knee and 2 the third shape parameter, for
// every model kind. Reordering the parameters would silently feed the wrong numbers to the lobe,
// the warnings and the tables.
double Value(const FitResult& r, int j) { return r.parameters[j].value; }

// K-correlation's R A, what the BSDF holds.
double ScaleRA(const FitResult& r) { return Value(r, 0) * r.reflectance.value_or(1.0); }

// An absent value becomes an explicit null, so the key is still present in the JSON. Known does
// the same for figures that mark absence with NaN.
nlohmann::json Optional(const std::optional<double>& v) { return v ? nlohmann::json(*v) : nlohmann::json(nullptr); }

// A figure, null where it is unknown (NaN: a parameter the points do not determine)
nlohmann::json Known(double v) { return std::isnan(v) ? nlohmann::json(nullptr) : nlohmann::json(v); }

// The fit in logarithms gives the median: under multiplicative noise y (1 + r e), e normal, the scale and with it
// W and T come out low by about r^2 / 2 (E ln(1 + r e) ~ -r^2 / 2); none where r is not estimated
std::optional<double> GaussianNoiseScaleBias(const FitResult& r) {
    // Written as a negated <= so that a NaN noise gives no bias either, as does a noise above the
    // limit.
    if (!r.relativeNoise || !(*r.relativeNoise <= BiasNoiseLimit)) return std::nullopt;
    // The result is a signed fraction of the scale: r = 0.2 gives -0.02, that is 2 % low. PrintFit
    // turns the sign round to show a percentage.
    return -0.5 * *r.relativeNoise * *r.relativeNoise;
}

}  // namespace

// Results keep the order of the paths whichever thread read them, because each thread writes at
// the index it drew. The calling thread reads too, so the work is done even when no further thread
// is started.
std::vector<MeasuredFile> ReadFilesToFit(const std::vector<std::string>& paths, const ParseOptions& parse, int threads) {
    std::vector<MeasuredFile> files(paths.size());
    std::vector<std::exception_ptr> faults(paths.size());
    std::atomic<std::size_t> next{0};
    auto read = [&] {
        // The atomic increment hands each index to exactly one thread, so the slots of files and
        // faults need no lock. A thread ends when the index it draws is past the last file.
        for (std::size_t i; (i = next++) < files.size();) {
            try {
                // After an interrupt the remaining indexes are still drawn but not read, so the
                // threads finish soon. Their files stay default-constructed, which is why the
                // interrupt is checked before anything is returned.
                if (!InterruptRequested()) files[i] = ReadMeasuredFile(paths[i], parse);
            } catch (...) {
                // An exception leaving a thread's function would end the program through
                // std::terminate, so it is kept here and rethrown on the calling thread.
                faults[i] = std::current_exception();
            }
        }
    };
    std::vector<std::thread> readers;
    // Counting from 1 leaves a share for the calling thread: 4 threads and 2 files start one extra
    // thread, and a thread count of 1 or less starts none.
    for (int t = 1; t < std::min(threads, static_cast<int>(files.size())); ++t) readers.emplace_back(read);
    read();
    // The joins must come before files and faults are looked at, since they are what makes the
    // other threads' writes visible here.
    for (std::thread& t : readers) t.join();
    StopIfInterrupted(FitStopped);
    // When several files failed, the one reported is the first in the order of the paths, not the
    // first to fail, so the message does not depend on thread timing.
    for (const std::exception_ptr& fault : faults)
        if (fault) std::rethrow_exception(fault);
    return files;
}

// The lobe's function holds its own copy of the model, so it stays valid after r is gone. logKnee
// is the natural logarithm of the x where the lobe turns from peak to wings, and is worked out
// differently for each kind.
RadialLobe FittedLobe(const FitResult& r, double thetaDeg) {
    double a = Value(r, 0), b = Value(r, 1), c = Value(r, 2);
    switch (r.kind) {
    case FitModelKind::Abg: {
        AbgModel m{a, b, c};
        // The knee is where x^C equals B, so ln x = ln B / C: B = 1e-4 with C = 2 puts it at x =
        // 0.01.
        return {[m](double x, double) { return m.Bsdf(x); }, std::log(b) / c};
    }
    case FitModelKind::HarveyShack: {
        HarveyShackModel m{a, b, c};
        // Here B is itself an x, so its logarithm is the knee with no division by C.
        return {[m](double x, double) { return m.Bsdf(x); }, std::log(b)};
    }
    case FitModelKind::Gaussian: {
        GaussianLobeModel m{a, b, c};
        return {[m](double x, double) { return m.Bsdf(x); }, std::log(b)};
    }
    case FitModelKind::KCorrelation: {
        // The reflectance is already folded into the scale by ScaleRA, so the model gets 1.0 for
        // it. Passing the reflectance here as well would count it twice.
        RayleighRiceModel m{KCorrelationSpectrum(ScaleRA(r), b, c), r.wavelengthUm, 1.0};
        double cosI = std::cos(mvt::RadiansFromDegrees(thetaDeg));
        // B is a length here, and the knee lies at x = wavelength / B: 0.5 um and B = 10 um give x
        // = 0.05. Unlike the other kinds, this lobe depends on the incident and the scattered
        // cosine.
        return {[m, cosI](double x, double cosS) { return m.Bsdf(x, cosI, cosS); }, std::log(r.wavelengthUm / b)};
    }
    }
    return {};
}

namespace {

// The profile of the data against the model: the points of each incidence
// angle (as `angles` lists them) in ProfileBins bins of log x over the lit
// points' range from the axis's lowest decade (LowestAxisDecade), and the
// points below it (x at the specular direction, or 0) in a bin of their own at its edge.
FitProfile ProfileOf(const FitResult& result, const FitData& data, const std::vector<double>& angles) {
    FitProfile profile;
    std::vector<double> lit;
    for (const FitPoint& p : data.points)
        if (p.x > 0.0 && p.y > 0.0) lit.push_back(p.x);
    // With no lit point there is no logarithmic range to bin over, and the empty profile says so.
    if (lit.empty()) return profile;
    double high = *std::max_element(lit.begin(), lit.end());
    // The axis starts at the least lit x unless that lies below the lowest axis decade. A stray x
    // of 1e-17 left by rounding would otherwise stretch the bins over many empty decades.
    double low = std::fmax(*std::min_element(lit.begin(), lit.end()), DecadeValue(LowestAxisDecade(lit)));
    // A range of a single x would make the bin width zero, and the bin index below divides by it.
    if (!(high > low)) return profile;
    // The edge's bin, where points lie below the axis
    double least = INFINITY;
    // Dark points count here as well, as y is not looked at, and so does x = 0. least keeps the
    // smallest such x, which the profile records beside the edge bin.
    for (const FitPoint& p : data.points)
        if (p.x < low) ++profile.edgePoints, least = std::fmin(least, p.x);
    // When the edge bin exists it takes index 0 and moves the regular bins up by one. Every
    // per-bin vector has to use this same offset.
    int edge = profile.edgePoints > 0 ? 1 : 0, bins = ProfileBins + edge;
    if (edge) profile.x.push_back(low), profile.edgeLeastX = least;
    double step = std::log(high / low) / ProfileBins;
    // Adding 0.5 puts each listed x at the middle of its bin in log x, not at its lower edge.
    for (int b = 0; b < ProfileBins; ++b) profile.x.push_back(low * std::exp((b + 0.5) * step));
    // Angles are matched within the same 1e-6 degree that SummariseFit uses to merge them, so a
    // measurement finds the angle it was merged into.
    auto angleOf = [&](int measurement) {
        double t = data.thetaDeg[measurement];
        for (std::size_t a = 0; a < angles.size(); ++a)
            if (std::fabs(angles[a] - t) < 1e-6) return a;
        return std::size_t(0);
    };
    // Each bin's values, and the sum of the model's log10 at them
    std::vector<std::vector<std::vector<double>>> values(angles.size(), std::vector<std::vector<double>>(bins));
    std::vector<std::vector<double>> modelLog(angles.size(), std::vector<double>(bins, 0.0));
    for (const FitPoint& p : data.points) {
        if (!(p.x >= low) && !edge) continue;
        // The highest lit x gives an index of about ProfileBins, one past the end, so the minimum
        // keeps it in the last bin. Dark points at still larger x land there too.
        int b = p.x < low ? 0 : edge + std::min(ProfileBins - 1, static_cast<int>(std::log(p.x / low) / step));
        std::size_t a = angleOf(p.measurement);
        values[a][b].push_back(p.y);
        // The model is evaluated at each point's own x and cosines, not at the bin's middle, so
        // data and model are compared over the same places even where points crowd to one side of
        // a bin.
        modelLog[a][b] += FittedLog10Bsdf(result, p.x, p.cosI, p.cosS);
    }
    for (std::size_t a = 0; a < angles.size(); ++a) {
        FitProfileCurve c;
        c.angleDeg = angles[a];
        for (int b = 0; b < bins; ++b) {
            std::vector<double>& v = values[a][b];
            if (v.empty()) {
                // An empty bin still gets an entry, NaN in both curves, so that the indexes stay
                // in step with the profile's x.
                c.dataBsdf.push_back(NAN), c.modelBsdf.push_back(NAN);
                continue;
            }
            // nth_element orders just enough to place the middle value. For an even count this is
            // the upper of the two middle values: of 4 values the third smallest.
            std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
            // A median below zero, possible where the noise exceeds the signal, is held at 0.
            c.dataBsdf.push_back(std::fmax(0.0, v[v.size() / 2]));
            // The mean of logarithms raised back is the geometric mean: model values 1e-2 and 1e-4
            // give 1e-3. That suits a lobe that can fall by decades within one bin.
            c.modelBsdf.push_back(std::pow(10.0, modelLog[a][b] / v.size()));
        }
        profile.curves.push_back(std::move(c));
    }
    return profile;
}

}  // namespace

// The number of digits follows the width of the interval relative to the value, so that a narrow
// interval does not print as the same number twice. The two floors keep a zero value from dividing
// by zero and a zero width from reaching the logarithm.
std::string IntervalText(const FitParameter& p) {
    double width = std::fabs(p.intervalHigh - p.intervalLow) / std::fmax(std::fabs(p.value), 1e-300);
    // An interval from 0.999 to 1.001 about 1 has a relative width of 0.002, whose -log10 is 2.7;
    // rounded up to 3 plus 2 this gives 5 digits. The limits are 4 digits for readability and 17,
    // enough to tell any two doubles apart.
    int digits = std::clamp(static_cast<int>(std::ceil(-std::log10(std::fmax(width, 1e-16)))) + 2, 4, 17);
    std::string format = "%." + std::to_string(digits) + "g";
    return FormatNumbers((format + " to " + format).c_str(), p.intervalLow, p.intervalHigh);
}

std::string IntervalBasis(const FitResult& r) {
    return FormatNumbers("Student's t %.4g on %.0f degree", r.intervalQuantile, r.intervalDegreesOfFreedom) +
           (r.intervalDegreesOfFreedom == 1.0 ? "" : "s") + " of freedom";
}

// Parsing the text gives the same double as the literal 1e-3 would, so decades can be compared
// exactly. An exponent below the range of a double gives 0, and one above it infinity.
double DecadeValue(int exponent) { return std::strtod(("1e" + std::to_string(exponent)).c_str(), nullptr); }

// The result is the largest e with 10^e <= x, for x above 0 and finite. log10 may round across a
// whole number, so the first guess is checked against the decade itself on both sides: were 1000
// to give 2.9999999, the guess 2 would be raised to 3.
int DecadeOf(double x) {
    int e = static_cast<int>(std::floor(std::log10(x)));
    if (DecadeValue(e) > x) return e - 1;
    return DecadeValue(e + 1) <= x ? e + 1 : e;
}

// An x exactly on a decade stays there, anything above goes up: 0.01 gives -2 and 0.02 gives -1.
int DecadeAtOrAbove(double x) { return DecadeOf(x) + (DecadeValue(DecadeOf(x)) < x ? 1 : 0); }

int LowestAxisDecade(const std::vector<double>& x) {
    // The least x in each tenth of a decade, over the whole range of a double
    constexpr int Tenths = 10, Lowest = -330 * Tenths, Highest = 310 * Tenths;
    // One slot for each tenth of a decade from 1e-330 to 1e310, 6400 in all; infinity marks a slot
    // that holds no point.
    std::vector<double> least(Highest - Lowest, INFINITY);
    double largest = 0.0;
    for (double v : x)
        if (v > 0.0 && std::isfinite(v)) {
            // For example 0.05 has log10 -1.301, so its tenth is -14 and its slot -14 + 3300 =
            // 3286.
            int tenth = std::clamp(static_cast<int>(std::floor(std::log10(v) * Tenths)) - Lowest, 0,
                                   Highest - Lowest - 1);
            // The slot keeps the least x itself and not the slot's lower bound, so the decade
            // found at the end comes from a real point.
            least[tenth] = std::fmin(least[tenth], v), largest = std::fmax(largest, v);
        }
    // Down from the highest x while no run of empty tenths wider than AxisGapDecades parts a point from those above
    int top = Highest - Lowest - 1;
    while (top >= 0 && !std::isfinite(least[top])) --top;
    // Reached when no x is positive and finite; the axis then has its usual length and ends at 1.
    if (top < 0) return -AxisDecades;
    int lowest = top, empty = 0;
    // The gap allowed is 2 decades, or 20 empty tenths. A point just after 20 empty slots still
    // joins those above it; the 21st empty slot ends the search, and whatever lies below is left
    // off the axis.
    for (int t = top - 1; t >= 0 && empty <= AxisGapDecades * Tenths; --t) {
        if (!std::isfinite(least[t])) ++empty;
        else lowest = t, empty = 0;
    }
    // Two limits apply, and the higher wins: the decade holding the lowest connected point, and
    // AxisDecades below the decade that covers the largest x. With a largest x of 0.5 the covering
    // decade is 0, so the result is never below -AxisDecades.
    return std::max(DecadeOf(least[lowest]), DecadeAtOrAbove(largest) - AxisDecades);
}

std::string ChiSquareReading(const FitResult& r) {
    // An absent relative noise is what marks a fit under equal weights.
    if (!r.relativeNoise) return "equal weights: a scale of the residuals, not a test";
    // The noise is estimated from these residuals, so the figure is near 1 for a poor model as for a good one
    std::string reading = r.reducedChiSquare < 0.5   ? "below 1: the scatter about the model is less than the noise estimated"
                          : r.reducedChiSquare <= 2.0 ? "near 1"
                                                      : "above 1: the residuals exceed the noise estimated from them";
    return "under the noise weights, " + reading +
           "; the noise is estimated from the same residuals, so this cannot show a poor model: judge that by the "
           "rms in decades and the residual plot (--png)";
}

namespace {

// The residual rms against the data, with the points it is over.
std::string RmsReading(const FitResult& r) {
    // shareNearFloor is the part left out of the rms, so the text gives its complement: a share of
    // 0.2 prints as 80.0 %.
    std::string over = r.relativeNoise ? FormatNumbers("the %.1f %% of the points above %g times the noise floor",
                                                       100.0 * (1.0 - r.shareNearFloor), FloorMultiple)
                                       : std::string("the lit points");
    if (std::isnan(r.residualRmsDecades))
        return FormatNumbers("residual rms: none, no point lies above %g times the noise floor", FloorMultiple);
    return FormatNumbers("residual rms %.3g decades against the data, over ", r.residualRmsDecades) + over;
}

// Besides the fit this reads the angles, their scatter, the shares beyond the measured x and the
// measured range from s, so SummariseFit must have filled those first.
std::vector<std::string> FitWarnings(const FitSummary& s, const FitData& data) {
    const FitResult& r = s.result;
    std::vector<std::string> w;
    // A misfit written only as --accept-misfit asked: the reservation goes with every figure
    if (!r.misfits.empty()) {
        std::string why;
        for (std::size_t i = 0; i < r.misfits.size(); ++i) why += (i == 0 ? "" : "; ") + r.misfits[i];
        w.push_back(std::string("accepted with --accept-misfit: the ") + FitModelName(r.kind) +
                    " model does not describe the data (" + why +
                    "); its figures, the total integrated scatter among them, are not to be trusted, nor the W and T "
                    "of tables made from it; see the residuals with --png");
    }
    for (const FitParameter& p : r.parameters)
        if (p.fixed)
            w.push_back(p.name + FormatNumbers(" is held at %.6g by --fix, not fitted: the other parameters and their "
                                               "errors are those with it held, and the W and T of tables made from "
                                               "the fit rest on it",
                                               p.value));
    // Parameters in a combination the points leave free: no errors, no correlation
    std::vector<std::string> free;
    for (const FitParameter& p : r.parameters)
        if (!p.determined) free.push_back(p.name);
    if (!free.empty()) {
        std::string names;
        // Joins the names as prose: two give "A and B", three give "A, B and C".
        for (std::size_t i = 0; i < free.size(); ++i)
            names += (i == 0 ? "" : i + 1 == free.size() ? " and " : ", ") + free[i];
        w.push_back("the parameters are not separately determined by these points: " + names +
                    (free.size() == 1 ? " changes" : " change together") +
                    " without changing the fit, so " + (free.size() == 1 ? "its" : "their") +
                    " standard errors and the correlation matrix are not given (null in the JSON) and " +
                    (free.size() == 1 ? "its value alone means" : "their values alone mean") +
                    " little; measure over a wider range of x, or fit a simpler model");
    }
    // The inner loop starts at i + 1, so each pair is looked at once and the diagonal, which is 1
    // by definition, is passed over. A NaN entry fails the comparison and gives no warning.
    for (std::size_t i = 0; i < r.correlation.size(); ++i)
        for (std::size_t j = i + 1; j < r.correlation[i].size(); ++j)
            if (std::fabs(r.correlation[i][j]) > DegenerateCorrelation)
                w.push_back("the correlation of " + r.parameters[i].name + " and " + r.parameters[j].name +
                            FormatNumbers(" is %.4f: the data do not tell them apart, and each alone means little; "
                                          "measure over a wider range of x, or fit a simpler model",
                                          r.correlation[i][j]));
    // A knee (the lobe's turn from peak to wings) far outside the x the data cover: a parameter run off
    double low = INFINITY, high = 0.0;
    for (const FitPoint& p : data.points)
        if (p.x > 0.0 && p.y > 0.0) low = std::fmin(low, p.x), high = std::fmax(high, p.x);
    // A knee parameter held by --fix cannot have run off in the fit, so it is not tested; nor is a
    // range of fewer than two distinct x.
    if (high > low && !s.scatterByAngle.empty() && !r.parameters[1].fixed) {
        // FittedLobe's logKnee does not depend on the incidence angle, so the first angle serves
        // for all.
        double knee = std::exp(FittedLobe(r, s.scatterByAngle.front().first).logKnee);
        // With x measured from 0.01 to 1, a knee between 0.001 and 10 passes. The condition is
        // negated as a whole so that a NaN knee warns too.
        if (!(knee * KneeOutsideFactor >= low && knee <= KneeOutsideFactor * high))
            w.push_back(FormatNumbers("the lobe's knee lies at x = %.3g, far outside the measured x from %.3g to "
                                      "%.3g: ", knee, low, high) +
                        r.parameters[1].name + FormatNumbers(" = %.4g has run to the end of its range, and the data "
                                                             "do not determine it; fit a simpler model, or measure "
                                                             "where the knee is", r.parameters[1].value));
    }
    // Most of the fitted power in a core at the unscattered direction: the specular beam, not scatter
    for (const auto& [angle, tis] : s.scatterByAngle) {
        double core = PowerWithin(FittedLobe(r, angle), angle, SpecularConeRadius(SpecularCoreDeg));
        if (tis > 0.0 && core > SpecularCoreShare * tis) {
            w.push_back(FormatNumbers("at %g deg %.1f %% of the fitted power lies within %g deg of the unscattered "
                                      "direction: such a core is the specular beam of a polished sample, not "
                                      "scatter; if it is the beam, leave it out with --exclude-specular DEG, DEG just "
                                      "wider than the beam", angle, 100.0 * core / tis, SpecularCoreDeg));
            // One angle is enough to raise the question. The angles are sorted, so the one named
            // is the smallest that shows such a core.
            break;
        }
    }
    // A total integrated scatter that the model's extrapolation makes, not the points: at the largest share
    const std::vector<double>& beyond = s.beyondMeasuredShare;
    // With no angles max_element returns the end and worst is 0, which the size check below turns
    // away before anything is indexed.
    std::size_t worst = std::max_element(beyond.begin(), beyond.end()) - beyond.begin();
    if (worst < beyond.size() && beyond[worst] > ExtrapolatedShare)
        w.push_back(FormatNumbers("at %g deg %.1f %% of the total integrated scatter %.4g comes from beyond the ",
                                  s.scatterByAngle[worst].first, 100.0 * beyond[worst],
                                  s.scatterByAngle[worst].second) +
                    FormatNumbers("measured x (%.3g to %.3g): the model's extrapolation, not the points, makes it, "
                                  "and with it T; measure further from the specular direction, or take the total "
                                  "integrated scatter from another figure",
                                  s.measuredXLow, s.measuredXHigh));
    // Robust intervals from two measurements: Student's t on 1 degree of freedom
    if (r.intervalRobust && r.intervalDegreesOfFreedom == 1.0)
        w.push_back(FormatNumbers("from two measurements the 95 %% intervals span +-%.1f robust standard errors "
                                  "(Student's t on 1 degree of freedom): they barely bound a parameter; measure at "
                                  "more incidence angles or spots",
                                  r.intervalQuantile));
    return w;
}

}  // namespace

// The order of the steps matters: the scatter, the shares and the profile go into s first, because
// FitWarnings works from them.
FitSummary SummariseFit(const FitResult& result, const FitData& data) {
    FitSummary s{result, {}, {}, 0.0, 0.0, {}, {}, {}, {}};
    // Angles that differ by less than 1e-6 degree count as one, so repeated measurements at the
    // same incidence share one scatter figure and one profile curve.
    std::vector<double> angles;
    for (double t : data.thetaDeg)
        if (std::none_of(angles.begin(), angles.end(), [&](double a) { return std::fabs(a - t) < 1e-6; }))
            angles.push_back(t);
    std::sort(angles.begin(), angles.end());
    // Each angle's total integrated scatter, and the share of it from x beyond the measured range
    s.measuredXLow = INFINITY;
    // This takes in every point, also dark ones and those at x = 0, unlike the knee warning and
    // the profile, which use the range of the lit points.
    for (const FitPoint& p : data.points)
        s.measuredXLow = std::fmin(s.measuredXLow, p.x), s.measuredXHigh = std::fmax(s.measuredXHigh, p.x);
    // Without points the lower end would stay infinite, which JSON cannot hold as a number.
    if (data.points.empty()) s.measuredXLow = 0.0;
    for (double t : angles) {
        StopIfInterrupted(FitStopped);
        RadialLobe lobe = FittedLobe(result, t);
        double tis = RadialTotalPower(lobe, t);
        // The power inside the measured range is the power up to its upper end less the power up
        // to its lower end. With a total of 0.04 and 0.03 inside, the share beyond is 0.25.
        double within = RadialTotalPower(lobe, t, s.measuredXHigh) - RadialTotalPower(lobe, t, s.measuredXLow);
        s.scatterByAngle.push_back({t, tis});
        // The clamp takes up small errors of the three separate integrals, which could push the
        // share just outside 0 to 1. A total of zero gets share 0 instead of a division by zero.
        s.beyondMeasuredShare.push_back(tis > 0.0 ? std::clamp(1.0 - within / tis, 0.0, 1.0) : 0.0);
    }
    StopIfInterrupted(FitStopped);
    s.profile = ProfileOf(result, data, angles);
    s.warnings = FitWarnings(s, data);
    if (result.kind == FitModelKind::KCorrelation && result.reflectance) {
        // The roughness needs A itself and not R A, which is why this branch asks for a known
        // reflectance.
        double a = Value(result, 0), b = Value(result, 1), c = Value(result, 2);
        // The variance over all spatial frequencies is finite only for C above 2, so otherwise the
        // figure is left unset. The factor 1e3 turns micrometres into nanometres.
        if (c > 2.0) s.roughnessNm = 1e3 * std::sqrt(KCorrelationVariance(a, b, c, INFINITY));
        // Cut off at 1 / wavelength the variance is finite for any C, so this figure is given
        // whenever the reflectance is known. A wavelength of 0.5 um gives a limit of 2 cycles per
        // um.
        s.bandRoughnessNm = 1e3 * std::sqrt(KCorrelationVariance(a, b, c, 1.0 / result.wavelengthUm));
    }
    return s;
}

nlohmann::json FitJson(const FitSummary& s, const FitInputs& inputs) {
    const FitResult& r = s.result;
    nlohmann::json j;
    j["model"] = FitModelName(r.kind);
    // A JSON object does not keep the order in which its keys were added, and the parameters are
    // used by position, so their order is written separately as an array.
    nlohmann::json parameters = nlohmann::json::object(), order = nlohmann::json::array();
    for (const FitParameter& p : r.parameters) {
        parameters[p.name] = {
            {"value", p.value},
            {"fixed", p.fixed},
            {"standard_error", Known(p.standardError)},
            {"robust_standard_error", Optional(p.robustStandardError)},
            {"sandwich_standard_error", Known(p.sandwichStandardError)},
            {"jackknife_standard_error", Optional(p.jackknifeStandardError)},
            {"interval_95",
             std::isnan(p.intervalLow) ? nlohmann::json(nullptr) : nlohmann::json({p.intervalLow, p.intervalHigh})}};
        order.push_back(p.name);
    }
    j["parameters"] = parameters;
    j["parameter_order"] = order;
    j["interval_standard_errors"] = r.intervalRobust ? "robust" : "model";
    j["degrees_of_freedom"] = r.intervalDegreesOfFreedom;
    j["t_quantile_95"] = Known(r.intervalQuantile);
    j["correlation"] = r.correlation.empty() ? nlohmann::json(nullptr) : nlohmann::json(r.correlation);
    j["robust_method"] = r.robustMethod.empty() ? nlohmann::json(nullptr) : nlohmann::json(r.robustMethod);
    j["relative"] = r.relative;
    j["residual_rms_decades"] = Known(r.residualRmsDecades);
    j["share_near_floor"] = r.shareNearFloor;
    // Written even when the list is empty: a missing key would mark the JSON as one from before
    // fits were judged against the data.
    j["misfit"] = r.misfits;
    j["reduced_chi_square"] = r.reducedChiSquare;
    j["weights"] = inputs.weights;
    j["relative_noise"] = Optional(r.relativeNoise);
    j["noise_floor"] = Optional(r.noiseFloor);
    j["gaussian_noise_scale_bias"] = Optional(GaussianNoiseScaleBias(r));
    j["points_used"] = r.pointsUsed;
    j["points_left_out"] = r.pointsLeftOut;
    j["exclude_specular_deg"] = inputs.excludeSpecularDeg;
    j["measurements"] = r.measurements;
    j["iterations"] = r.iterations;
    nlohmann::json tis = nlohmann::json::array();
    for (std::size_t a = 0; a < s.scatterByAngle.size(); ++a)
        tis.push_back({{"angle_deg", s.scatterByAngle[a].first},
                       {"value", s.scatterByAngle[a].second},
                       {"beyond_measured_x_share", s.beyondMeasuredShare[a]}});
    j["measured_x"] = {s.measuredXLow, s.measuredXHigh};
    j["total_integrated_scatter"] = tis;
    if (r.kind == FitModelKind::KCorrelation) {
        j["wavelength_um"] = r.wavelengthUm;
        j["reflectance"] = Optional(r.reflectance);
        j["roughness_nm"] = Optional(s.roughnessNm);
        j["band_roughness_nm"] = Optional(s.bandRoughnessNm);
    }
    j["profile"] = ProfileJson(s.profile);
    j["warnings"] = s.warnings;
    j["side"] = inputs.side;
    nlohmann::json files = nlohmann::json::array();
    // Each input is hashed while the record is being written, so the files must still be readable
    // at this point.
    for (const std::string& f : inputs.files) files.push_back({{"path", f}, {"sha256", Sha256OfFile(PathFromUtf8(f))}});
    j["files"] = files;
    return j;
}

void PrintFit(std::ostream& out, const FitSummary& s) {
    const FitResult& r = s.result;
    out << FitModelName(r.kind) << " fitted to " << r.pointsUsed << " points of " << r.measurements
        << (r.measurements == 1 ? " measurement" : " measurements") << " (" << r.pointsLeftOut << " left out)\n";
    // The floor is dereferenced on the strength of the relative noise alone, so a fit must set
    // both or neither.
    if (r.relativeNoise)
        out << FormatNumbers("noise: relative %.3g, floor %.3g per sr (from the first fit's residuals)\n",
                             *r.relativeNoise, *r.noiseFloor);
    out << "parameter       value    std. error   robust ("
        << (r.robustMethod.empty() ? "n/a: needs at least " + std::to_string(MinRobustMeasurements) + " measurements"
                                   : r.robustMethod)
        << ")   95 % interval\n";
    for (const FitParameter& p : r.parameters)
        out << "  " << p.name << std::string(p.name.size() < 4 ? 4 - p.name.size() : 0, ' ')
            << FormatNumbers("  %12.5g", p.value)
            << (p.fixed ? "  fixed (--fix): not fitted, no error"
                : !p.determined
                    ? "  not determined by these points (see the warning)"
                    : FormatNumbers("  %10.3g", p.standardError) +
                          (p.robustStandardError
                               ? FormatNumbers("  %10.3g", *p.robustStandardError)
                               : "  n/a (needs at least " + std::to_string(MinRobustMeasurements) + " measurements)") +
                          (std::isnan(p.intervalLow) ? "" : "   " + IntervalText(p)))
            << "\n";
    out << "95 % intervals: " << IntervalBasis(r) << " times the "
        << (r.intervalRobust ? "robust standard error (measurements - 1)" : "model's standard error (points - 3)")
        << ", on the logarithmic scale each parameter is fitted in\n";
    // An empty matrix has no rows, so the loop below then prints nothing and needs no condition of
    // its own.
    if (r.correlation.empty()) out << "correlation: none (a parameter is not determined by these points)\n";
    else
        out << (std::any_of(r.parameters.begin(), r.parameters.end(), [](const FitParameter& p) { return p.fixed; })
                    ? "correlation (- for a parameter held by --fix):\n"
                    : "correlation:\n");
    for (std::size_t i = 0; i < r.correlation.size(); ++i) {
        out << "  " << r.parameters[i].name << std::string(r.parameters[i].name.size() < 4 ? 4 - r.parameters[i].name.size() : 0, ' ');
        // A NaN entry prints as a dash padded to the same 8 characters as a number, which keeps
        // the columns aligned.
        for (double c : r.correlation[i]) out << (std::isnan(c) ? "       -" : FormatNumbers("  %6.3f", c));
        out << "\n";
    }
    out << RmsReading(r) << FormatNumbers("; reduced chi^2 %.3g", r.reducedChiSquare) << " (" << ChiSquareReading(r)
        << ")\n";
    if (std::optional<double> bias = GaussianNoiseScaleBias(r))
        out << "the fit in logarithms gives the median BSDF: were the noise Gaussian, value x (1 + r e), rather "
               "than lognormal, "
            << r.parameters[0].name << (r.kind == FitModelKind::Gaussian ? " and C" : "")
            << FormatNumbers(" and with it W and T would be low by about r^2 / 2 = %.3g %% (not corrected)\n",
                             -100.0 * *bias);
    const char* scale = r.relative ? " (relative: in the files' unknown unit)" : "";
    for (const auto& [angle, value] : s.scatterByAngle)
        out << FormatNumbers("total integrated scatter at %g deg: %.4g", angle, value) << scale << "\n";
    if (r.relative)
        out << "the values are relative (a detector's unit, or --units relative): the lobe's shape is fitted, but its "
               "scale (" << r.parameters[0].name << " and the total integrated scatter) is in the files' unknown unit, "
               "not calibrated\n";
    if (r.kind == FitModelKind::KCorrelation) {
        // Without the reflectance the scale is the product R A, from which no roughness follows,
        // and SummariseFit has then left both roughness figures unset.
        if (!r.reflectance)
            out << "the fit gives R A, not A: give --reflectance R for the roughness sigma\n";
        // With a known reflectance, SummariseFit leaves this figure unset just when C is not above
        // 2, which is what the second branch reports.
        if (s.roughnessNm) out << FormatNumbers("rms roughness sigma %.4g nm\n", *s.roughnessNm);
        else if (r.reflectance) out << "rms roughness: unbounded for C <= 2\n";
        if (s.bandRoughnessNm)
            out << FormatNumbers("band-limited sigma over 0..1/lambda (%.4g cycles/um): %.4g nm\n",
                                 1.0 / r.wavelengthUm, *s.bandRoughnessNm);
    }
    for (const std::string& w : s.warnings) out << "warning: " << w << "\n";
}

namespace {

std::string Sentences(const std::vector<std::string>& parts) {
    std::string text;
    for (std::size_t i = 0; i < parts.size(); ++i) text += (i == 0 ? "" : "; ") + parts[i];
    return text;
}

// Refuse, before any table is made, a fit whose JSON holds what no W can rest on, and a misfit not accepted.
void RefuseJudgedFit(const std::string& path, const FitResult& r, const FitJudgement& judged, bool acceptMisfit) {
    // Refusals come first and do not look at acceptMisfit, so --accept-misfit cannot get past
    // them.
    if (!judged.refusals.empty())
        throw std::runtime_error(path + ": the " + FitModelName(r.kind) +
                                 " fit cannot make tables: " + Sentences(judged.refusals) +
                                 "; no table set was written. Fit the files again: "
                                 "fit refuses such a fit, names what the points leave free, and holds a parameter "
                                 "known otherwise with --fix NAME=VALUE");
    // A misfit passes if it was accepted either when the fit was made or now for the tables; one
    // of the two is enough.
    if (!judged.misfits.empty() && !judged.misfitAcceptedAtFit && !acceptMisfit)
        throw std::runtime_error(path + ": the " + FitModelName(r.kind) +
                                 " model does not describe the data: " + Sentences(judged.misfits) +
                                 "; no table set was written. Fit the files again "
                                 "(fit judges a fit against every point, and says what to try), or give "
                                 "--accept-misfit to write the tables with this reservation in every bin");
}

// The fit's own warnings and what could not be judged for the set as a whole; in every bin, that W and T rest on a
// misfit accepted, and on each parameter held by --fix.
void KeepFitReservations(const FitResult& r, const nlohmann::json& j, const FitJudgement& judged, MadeSet* set) {
    // The warnings come from a file that may have been edited, so anything but an array is passed
    // over, as is any entry that is not text, and each text is cut to MaxFitTextBytes.
    if (auto warnings = j.find("warnings"); warnings != j.end() && warnings->is_array())
        for (const nlohmann::json& w : *warnings)
            if (w.is_string())
                set->warnings.push_back("the fit warned: " + w.get<std::string>().substr(0, MaxFitTextBytes));
    for (const std::string& u : judged.unjudged) set->warnings.push_back("tables --fit could not judge " + u);
    // These go on each bin and not just on the set, so that the reservation stays with every W and
    // T. The bins must therefore exist before this is called.
    for (BinRecord& b : set->bins) {
        if (!judged.misfits.empty())
            b.Warn(warning_kind::FitMisfit,
                   std::string("W and T are those of a ") + FitModelName(r.kind) +
                       " fit that does not describe its data, accepted with --accept-misfit " +
                       (judged.misfitAcceptedAtFit ? "when it was fitted" : "by tables --fit") + ": " +
                       Sentences(judged.misfits));
        for (const FitParameter& p : r.parameters)
            if (p.fixed)
                b.Warn(warning_kind::FixedParameter, "W and T rest on " + p.name +
                                                         FormatNumbers(" = %.6g, held by fit --fix rather than fitted: "
                                                                       "the fit's points did not set it",
                                                                       p.value));
    }
}

}  // namespace

// The fit is read and judged before any table is computed, and the marks for relative values and
// reservations come last because they are written into the finished bins.
MadeSet MakeFittedSet(const std::string& path, bool acceptMisfit) {
    nlohmann::json j;
    FitProfile profile;
    FitResult r = ReadFitJson(path, &j, &profile);
    FitJudgement judged = JudgeRecordedFit(r, j, profile);
    RefuseJudgedFit(path, r, judged, acceptMisfit);
    double a = Value(r, 0), b = Value(r, 1), c = Value(r, 2);
    MadeSet set;
    // A model constructor's or set maker's std::invalid_argument knows the parameter but not the
    // file, so it is rethrown with the path in front. Other exceptions pass through unchanged.
    try {
        switch (r.kind) {
        case FitModelKind::Abg: set = MakeAbgSet({a, b, c}); break;
        case FitModelKind::HarveyShack: set = MakeHarveyShackSet({a, b, c}); break;
        case FitModelKind::Gaussian: set = MakeGaussianLobeSet({a, b, c}); break;
        case FitModelKind::KCorrelation: {
            // The check is made on R A, the scale FittedLobe also uses, while the set below gets A
            // and the reflectance apart. Either way the product is the same: A = 0.01 and R = 0.5
            // are checked as 0.005, and without a reflectance the factor is 1.
            if (std::string refused = FindKCorrelationProblem(ScaleRA(r), b, c); !refused.empty())
                throw std::invalid_argument(refused);
            set = MakeRayleighRiceSet({KCorrelationSpectrum(a, b, c), r.wavelengthUm, r.reflectance.value_or(1.0)});
            break;
        }
        }
    } catch (const std::invalid_argument& e) {
        throw std::runtime_error(path + ": the fitted model cannot make tables: " + e.what());
    }
    // A fit of relative values has the shape, not the scale: as for relative measured files, W and T are unknown
    if (r.relative)
        for (BinRecord& b : set.bins)
            b.MakeRelative("the fit was made from relative values (a detector's unit, or --units "
                           "relative): the tables' shape and the kept share are exact, but W and T "
                           "are unknown; give the host a scatter fraction from a calibrated figure, "
                           "or fit calibrated files");
    // A W or T above 1 from a fit is the fit's fault, not the surface's
    set.powerCause = "the fitted model most likely does not describe its points (a noise floor above the data, or a "
                     "parameter the points leave free run to the end of its range, as B towards 0 with the peak left "
                     "out); see the fit's warnings, and fit again (--weights equal, --fix NAME=VALUE for a parameter "
                     "known otherwise, or another --model)";
    // The fit as its file has it, for the report; the files it was made from with their hashes
    nlohmann::json fit = j;
    // The path and hash go into a copy, so j stays as it was read for KeepFitReservations. The
    // hash is that of the fit's JSON; those of the measured files are already inside it.
    fit["path"] = path;
    fit["sha256"] = Sha256OfFile(PathFromUtf8(path));
    set.source["fit"] = fit;
    KeepFitReservations(r, j, judged, &set);
    return set;
}

}  // namespace probe
