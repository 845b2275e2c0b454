/*
 * Checks how a sampled offset pair becomes an outgoing direction, and when such a draw is
 * accepted. The rotation is first compared with directions worked out by hand. Tables with one
 * constant entry then drive whole draws to known accept or refuse outcomes. Last, full draws over
 * an even grid are matched against a single attempt replayed from the same seed, so a hidden retry
 * would show up in the random state.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "tests/support/TableFixture.h"
#include "sampling/RayFrame.h"
#include "tables/ModelFacts.h"

using namespace mvt;

static double Radians(double degrees) { return RadiansFromDegrees(degrees); }

// The second field is the sine of the angle to the z axis, taken from l and m; the normal defaults
// to +z and does not affect it.
static IncidentRay Ray(double l, double m, double n, Direction normal = {0.0, 0.0, 1.0}) {
    return IncidentRay{{l, m, n}, std::sqrt(l * l + m * m), normal};
}

// For l = m = 0, atan2 gives 0, so a ray along z gets cosine 1 and sine 0. The bin is fixed at 101
// whatever the angle.
static BinChoice Azimuth(double l, double m) {
    double phi = std::atan2(m, l);
    return BinChoice{101, std::cos(phi), std::sin(phi)};
}

TEST(RayFrame, RotatesOffsetsAroundTheRay) {
    const double s10 = std::sin(Radians(10.0)), c10 = std::cos(Radians(10.0));
    // The part left along the ray after an offset of 0.01: sqrt(1 - 0.01 * 0.01).
    const double g = std::sqrt(0.9999);
    struct Case {
        const char* what;
        double l, m, n, alpha, beta;
        // Beta tilts within the plane of incidence and alpha across it. At 10 degrees with beta
        // 0.01, l is 0.01 * 0.98481 + 0.99995 * 0.17365, about 0.18349.
        Direction expected;
    } cases[] = {
        {"normal, no offset", 0, 0, 1, 0.0, 0.0, {0, 0, 1}},
        {"normal, alpha", 0, 0, 1, 0.01, 0.0, {0, -0.01, g}},
        {"normal, beta", 0, 0, 1, 0.0, 0.01, {0.01, 0, g}},
        {"10 degrees, beta", s10, 0, c10, 0.0, 0.01, {0.01 * c10 + g * s10, 0, g * c10 - 0.01 * s10}},
        {"10 degrees, alpha", s10, 0, c10, 0.01, 0.0, {g * s10, -0.01, g * c10}},
        {"10 degrees along y, alpha", 0, s10, c10, 0.01, 0.0, {0.01, g * s10, g * c10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        IncidentRay ray = Ray(c.l, c.m, c.n);
        Direction d = RotateIntoRayFrame(ray, Azimuth(c.l, c.m), c.alpha, c.beta,
                                         c.alpha * c.alpha + c.beta * c.beta);
        EXPECT_NEAR(d.l, c.expected.l, 1e-15);
        EXPECT_NEAR(d.m, c.expected.m, 1e-15);
        EXPECT_NEAR(d.n, c.expected.n, 1e-15);
        EXPECT_NEAR(d.l * d.l + d.m * d.m + d.n * d.n, 1.0, 1e-15);
    }
}

// Tables with every entry `value`, held as a bin of their own.
struct ConstantTables {
    explicit ConstantTables(double value) : bin(std::make_unique<BinTables>()) {
        fixture::BinValues values = fixture::ConstantBin(value);
        // A bytewise copy, so the fixture's values must match the layout of BinTables and fill it.
        std::memcpy(bin.get(), values.data(), sizeof(BinTables));
        tables = {bin.get(), 101};
    }
    // Owns the memory that `tables` points into, so `tables` must not be used after this struct is
    // gone.
    std::unique_ptr<BinTables> bin;
    WorkingTables tables;
};

TEST(RayFrame, AcceptanceOfDraws) {
    // Entry 63.5 gives no offset at all, so the outgoing ray is the incident one
    struct Case {
        const char* what;
        double entry;
        IncidentRay ray;
        bool accepted;
    } cases[] = {
        {"along the normal", 63.5, Ray(0, 0, 1), true},
        {"at the grid corner", 127.0, Ray(0, 0, 1), true},
        {"grazing: a dot of exactly 0", 63.5, Ray(0, 0, 1, {1.0, 0.0, 0.0}), true},
        {"a normal that is not a number", 63.5, Ray(0, 0, 1, {0.0, 0.0, std::nan("")}), true},
        {"a normal against the ray", 63.5, Ray(0, 0, 1, {0.0, 0.0, -1.0}), false},
        {"offsets far beyond the half-width", 20000.0, Ray(0, 0, 1), false},
        {"entries that are not numbers", std::nan(""), Ray(0, 0, 1), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ConstantTables t(c.entry);
        RandomState random = {5};
        // No component of a unit direction can be 7, so a write to l on a refused draw would show.
        Direction d = {7, 7, 7};
        bool accepted = DrawScatteredDirection(t.tables, c.ray, Azimuth(0, 0), &random, &d);
        EXPECT_EQ(accepted, c.accepted);
        if (!accepted) {
            EXPECT_EQ(d.l, 7.0);  // the output is left alone
        }
    }
}

TEST(RayFrame, EveryGridDrawIsAcceptedAtOnceAlongTheNormal) {
    // One attempt takes three draws when neither percentile draw is 0
    auto bin = std::make_unique<BinTables>();
    fixture::BinValues values = fixture::EvenBin();
    std::memcpy(bin.get(), values.data(), sizeof(BinTables));
    WorkingTables tables = {bin.get(), 101};
    for (double degrees : {0.0, 7.0, 20.0}) {
        SCOPED_TRACE(testing::Message() << degrees << " degrees");
        double s = std::sin(Radians(degrees)), c = std::cos(Radians(degrees));
        IncidentRay ray = Ray(s, 0, c);
        for (std::uint32_t seed = 1; seed < 3000; ++seed) {
            // Two generators with equal seeds: one for the full draw, one for the replayed
            // attempt.
            RandomState random = {seed}, attempt = {seed};
            Offsets first = SampleOffsets(tables, &attempt);
            Direction d;
            ASSERT_TRUE(DrawScatteredDirection(tables, ray, Azimuth(s, 0), &random, &d));
            Direction once = RotateIntoRayFrame(ray, Azimuth(s, 0), first.alpha, first.beta, first.sigma);
            ASSERT_EQ(d.l, once.l);
            ASSERT_EQ(d.n, once.n);
            // Equal states mean the draw used no more random numbers than one attempt.
            ASSERT_EQ(random.state, attempt.state);
        }
    }
}
