#include <gtest/gtest.h>

#include <cmath>

#include "tables/ModelFacts.h"

using namespace mvt;

// One unit in the last place of the window's half-width: the scale of any
// rounding in an offset.
static const double OffsetUlp = std::nextafter(HalfWidth, 1.0) - HalfWidth;

TEST(ModelFacts, GridCoordinatesMapOntoTheWindow) {
    // Both forms of the mapping put the grid's ends and centre where the tables mean them
    struct Case {
        double coordinate, alpha, beta;
    } cases[] = {{0.0, -HalfWidth, HalfWidth}, {63.5, 0.0, 0.0}, {LastGridCoordinate, HalfWidth, -HalfWidth}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "coordinate " << c.coordinate);
        EXPECT_EQ(AlphaFromCoordinate(c.coordinate), c.alpha);
        EXPECT_EQ(BetaFromCoordinate(c.coordinate), c.beta);
        EXPECT_EQ(SampledAlphaFromCoordinate(c.coordinate), c.alpha);
        EXPECT_EQ(SampledBetaFromCoordinate(c.coordinate), c.beta);
        EXPECT_EQ(CoordinateFromAlpha(c.alpha), c.coordinate);
        EXPECT_EQ(CoordinateFromBeta(c.beta), c.coordinate);
    }
}

TEST(ModelFacts, TheToolsAndTheSamplersMappingsAgreeToRounding) {
    // The tool places offsets by the step, the plug-in by its own rounding: over the grid,
    // whole and fractional coordinates alike, they part by at most two units in the last
    // place of HalfWidth, and each offset maps back to its coordinate
    for (int i = 0; i <= 127 * 16; ++i) {
        double x = i / 16.0;
        SCOPED_TRACE(testing::Message() << "coordinate " << x);
        EXPECT_LE(std::fabs(SampledAlphaFromCoordinate(x) - AlphaFromCoordinate(x)), 2 * OffsetUlp);
        EXPECT_LE(std::fabs(SampledBetaFromCoordinate(x) - BetaFromCoordinate(x)), 2 * OffsetUlp);
        EXPECT_NEAR(CoordinateFromAlpha(AlphaFromCoordinate(x)), x, 2e-14);
        EXPECT_NEAR(CoordinateFromBeta(BetaFromCoordinate(x)), x, 2e-14);
    }
}

TEST(ModelFacts, AnglesConvertBothWays) {
    struct Case {
        double degrees, radians;
    } cases[] = {{0.0, 0.0}, {180.0, Pi}, {-180.0, -Pi}, {360.0, 2.0 * Pi}, {90.0, Pi / 2.0}, {20.0, Pi / 9.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.degrees << " degrees");
        EXPECT_DOUBLE_EQ(RadiansFromDegrees(c.degrees), c.radians);
        EXPECT_DOUBLE_EQ(DegreesFromRadians(c.radians), c.degrees);
        EXPECT_DOUBLE_EQ(c.degrees * RadiansPerDegree, c.radians);
        EXPECT_DOUBLE_EQ(c.radians * DegreesPerRadian, c.degrees);
    }
    // The longer spelling of pi is the same double
    EXPECT_EQ(Pi, 3.14159265358979323846);
}
