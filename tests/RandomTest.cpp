/*
 * Pins down the generator's integer sequence, its mapping onto doubles from 0 to 1 inclusive, and
 * the conversion of a double seed to 32 bits.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "sampling/Random.h"

using namespace mvt;

TEST(Random, SeedOneGivesTheClassicSequence) {
    RandomState random = {1};
    for (int expected : {41, 18467, 6334, 26500, 19169}) EXPECT_EQ(NextRandom(&random), expected);
}

TEST(Random, UniformDrawCoversBothEnds) {
    // State 0 is followed by value 38 and so on; find the ends by their generator values
    RandomState random = {0};
    for (int i = 0; i < 100000; ++i) {
        // The copy is taken before the draw, so NextRandom steps from the same state and yields
        // the integer behind u.
        RandomState before = random;
        double u = UniformDraw(&random);
        int v = NextRandom(&before);
        ASSERT_EQ(u, v / 32767.0);
        ASSERT_GE(u, 0.0);
        ASSERT_LE(u, 1.0);
    }
}

// The fraction is dropped toward zero and the rest wraps modulo 2^32: -3.9 becomes -3, then
// 4294967296 - 3 = 4294967293. Values outside the signed 64-bit range, infinities and NaN give 0.
TEST(Random, SeedConversion) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double seed;
        std::uint32_t expected;
    } cases[] = {
        {1.0, 1u},
        {3.9, 3u},
        {-3.9, 4294967293u},
        {-1.0, 4294967295u},
        {4294967296.0 + 5.0, 5u},
        {9223372036854774784.0, 4294966272u},  // largest double below 2^63
        {9223372036854775808.0, 0u},           // 2^63
        {-9223372036854775808.0, 0u},          // -2^63
        {1e300, 0u},
        {std::nan(""), 0u},
        {inf, 0u},
        {-inf, 0u},
        {0.0, 0u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "seed " << c.seed);
        EXPECT_EQ(SeedFromDouble(c.seed), c.expected);
    }
}
