#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "tests/support/GeneratorFixture.h"
#include "tests/support/TableFixture.h"
#include "sampling/OffsetSampling.h"

using namespace mvt;

// A bin built from file-order values, as the store would hold it.
static std::unique_ptr<BinTables> MakeBin(const fixture::BinValues& values) {
    auto bin = std::make_unique<BinTables>();
    std::memcpy(bin.get(), values.data(), sizeof(BinTables));
    return bin;
}

static double* Conditional(fixture::BinValues& values, int block, int row) {
    return values.data() + block * BlockValues + ConditionalOffset + row * Levels;
}
static double* Marginal(fixture::BinValues& values, int block) {
    return values.data() + block * BlockValues + MarginalOffset;
}

TEST(LinearLookup, InterpolatesBetweenLevels) {
    double row[Levels];
    for (int k = 0; k < Levels; ++k) row[k] = k * k;
    struct Case {
        double x, expected;
    } cases[] = {{0.0, 0.0}, {2.0, 4.0}, {2.5, 6.5}, {2.25, 5.25}, {99.5, 9900.5}, {100.0, 10000.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "x " << c.x);
        EXPECT_DOUBLE_EQ(LinearLookup(row, c.x), c.expected);
    }
}

TEST(OffsetSampling, CentredTablesGiveNoOffset) {
    auto bin = MakeBin(fixture::ConstantBin(63.5));
    for (double s : {0.0, 0.3, 0.7, 1.0}) {
        SCOPED_TRACE(testing::Message() << "s " << s);
        Offsets o = OffsetsFromPercentiles(*bin, 37.0, 81.5, s);
        EXPECT_EQ(o.alpha, 0.0);
        EXPECT_EQ(o.beta, 0.0);
        EXPECT_EQ(o.sigma, 0.0);
    }
}

TEST(OffsetSampling, EvenTablesSpreadOverTheGridInBothBlocks) {
    // Coordinate 1.27 k maps to 0.0003 k - 0.015; the second axis runs backwards
    auto bin = MakeBin(fixture::EvenBin());
    auto offset = [](double percent) { return 0.0003 * percent - 0.015; };
    struct Case {
        double p, q, s;
        double alpha, beta;
    } cases[] = {
        // Block 1: q sets the first axis, p the second
        {50.0, 50.0, 0.3, 0.0, 0.0},
        {100.0, 100.0, 0.3, 0.015, -0.015},
        {25.0, 100.0, 0.3, 0.015, -offset(25.0)},
        {100.0, 10.0, 0.3, offset(10.0), -0.015},
        {0.0, 0.0, 0.0, -0.015, 0.015},
        // Block 2: q sets the second axis, p the first
        {25.0, 100.0, 0.7, offset(25.0), -0.015},
        {100.0, 10.0, 0.7, 0.015, -offset(10.0)},
        {12.5, 62.5, 1.0, offset(12.5), -offset(62.5)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "p " << c.p << " q " << c.q << " s " << c.s);
        Offsets o = OffsetsFromPercentiles(*bin, c.p, c.q, c.s);
        EXPECT_NEAR(o.alpha, c.alpha, 1e-15);
        EXPECT_NEAR(o.beta, c.beta, 1e-15);
        EXPECT_DOUBLE_EQ(o.sigma, o.alpha * o.alpha + o.beta * o.beta);
    }
}

TEST(OffsetSampling, RowsAtAndBeyondTheGridEdge) {
    // Row 0 holds 10, row 127 holds 20, the rest 60: w shows which rows were read
    struct Case {
        double marginal;
        double w;
    } cases[] = {
        {127.0, 20.0},       // row 127 alone
        {127.5, 10.0},       // half of row 127; row 128 does not exist
        {126.5, 40.0},       // half of row 126, half of row 127
        {-0.5, 5.0},         // half of row 0; row -1 does not exist
        {0.0, 10.0},         // row 0 alone
        {-3.0, 0.0},         // no row at all
        {500.0, 0.0},        // far outside
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "marginal entry " << c.marginal);
        fixture::BinValues values = fixture::ConstantBin(60.0);
        std::fill_n(Marginal(values, 0), Levels, c.marginal);
        std::fill_n(Conditional(values, 0, 0), Levels, 10.0);
        std::fill_n(Conditional(values, 0, 127), Levels, 20.0);
        auto bin = MakeBin(values);
        Offsets o = OffsetsFromPercentiles(*bin, 40.0, 60.0, 0.2);
        double y = (0.015 - o.beta) * 127.0 / 0.03;
        double x = (o.alpha + 0.015) * 127.0 / 0.03;
        EXPECT_NEAR(x, c.marginal, 1e-9);
        EXPECT_NEAR(y, c.w, 1e-9);
    }
}

TEST(OffsetSampling, NonNumberEntriesGiveNonNumberSigma) {
    fixture::BinValues values = fixture::ConstantBin(std::nan(""));
    auto bin = MakeBin(values);
    for (double s : {0.2, 0.8}) EXPECT_TRUE(std::isnan(OffsetsFromPercentiles(*bin, 50, 50, s).sigma));
}

// The attempt's percentiles as drawn from `seed`, skipping `skipped` values first.
static Offsets ExpectedFromSeed(const BinTables& bin, std::uint32_t seed, int skipped) {
    RandomState random = {seed};
    for (int i = 0; i < skipped; ++i) NextRandom(&random);
    double p = UniformDraw(&random), q = UniformDraw(&random), s = UniformDraw(&random);
    return OffsetsFromPercentiles(bin, 100.0 * p, 100.0 * q, s);
}

TEST(OffsetSampling, DrawsPThenQThenSAndRedrawsZeros) {
    // Distinct marginals and conditionals so that a swap of draws shows
    fixture::BinValues values = fixture::EvenBin();
    for (int k = 0; k < Levels; ++k) Marginal(values, 1)[k] = 0.5 * 1.27 * k;
    auto bin = MakeBin(values);
    WorkingTables tables = {bin.get(), 101};
    struct Case {
        const char* what;
        std::uint32_t seed;
        int skipped;  // values an abandoned attempt consumed
    } cases[] = {
        {"seed 1", 1u, 0},
        {"seed 12345", 12345u, 0},
        {"p is 0", fixture::SeedWithZeroFirst(), 1},
        {"q is 0", fixture::SeedWithZeroSecond(), 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RandomState random = {c.seed};
        Offsets o = SampleOffsets(tables, &random);
        Offsets expected = ExpectedFromSeed(*bin, c.seed, c.skipped);
        EXPECT_EQ(o.alpha, expected.alpha);
        EXPECT_EQ(o.beta, expected.beta);
        RandomState after = {c.seed};
        for (int i = 0; i < c.skipped + 3; ++i) NextRandom(&after);
        EXPECT_EQ(random.state, after.state);
    }
}

TEST(OffsetSampling, BlocksAreChosenAtEvenOdds) {
    // Block 1 centred, block 2 off-centre: count which block served
    fixture::BinValues values = fixture::ConstantBin(63.5);
    std::fill_n(Marginal(values, 1), Levels, 100.0);
    auto bin = MakeBin(values);
    WorkingTables tables = {bin.get(), 101};
    RandomState random = {99};
    int secondBlock = 0;
    const int attempts = 40000;  // standard error 0.0025; tolerance 0.015
    for (int i = 0; i < attempts; ++i) secondBlock += SampleOffsets(tables, &random).beta != 0.0;
    EXPECT_NEAR(secondBlock / double(attempts), 0.5, 0.015);
}
