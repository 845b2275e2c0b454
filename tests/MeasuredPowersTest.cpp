// What a measured set says of its total power: T carries the error that
// linear interpolation between its points leaves, against the analytic total
// of the lobe the files were written from; it is called a lower bound only
// where it is one; gaps between the points that hold little power leave T,
// and --total-power, known.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "tests/support/MeasuredFixture.h"
#include "tests/support/TestFolder.h"
#include "tools/probe/sources/measured/MeasuredImport.h"

using namespace probe;

namespace {

constexpr double Pi = 3.14159265358979323846;

// The ABg BSDF A / (B + x^g), x = |b - b0| the distance of projected directions from the unscattered one.
struct Abg {
    double a, b, g;
    double At(double x) const { return a / (b + std::pow(x, g)); }
    // Seen at the file's angles in reflection, for incidence (incidenceDeg, 0)
    double At(double incidenceDeg, double thetaDeg, double phiDeg) const {
        double s = std::sin(thetaDeg * fixture::Degree);
        double bx = s * std::cos(phiDeg * fixture::Degree), by = s * std::sin(phiDeg * fixture::Degree);
        return At(std::hypot(bx + std::sin(incidenceDeg * fixture::Degree), by));
    }
    // Its integral over the exit hemisphere's unit disc: in rings of x about b0, each the share of its
    // circle within the disc, by Simpson's rule in log x (the core within 1e-8 flat)
    double TotalPower(double incidenceDeg) const {
        double c = std::sin(incidenceDeg * fixture::Degree);
        auto inside = [&](double x) {
            if (x <= 1.0 - c) return 1.0;
            if (x >= 1.0 + c) return 0.0;
            return std::acos(std::fmax(-1.0, std::fmin(1.0, (1.0 - c * c - x * x) / (2.0 * c * x)))) / Pi;
        };
        const int steps = 200000;
        double low = std::log(1e-8), high = std::log(1.0 + c), h = (high - low) / steps, sum = 0.0;
        for (int i = 0; i <= steps; ++i) {
            double x = std::exp(low + i * h), w = i == 0 || i == steps ? 1.0 : (i % 2 ? 4.0 : 2.0);
            sum += w * 2.0 * Pi * x * x * At(x) * inside(x);
        }
        return sum * h / 3.0 + Pi * 1e-16 * At(0.0);
    }
};

// A steep lobe whose knee lies at 0.0016, falling as x^-2.5 beyond: T is 0.0058 at 0 and 20 deg.
const Abg Steep{1.8e-5, 1e-7, 2.5};

// The scan `rings` with a patch of `bsdf` about the specular direction of incidence (incidenceDeg, 0): a lattice
// of offsets every `spacing` to `reach`, its values from `bsdf` at its points' own angles. The rings' point at
// the specular direction, which the patch holds too, is left out.
std::vector<fixture::LobeSample> WithPatch(std::vector<fixture::LobeSample> rings,
                                           const std::function<double(double, double)>& bsdf, double incidenceDeg,
                                           double spacing, double reach) {
    std::vector<fixture::LobeSample> points;
    for (const fixture::LobeSample& s : rings)
        if (!(std::fabs(s.thetaDeg - incidenceDeg) < 1e-9 && (incidenceDeg == 0.0 || s.phiDeg == 180.0)))
            points.push_back(s);
    for (fixture::LobeSample s :
         fixture::LobeSamples(fixture::GaussLobe{0, 0, 1, 1}, incidenceDeg, 0.0, false, spacing, reach)) {
        s.bsdf = bsdf(s.thetaDeg, s.phiDeg), s.dsf = s.bsdf * std::cos(s.thetaDeg * fixture::Degree);
        points.push_back(s);
    }
    return points;
}

// A hemisphere scan of `bsdf` at incidence (incidenceDeg, 0): rings every stepTheta to maxTheta, points every
// stepPhi, and a patch of offsets every 0.05 deg to 1 deg about the specular direction; each value with
// Gaussian noise of `noise` of itself (seeded).
std::vector<fixture::LobeSample> ScanOf(const std::function<double(double, double)>& bsdf, double incidenceDeg,
                                        double stepTheta, double stepPhi, double maxTheta, double noise) {
    std::vector<fixture::LobeSample> points = WithPatch(
        fixture::HemisphereSamples(bsdf, stepTheta, maxTheta, [&](double) { return stepPhi; }), bsdf, incidenceDeg,
        0.05 * fixture::Degree, 1.0 * fixture::Degree);
    std::mt19937_64 random(20270104);
    std::normal_distribution<double> unit(0.0, 1.0);
    for (fixture::LobeSample& s : points) {
        double factor = 1.0 + noise * unit(random);
        s.bsdf *= factor, s.dsf *= factor;
    }
    return points;
}

// The set made from one file of `points` (as DSF) at incidence (incidenceDeg, 0).
MadeSet SetOf(const fs::path& dir, double incidenceDeg, const std::vector<fixture::LobeSample>& points,
              const std::string& units = "", std::optional<double> totalPower = std::nullopt) {
    fs::path file = dir / "scan.txt";
    fixture::WriteGonioText(file, incidenceDeg, 0.0, points, true);
    MeasuredOptions options;
    options.files = {file.string()};
    options.extend = "nearest";
    options.units = units;
    options.totalPower = totalPower;
    MadeSet set = MakeMeasuredSet(options);
    CompleteRecord(&set);
    return set;
}

std::string WarningsOf(const BinRecord& b) {
    std::string all;
    for (const BinWarning& w : b.warnings) all += w.kind + ": " + w.message + "\n";
    return all;
}

}  // namespace

TEST(MeasuredPowers, TheTotalPowerCarriesTheErrorItsPointsLeave) {
    // Linear interpolation runs above a steep lobe's convex wings: on a 2.5 by 5 deg hemisphere T comes out
    // some per cent too high. Its total_power_error must hold T's actual error (beyond it by at most the
    // noise's 0.2 percentage points), and not exceed it by more than half again and half a point
    struct Case {
        const char* name;
        double incidenceDeg, stepTheta, stepPhi;
    };
    const Case cases[] = {
        {"2.5 by 5 deg at 0 deg", 0.0, 2.5, 5.0},        // T 7 % too high
        {"2.5 by 5 deg at 20 deg", 20.0, 2.5, 5.0},      // 3 %
        {"1.25 by 2.5 deg at 0 deg", 0.0, 1.25, 2.5},    // 4 %
        {"1.25 by 2.5 deg at 20 deg", 20.0, 1.25, 2.5},  // 2 %
        {"5 by 10 deg at 0 deg", 0.0, 5.0, 10.0},        // 33 %
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path dir = fixture::TestFolder("powers-");
        auto bsdf = [&](double theta, double phi) { return Steep.At(c.incidenceDeg, theta, phi); };
        MadeSet set = SetOf(dir, c.incidenceDeg, ScanOf(bsdf, c.incidenceDeg, c.stepTheta, c.stepPhi, 89.9, 0.03));
        const BinRecord& b = set.bins[static_cast<int>(c.incidenceDeg / 5.0)];
        ASSERT_TRUE(b.totalPower.has_value()) << WarningsOf(b);
        ASSERT_TRUE(b.figures["total_power_error"].is_number()) << b.figures.dump();
        double actual = *b.totalPower / Steep.TotalPower(c.incidenceDeg) - 1.0;
        double stated = b.figures["total_power_error"].get<double>();
        EXPECT_GT(actual, 0.01) << "T " << *b.totalPower;
        EXPECT_LE(actual, stated + 0.002) << "T " << *b.totalPower << ", stated " << stated;
        EXPECT_LE(stated, 1.5 * actual + 0.005) << "T " << *b.totalPower << ", actual " << actual;
        // Said, and T not called a lower bound: it is not one
        EXPECT_NE(WarningsOf(b).find("total-power-error: T is likely about +"), std::string::npos) << WarningsOf(b);
        EXPECT_FALSE(b.totalPowerIsLowerBound);
    }
}

TEST(MeasuredPowers, TIsALowerBoundOnlyWhereItIsOne) {
    // Each scan misses the rim beyond 80 deg (3 % of the unit disc), which T does not count. Over a flat
    // (Lambertian) BSDF linear interpolation is exact and T is a lower bound; over the steep lobe it runs
    // above the wings by more than the rim holds, and T is above the lobe's whole total
    struct Case {
        const char* name;
        std::function<double(double, double)> bsdf;
        std::optional<double> truth;  // the whole total, where T must lie below it
        bool lowerBound;
        std::string says;
    };
    const double reflectance = 0.6;
    const Case cases[] = {
        {"a flat BSDF", [&](double, double) { return reflectance / Pi; }, reflectance, true,
         "which T does not count: T is a lower bound (total_power_is_lower_bound), and the kept share an upper one"},
        {"the steep lobe", [](double theta, double phi) { return Steep.At(10.0, theta, phi); }, std::nullopt, false,
         "so T is a lower bound, and the kept share an upper one, only if the part missed holds more than that"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path dir = fixture::TestFolder("powers-");
        MadeSet set = SetOf(dir, 10.0, ScanOf(c.bsdf, 10.0, 2.5, 5.0, 80.0, 0.0));
        const BinRecord& b = set.bins[2];
        ASSERT_TRUE(b.totalPower.has_value()) << WarningsOf(b);
        EXPECT_EQ(b.totalPowerIsLowerBound, c.lowerBound) << WarningsOf(b);
        EXPECT_NE(WarningsOf(b).find("partial-hemisphere: the points at 10 deg miss 3"), std::string::npos)
            << WarningsOf(b);
        EXPECT_NE(WarningsOf(b).find(c.says), std::string::npos) << WarningsOf(b);
        if (c.truth) EXPECT_LT(*b.totalPower, *c.truth);
        if (!c.truth) EXPECT_GT(*b.totalPower, Steep.TotalPower(10.0)) << "T " << *b.totalPower;
    }
}

TEST(MeasuredPowers, GapsThatHoldLittlePowerLeaveTheTotalKnown) {
    // A scan every 2 deg of theta, every 5 deg of azimuth to 66 deg and every 20 deg beyond (to 88 deg): the
    // triangles no longer than 0.1 cover 86 % of the unit disc, the longer ones the rest. Over a BSDF that falls
    // as cos^2 theta towards grazing those hold 2 % of the power, and T (the two together, analytically
    // pi c / 2 to 88 deg) is known; over a flat one they hold 14 %, and T is not
    struct Case {
        const char* name;
        int power;  // of cos theta in the BSDF
        bool known;
        double gapShare;  // analytic: cos^(power + 2) 68 deg, the share beyond the ring where the gaps begin
    };
    const double c = 0.01;
    for (const Case& k : {Case{"cos^2 theta", 2, true, std::pow(std::cos(68.0 * fixture::Degree), 4)},
                          Case{"flat", 0, false, std::pow(std::cos(68.0 * fixture::Degree), 2)}}) {
        SCOPED_TRACE(k.name);
        fs::path dir = fixture::TestFolder("powers-");
        auto bsdf = [&](double theta, double) { return c * std::pow(std::cos(theta * fixture::Degree), k.power); };
        std::vector<fixture::LobeSample> points = WithPatch(
            fixture::HemisphereSamples(bsdf, 2.0, 88.0, [](double theta) { return theta <= 66.0 ? 5.0 : 20.0; }), bsdf,
            10.0, 1e-3, 0.018);
        MadeSet set = SetOf(dir, 10.0, points);
        const BinRecord& b = set.bins[2];
        EXPECT_NEAR(b.figures["measured_disc_share"].get<double>(), std::pow(std::sin(68.0 * fixture::Degree), 2),
                    0.01);
        // Within a fifth: the chords across the gaps cut the rings' arcs short
        EXPECT_NEAR(b.figures["gap_power_share"].get<double>(), k.gapShare, 0.2 * k.gapShare) << b.figures.dump();
        EXPECT_EQ(b.totalPower.has_value(), k.known) << WarningsOf(b);
        if (k.known) EXPECT_NEAR(*b.totalPower / (Pi * c / 2.0), 1.0, 0.01);
        else
            EXPECT_NE(WarningsOf(b).find("leave gaps, spanned by triangles longer than 0.1, that hold 1"),
                      std::string::npos)
                << WarningsOf(b);
        // The same points in a detector's unit: the shape, and --total-power where T is known
        MadeSet relative = SetOf(dir, 10.0, points, "relative");
        const BinRecord& r = relative.bins[2];
        EXPECT_EQ(r.keptShare.has_value(), k.known);
        EXPECT_NE(WarningsOf(r).find(k.known ? "the kept share W / T is known, but W and T are unknown"
                                             : "but W, T and the kept share are unknown (the points leave T unknown"),
                  std::string::npos)
            << WarningsOf(r);
        if (k.known) {
            MadeSet scaled = SetOf(dir, 10.0, points, "relative", 0.05);
            ASSERT_TRUE(scaled.bins[2].totalPower.has_value());
            EXPECT_NEAR(*scaled.bins[2].totalPower, 0.05, 1e-12);
            EXPECT_NEAR(*scaled.bins[2].windowPower / *b.windowPower, 0.05 / *b.totalPower, 1e-9);
            continue;
        }
        // Refused, naming the points' lines (the first data line is the file's sixth) and both figures
        try {
            SetOf(dir, 10.0, points, "relative", 0.05);
            ADD_FAILURE() << "--total-power taken where the gaps hold much of the power";
        } catch (const std::runtime_error& e) {
            std::string message = e.what();
            EXPECT_EQ(message.rfind((dir / "scan.txt").string() + ":6: --total-power needs the total power", 0), 0u)
                << message;
            EXPECT_NE(message.find("(lines 6 to " + std::to_string(5 + points.size()) + ","), std::string::npos)
                << message;
            EXPECT_NE(message.find("hold 12.2 % of the power interpolated over the exit hemisphere (the shorter "
                                   "triangles cover 85.9 % of its unit disc)"),
                      std::string::npos)
                << message;
        }
    }
}
