/*
 * Runs ChooseBinId on ray directions and checks the three things a caller gets back: the bin id or
 * a refusal, the azimuth's cosine and sine, and how far the random state has moved. Bins stand 5
 * degrees apart, from 101 at normal incidence to 501 at 20 degrees, and between two of them a
 * random draw decides. Cases where the angle alone decides must therefore give one id for every
 * seed, while the others are counted over many seeds and compared as shares. Seeds are fixed, so
 * each run repeats the last.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>

#include "tests/support/GeneratorFixture.h"
#include "sampling/BinChoice.h"
#include "tables/ModelConstants.h"
#include "tables/ModelFacts.h"

using namespace mvt;

static double Radians(double degrees) { return RadiansFromDegrees(degrees); }

// The z direction cosine whose angle, as the bin choice computes it, is exactly `degrees`.
static double ExactAngleN(double degrees) {
    // The cosine rounds, so its acos can miss `degrees` by a few units in the last place. The loop
    // moves n one double at a time: up when the angle is too large, since the cosine falls as the
    // angle grows. The step limit ends the search even if no double hits the angle exactly.
    double n = std::cos(Radians(degrees));
    for (int step = 0; step < 64 && std::acos(n) * DegreesPerRadian != degrees; ++step)
        n = std::nextafter(n, std::acos(n) * DegreesPerRadian > degrees ? 2.0 : -2.0);
    return n;
}

// Bin ids chosen over `seeds` seeds for a ray at `degrees` of incidence; -1 counts refusals.
static std::map<int, int> CountBins(double degrees, int seeds, double azimuthDeg = 0.0) {
    std::map<int, int> counts;
    double s = std::sin(Radians(degrees));
    for (int seed = 1; seed <= seeds; ++seed) {
        RandomState random = {static_cast<std::uint32_t>(seed)};
        BinChoice choice;
        bool served = ChooseBinId(s * std::cos(Radians(azimuthDeg)), s * std::sin(Radians(azimuthDeg)),
                                  std::cos(Radians(degrees)), &random, &choice);
        // Refusals get a key of their own, so they show up as seeds missing from the two expected
        // bins.
        ++counts[served ? choice.binId : -1];
    }
    return counts;
}

TEST(BinChoice, PiIsFourTimesAtanOne) { EXPECT_EQ(Pi, 4.0 * std::atan(1.0)); }

// Several rows leave l and m at 0 with n below 1, which is no unit vector: the angle is taken from
// n alone. For 0.9396926 it is about 20.0000035 degrees, already past the last bin. An infinite n
// is refused although 3.0 is clamped, so the finiteness check has to come before the clamp.
TEST(BinChoice, DirectionsAndTheirBins) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* what;
        double l, m, n;
        int onlyId;  // the one id every seed gets; -1 for refused
    } cases[] = {
        {"normal incidence", 0.0, 0.0, 1.0, 101},
        {"0.0005 degrees snaps to normal", std::sin(Radians(0.0005)), 0.0, std::cos(Radians(0.0005)), 101},
        {"exactly 5 degrees", 0.0, 0.0, ExactAngleN(5.0), 201},
        {"exactly 20 degrees", 0.0, 0.0, ExactAngleN(20.0), 501},
        {"20.0000001 degrees", 0.0, 0.0, std::cos(Radians(20.0000001)), -1},
        {"just below cos 20", 0.0, 0.0, 0.9396926, -1},
        {"grazing", 1.0, 0.0, 0.0, -1},
        {"backwards", 0.0, 0.0, -1.0, -1},
        {"n rounded past 1 is clamped", 0.0, 0.0, 1.0000000000000002, 101},
        {"n far past 1 is clamped", 0.0, 0.0, 3.0, 101},
        {"n below -1 is clamped, then refused", 0.0, 0.0, -1.0000000000000002, -1},
        {"l not a number", nan, 0.0, 1.0, -1},
        {"m not a number", 0.0, nan, 1.0, -1},
        {"n not a number", 0.0, 0.0, nan, -1},
        {"l infinite", inf, 0.0, 1.0, -1},
        {"m infinite", 0.0, -inf, 1.0, -1},
        {"n infinite", 0.0, 0.0, inf, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (int seed = 0; seed < 2000; ++seed) {
            RandomState random = {static_cast<std::uint32_t>(seed)};
            BinChoice choice;
            bool served = ChooseBinId(c.l, c.m, c.n, &random, &choice);
            ASSERT_EQ(served ? choice.binId : -1, c.onlyId) << "seed " << seed;
        }
    }
}

// The upper bin's share is the distance from the lower bin over the 5 degree spacing: at 11
// degrees, (11 - 10) / 5 = 0.2 for bin 401. The second azimuth shows that turning the ray leaves
// the odds alone.
TEST(BinChoice, OddsRiseLinearlyAcrossTheBand) {
    // 20000 seeds: the binomial standard error is at most 0.0036, so 0.02 is over 5 sigma
    struct Case {
        double degrees;
        int lowerId, upperId;
        double upperShare;
    } cases[] = {
        {2.5, 101, 201, 0.5}, {4.9, 101, 201, 0.98}, {7.5, 201, 301, 0.5},
        {11.0, 301, 401, 0.2}, {17.5, 401, 501, 0.5}, {19.0, 401, 501, 0.8},
    };
    const int seeds = 20000;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.degrees << " degrees");
        for (double azimuth : {0.0, 137.0}) {
            std::map<int, int> counts = CountBins(c.degrees, seeds, azimuth);
            // Holds only if no seed was refused or given a third bin.
            EXPECT_EQ(counts[c.lowerId] + counts[c.upperId], seeds);
            EXPECT_NEAR(counts[c.upperId] / double(seeds), c.upperShare, 0.02);
        }
    }
}

TEST(BinChoice, AzimuthOfTheRay) {
    struct Case {
        double l, m;
        double cosPhi, sinPhi;
    } cases[] = {
        {0.0, 0.0, 1.0, 0.0},
        {0.1, 0.0, 1.0, 0.0},
        {0.0, 0.1, 0.0, 1.0},
        {-0.1, 0.0, -1.0, 0.0},
        {0.1 * std::cos(Radians(30.0)), 0.1 * std::sin(Radians(30.0)), std::cos(Radians(30.0)), 0.5},
        {0.0, -0.1, 0.0, -1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "l " << c.l << " m " << c.m);
        RandomState random = {7};
        BinChoice choice;
        ASSERT_TRUE(ChooseBinId(c.l, c.m, std::sqrt(1.0 - c.l * c.l - c.m * c.m), &random, &choice));
        EXPECT_NEAR(choice.cosPhi, c.cosPhi, 1e-15);
        EXPECT_NEAR(choice.sinPhi, c.sinPhi, 1e-15);
    }
}

// At 0, 10 and 20 degrees the draw cannot change the bin, yet it is still taken, so the random
// sequence advances equally whatever the angle.
TEST(BinChoice, DrawsOnceEvenWhenTheAngleDecides) {
    // Seed 1's first value is 41, not 0: exactly one value is taken
    for (double n : {1.0, ExactAngleN(10.0), ExactAngleN(20.0)}) {
        SCOPED_TRACE(testing::Message() << "n " << n);
        RandomState random = {1}, expected = {1};
        NextRandom(&expected);
        BinChoice choice;
        ASSERT_TRUE(ChooseBinId(0.0, 0.0, n, &random, &choice));
        EXPECT_EQ(random.state, expected.state);
    }
}

TEST(BinChoice, ADrawOfZeroIsDrawnAgain) {
    // At 4.9 degrees, a draw of 0 would take the upper bin; the next draw decides instead
    std::uint32_t seed = fixture::SeedWithZeroFirst();
    RandomState probe = {seed};
    ASSERT_EQ(NextRandom(&probe), 0);
    int second = NextRandom(&probe);
    RandomState random = {seed};
    BinChoice choice;
    double theta = 4.9;
    ASSERT_TRUE(ChooseBinId(std::sin(Radians(theta)), 0.0, std::cos(Radians(theta)), &random, &choice));
    EXPECT_EQ(random.state, probe.state);
    // The upper bin's odds are 0.2 * 4.9 = 0.98, so second values up to 32111 give 201 and larger
    // ones 101.
    EXPECT_EQ(choice.binId, 0.2 * theta > second / 32767.0 ? 201 : 101);
}

TEST(BinChoice, NormalIncidenceHasAzimuthZeroWhateverTheSignsOfItsZeros) {
    struct Case {
        double l, m;
    } cases[] = {{0.0, 0.0}, {-0.0, 0.0}, {0.0, -0.0}, {-0.0, -0.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "l " << c.l << (std::signbit(c.l) ? " (negative)" : "") << " m "
                                        << c.m << (std::signbit(c.m) ? " (negative)" : ""));
        RandomState random = {7};
        BinChoice choice;
        ASSERT_TRUE(ChooseBinId(c.l, c.m, 1.0, &random, &choice));
        EXPECT_EQ(choice.binId, 101);
        EXPECT_EQ(choice.cosPhi, 1.0);
        EXPECT_EQ(choice.sinPhi, 0.0);
        // Needed besides the comparison above, because -0.0 equals 0.0.
        EXPECT_FALSE(std::signbit(choice.sinPhi));
    }
}
