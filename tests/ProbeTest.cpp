// scatter-probe's table building, checking and tracing, driven in-process;
// the traces go through the real module, loaded by path.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "tests/support/TableFixture.h"
#include "tests/support/TestFolder.h"
#include "tests/support/TraceOptions.h"
#include "tools/probe/system/OwnConsole.h"
#include "tools/probe/system/PluginLoader.h"
#include "tools/probe/bins/BinTables.h"
#include "tools/probe/sources/grids/CsvGridSource.h"
#include "tools/probe/sources/models/GaussianSource.h"
#include "tools/probe/tableset/DensityCsv.h"
#include "tools/probe/tableset/TableSetWriter.h"
#include "tools/probe/system/Sha256.h"
#include "tools/probe/bins/BinTables.h"
#include "tools/probe/trace/Trace.h"

using namespace probe;

static fs::path TestDirectory() {
    return fixture::TestFolder("probe-");
}

// The model is evaluated at the angle of each bin, so a drift or widening in it makes the bins
// differ. The set goes through the same writer as the CSV test below.
static void WriteGaussianSet(const fs::path& dir, const GaussianModel& model) {
    std::array<Density, BinCount> densities;
    for (int k = 0; k < BinCount; ++k) densities[k] = GaussianDensity(model, BinAngleDeg(k));
    WriteTablesFromDensities(dir, densities);
}

// The rays come last here but before the azimuth in TraceOptionsFor. Both are numbers that convert
// silently, so a swapped pair would still compile.
static TraceReport Trace(const fs::path& dir, double angle, double azimuth, std::int64_t rays) {
    return RunTrace(fixture::TraceOptionsFor(dir, angle, rays, azimuth));
}

TEST(ProbeTables, EvenWeightsGiveEvenLevels) {
    double weights[Grid];
    std::fill_n(weights, Grid, 1.0);
    auto levels = InverseCumulative(weights);
    // The 101 levels share the coordinates 0 to 127 evenly, 1.27 apart: level 50 lies at 63.5 and
    // level 100 at 127.
    for (int k = 0; k < LevelCount; ++k) EXPECT_NEAR(levels[k], 1.27 * k, 1e-9) << "level " << k;
}

TEST(ProbeTables, MadeTablesPassTheCheck) {
    fs::path dir = TestDirectory();
    GaussianModel model;
    model.centreAlpha = 0.011, model.sigmaAlpha = 0.0008, model.widen = 2.0;
    WriteGaussianSet(dir, model);
    CheckResult result = CheckTableSet(dir);
    // The streamed text is evaluated only when the expectation fails, so front() is never called
    // on an empty list.
    EXPECT_TRUE(result.faults.empty()) << result.faults.front().where << ": " << result.faults.front().problem;
    ASSERT_EQ(result.bins.size(), 5u);
    // The tolerance is under half a grid step, which is 0.03 / 127, about 2.4e-4.
    EXPECT_NEAR(result.bins[0].medianAlpha, 0.011, 1e-4);
    // The finished folder may hold table files only; a temporary file left by the writer fails
    // here.
    for (const fs::path& p : fs::directory_iterator(dir / "KTZ"))
        EXPECT_EQ(p.extension(), ".bin") << "left behind: " << p;
}

TEST(ProbeTrace, OffsetsMatchAnOffCentreAnisotropicSource) {
    // 200000 rays: the means' standard errors are below 5e-6, far inside 4e-5;
    // the widths must agree to 3 %, which leaves room for the tables' 101 levels
    fs::path dir = TestDirectory();
    GaussianModel model;
    // The centres differ in sign and size and the widths differ too, so swapped or mirrored axes
    // cannot pass.
    model.centreAlpha = 0.003, model.centreBeta = -0.002;
    model.sigmaAlpha = 0.0021, model.sigmaBeta = 0.0009;
    WriteGaussianSet(dir, model);
    // At 0 degrees one bin serves alone, at 12.5 the bins of 10 and 15 degrees mix. The expected
    // offsets are the same for every pair, so neither the mixing nor the azimuth may shift them.
    for (double angle : {0.0, 12.5}) {
        for (double azimuth : {0.0, 120.0}) {
            SCOPED_TRACE(testing::Message() << angle << " degrees, azimuth " << azimuth);
            TraceReport r = Trace(dir, angle, azimuth, 200000);
            EXPECT_EQ(r.scattered, 200000);
            EXPECT_GT(r.sampled.meanAlpha, 0.0);
            EXPECT_LT(r.sampled.meanBeta, 0.0);
            EXPECT_NEAR(r.sampled.meanAlpha, 0.003, 4e-5);
            EXPECT_NEAR(r.sampled.meanBeta, -0.002, 4e-5);
            EXPECT_NEAR(r.sampled.sdAlpha / 0.0021, 1.0, 0.03);
            EXPECT_NEAR(r.sampled.sdBeta / 0.0009, 1.0, 0.03);
            // The tables' own distribution fits at the 0.1 % level
            EXPECT_GT(r.tablesFit.pValue, 0.001) << "chi-square " << r.tablesFit.chiSquare;
        }
    }
}

TEST(ProbeTrace, TheMixOfBinsFollowsTheAngle) {
    // Lobes 0.005 apart with widths of 0.001: every ray shows which bin served it.
    // 100000 rays: the share's standard error is at most 0.0016; tolerance 0.01
    fs::path dir = TestDirectory();
    GaussianModel model;
    // The drift is spread over the 20 degrees from first bin to last, so the five lobes sit at
    // -0.01, -0.005, 0, 0.005 and 0.01.
    model.centreAlpha = -0.01, model.driftAlpha = 0.02;
    model.sigmaAlpha = 0.001, model.sigmaBeta = 0.001;
    WriteGaussianSet(dir, model);
    // The expected shares are 0.5, 0.98 and 0.6; for 13.0 that is (13 - 10) / 5. Keep multiples of
    // 5 out of this list: the formula gives 0 for 5.0, while the bin choice counts it as the end
    // of the band below, with nearly every draw on the upper bin.
    for (double angle : {2.5, 4.9, 13.0}) {
        SCOPED_TRACE(testing::Message() << angle << " degrees");
        TraceReport r = Trace(dir, angle, 45.0, 100000);
        // The plug-in compares the odds with draws v / 32767: exact to within one draw
        double expected = (angle - 5.0 * std::floor(angle / 5.0)) / 5.0;
        EXPECT_NEAR(r.expectedUpperShare, expected, 1.0 / 32767);
        // The share is optional, so it must be present before it is dereferenced below.
        ASSERT_TRUE(r.upperShare.has_value());
        EXPECT_NEAR(*r.upperShare, expected, 0.01);
    }
}

TEST(ProbeTables, CsvGridsKeepTheirOrientation) {
    // One hot spot at column 100 (alpha > 0), row 10 (near the top: beta > 0)
    fs::path dir = TestDirectory();
    std::vector<std::string> files;
    for (int k = 0; k < BinCount; ++k) {
        // The stream closes at the end of each pass, so every file is complete on disk before the
        // later loop reads it.
        std::ofstream out(dir / ("grid" + std::to_string(k) + ".csv"));
        // The spot is a 3 by 3 block of ones, symmetric about its middle, so the mean offset
        // should fall on the middle cell.
        for (int row = 0; row < Grid; ++row)
            for (int column = 0; column < Grid; ++column)
                out << (std::abs(row - 10) <= 1 && std::abs(column - 100) <= 1 ? 1.0 : 0.0)
                    << (column + 1 < Grid ? "," : "\n");
        files.push_back((dir / ("grid" + std::to_string(k) + ".csv")).string());
    }
    std::array<Density, BinCount> densities;
    for (int k = 0; k < BinCount; ++k) densities[k] = ReadDensityCsv(files[k]);
    WriteTablesFromDensities(dir / "set", densities);
    TraceReport r = Trace(dir / "set", 0.0, 0.0, 20000);
    // The tolerance is just over one grid step. The spot lies near alpha 0.0086 and beta 0.0126; a
    // transposed grid would put alpha near -0.0126.
    EXPECT_NEAR(r.sampled.meanAlpha, AlphaFromCoordinate(100), 2.5e-4);
    EXPECT_NEAR(r.sampled.meanBeta, BetaFromCoordinate(10), 2.5e-4);
}

TEST(ProbeCheck, EachClassOfFaultIsNamed) {
    fs::path dir = TestDirectory();
    // Returns a reference into the values, so assigning to the result edits the table in place. A
    // negative row selects the marginal. Blocks count from 0 here but from 1 in the messages, so
    // block 1 is reported as "block 2".
    auto levelAt = [](fixture::BinValues& v, int block, int row, int level) -> double& {
        std::size_t base = block * mvt::BlockValues + (row < 0 ? 0 : mvt::ConditionalOffset + row * LevelCount);
        return v[base + level];
    };
    struct Case {
        const char* what;
        // A std::function, because several of these lambdas capture levelAt, which a plain
        // function pointer cannot hold.
        std::function<void(const fs::path&)> spoil;
        const char* where;
        const char* problem;
    } cases[] = {
        {"missing", [](const fs::path& p) { fs::remove(p); }, "file", "does not exist"},
        {"short", [](const fs::path& p) { fixture::WriteBinFile(p, fixture::EvenBin(), 1000); }, "file", "holds 1000 bytes"},
        {"folder", [](const fs::path& p) { fs::remove(p); fs::create_directory(p); }, "file", "is a folder"},
        {"not a number", [&](const fs::path& p) {
             auto v = fixture::EvenBin(); levelAt(v, 1, 40, 3) = std::nan(""); fixture::WriteBinFile(p, v); },
         "block 2 (y-first) conditional row 40, level 3", "not a finite number"},
        {"below the grid", [&](const fs::path& p) {
             auto v = fixture::EvenBin(); levelAt(v, 0, -1, 0) = -0.5; fixture::WriteBinFile(p, v); },
         "block 1 (x-first) marginal, level 0", "outside 0..127"},
        {"above the grid", [&](const fs::path& p) {
             // Level 100 is the last of its row, so no later level falls below it and the range
             // fault stays the only one.
             auto v = fixture::EvenBin(); levelAt(v, 0, 127, 100) = 127.5; fixture::WriteBinFile(p, v); },
         "block 1 (x-first) conditional row 127, level 100", "outside 0..127"},
        {"decreasing", [&](const fs::path& p) {
             // Level 59 of an even table is about 74.9, so 10.0 falls below it. Level 61 rises
             // again, which leaves a single fault.
             auto v = fixture::EvenBin(); levelAt(v, 1, -1, 60) = 10.0; fixture::WriteBinFile(p, v); },
         "block 2 (y-first) marginal, level 60", "below the previous level"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The "folder" case leaves a directory where a table file belongs, so each case starts
        // from an empty place.
        fs::remove_all(dir / "KTZ");
        fixture::WriteTableSet(dir, [](int) { return fixture::EvenBin(); });
        // The set must pass before it is spoiled, or the fault found below could not be put down
        // to the spoiling.
        EXPECT_TRUE(CheckTableSet(dir).faults.empty());
        c.spoil(dir / "KTZ" / fixture::BinFileName(301));
        CheckResult result = CheckTableSet(dir);
        // Exactly one fault: a spoiled value must not set off others, and the indexing below needs
        // an entry.
        ASSERT_EQ(result.faults.size(), 1u);
        EXPECT_EQ(result.faults[0].file, (fs::path("KTZ") / fixture::BinFileName(301)).string());
        EXPECT_EQ(result.faults[0].where, c.where);
        EXPECT_NE(result.faults[0].problem.find(c.problem), std::string::npos) << result.faults[0].problem;
    }
}

TEST(ProbeDigest, Sha256MatchesKnownVectors) {
    struct Case {
        std::string bytes, digest;
    };
    // Three bytes fit in one 64-byte block of the hash; 100000 bytes fill 1562 blocks with 32 left
    // over, so the state must carry across blocks.
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {std::string(100000, 'a'), "6d1cf22d7cc09b085dfc25ee1a1f3ae0265804c607bc2074ad253bcc82fd81ee"},
    };
    fs::path file = fs::path("probe-digest.bin");
    for (const Case& c : cases) {
        EXPECT_EQ(probe::Sha256OfBytes(c.bytes), c.digest) << "of " << c.bytes.size() << " bytes";
        // The temporary stream closes at the end of this statement, before the file is hashed.
        // Binary mode keeps the bytes untranslated.
        std::ofstream(file, std::ios::binary) << c.bytes;
        EXPECT_EQ(probe::Sha256OfFile(file), c.digest) << "file of " << c.bytes.size() << " bytes";
    }
    fs::remove(file);
}

// Double-clicked (no arguments, the console its own), the tool waits for Enter before its window
// closes; run from a shell, or given a subcommand, never.
TEST(ProbeConsole, WaitsOnlyWhenDoubleClicked) {
    struct Case {
        // Counts the program name too, so 1 means no arguments were given.
        int argc;
        // Processes attached to the console: 1 is the tool alone, 2 a shell beside it, 0 no
        // console list. Only one argument together with one process waits.
        unsigned long processes;
        bool waits;
    } cases[] = {{1, 1, true}, {1, 2, false}, {1, 0, false}, {2, 1, false}, {3, 2, false}};
    for (const Case& k : cases)
        EXPECT_EQ(probe::ShouldWaitForEnter(k.argc, k.processes), k.waits) << k.argc << " arguments, " << k.processes << " processes";
    // Off Windows there is no console list: never a wait
#ifndef _WIN32
    EXPECT_EQ(probe::ConsoleProcesses(), 0u);
#endif
}
