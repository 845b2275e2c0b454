// scatter-probe tables, driven in-process: the sources' input checks, the
// CSV grids' numbers read and written exactly, and a set written whole or not
// at all with a failure injected at every step; the terminal table condenses
// only the warnings that agree.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <csignal>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <sstream>

#include "tests/support/TableFixture.h"
#include "tests/support/TestFolder.h"
#include "tools/probe/geometry/Geometry.h"
#include "tools/probe/bins/BinTables.h"
#include "tools/probe/sources/grids/CsvGridSource.h"
#include "tools/probe/sources/models/GaussianSource.h"
#include "tools/probe/tableset/DensityCsv.h"
#include "tools/probe/tableset/TableSetRecord.h"
#include "tools/probe/tableset/TableSetWriter.h"
#include "tools/probe/system/FileLock.h"
#include "tools/probe/system/Interrupts.h"
#include "tools/probe/system/OutputFile.h"
#include "tools/probe/system/UsageError.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

using namespace probe;

// Exercises the probe code by calling its functions directly and comparing exact values, refusal
// messages and the contents of folders. Cases mostly sit in local tables and run in a loop under
// SCOPED_TRACE, so a failure names its case. Text or model parameters become a Density,
// BuildBinFile turns that into a table, and the write tests hand densities, tables and a record to
// WriteTableSetWhole. Those tests compare snapshots of the folder from before and after the write.
// Disk syncing and interrupt handling are state of the whole process, so a test that changes them
// has to put them back before it ends.
static fs::path TestDirectory() {
    return fixture::TestFolder("tables-");
}

// Expect `call` to throw an E whose message holds `message`.
template <class E, class F>
static void ExpectRefusal(F call, const std::string& message) {
    // Only E is caught. An exception of another type leaves this helper and fails the whole test,
    // so a refusal of the wrong kind cannot pass. The failures recorded here are non-fatal, which
    // lets a caller's loop go on to its next case.
    try {
        call();
        ADD_FAILURE() << "accepted";
    } catch (const E& e) {
        EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
    }
}

// A grid of `rows` by `columns` ones with one cell (row 5, column 7) replaced by `cell`.
static std::string GridWith(const std::string& cell, int rows = Grid, int columns = Grid) {
    std::string text;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c) text += (r == 5 && c == 7 ? cell : "1") + std::string(c + 1 < columns ? "," : "\n");
    return text;
}

TEST(ProbeTablesCsv, EveryFiniteNonNegativeNumberIsRead) {
    // The cell lies in the middle of a row, so the carriage return in " 3 \r" has a comma after it
    // and has to count as blank, not as the end of a line. 1e-400 is below the smallest subnormal
    // and reads as 0, and "-0" passes because it compares equal to 0.0.
    struct Case {
        const char* cell;
        double value;
    } cases[] = {
        {"1e-310", 1e-310},           {"7.9e-323", 7.9e-323},   {"4.9e-324", 4.9e-324},
        {"1e-400", 0.0},              {"0", 0.0},               {"-0", 0.0},
        {"+2.5", 2.5},                {" 3 \r", 3.0},           {"1.7976931348623157e308", DBL_MAX},
        {"0.30000000000000004", 0.1 + 0.2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cell);
        std::istringstream in(GridWith(c.cell));
        Density d = ParseDensityCsv(in, "grid.csv");
        // The first index is the column and the second the row, so the cell at row 5, column 7 is
        // found at (7, 5). The comparison is exact: a parser that is off by one unit in the last
        // place fails.
        EXPECT_EQ(d.at(7, 5), c.value);
    }
}

TEST(ProbeTablesCsv, GridsNearTheEndsOfTheDoubleRangeGiveTheirWindowPowerAndMoments) {
    // An off-centre Gaussian written as CSV at its own scale and at scales whose largest value is near either
    // end of the double range: the window power scales with it (to 1e-12), centre and width do not move, and the
    // tables are those of the unscaled grid (to 1e-9 of a grid step; 1e-6 where the tails are subnormal)
    auto gridText = [](double peak) {
        std::string text;
        char number[40];
        for (int y = Grid - 1; y >= 0; --y)
            for (int x = 0; x < Grid; ++x) {
                double a = (AlphaFromCoordinate(x) - 0.002) / 0.003, b = (BetaFromCoordinate(y) + 0.001) / 0.002;
                // Seventeen significant digits are enough for any double to read back as the same
                // value, so differences found later come from the scale and not from the text. At
                // a peak of 1e-310 even the centre is subnormal, and the tails round to 0.
                std::snprintf(number, sizeof number, "%.17g", peak * std::exp(-0.5 * (a * a + b * b)));
                text += number + std::string(x + 1 < Grid ? "," : "\n");
            }
        return text;
    };
    std::istringstream plainText(gridText(1.0));
    Density plain = ParseDensityCsv(plainText, "plain.csv");
    // These results at a peak of 1 are the reference for each scale below. Every grid comes from
    // the same lambda with the same layout, so the peak is all that differs.
    double w = WindowPowerOfGrid(plain);
    LobeMoments m = MomentsOfDensity(plain);
    BinFile tables = BuildBinFile(plain);
    for (double peak : {1.7e308, DBL_MAX, 1e300, 1e-300, 1e-310}) {
        SCOPED_TRACE(testing::Message() << "largest value " << peak);
        std::istringstream in(gridText(peak));
        Density scaled = ParseDensityCsv(in, "scaled.csv");
        // The looser bound applies to 1e-310 alone: 1e-300 is not below the limit and still has to
        // meet 1e-12. Dividing by the expected power makes this a relative error, which an
        // absolute one could not be across some 600 decades.
        EXPECT_NEAR(WindowPowerOfGrid(scaled) / (w * peak), 1.0, peak < 1e-300 ? 1e-6 : 1e-12);
        // Subnormal values keep fewer digits
        LobeMoments s = MomentsOfDensity(scaled);
        double tolerance = peak < 1e-300 ? 1e-8 : 1e-12;
        EXPECT_NEAR(s.centreAlpha, m.centreAlpha, tolerance);
        EXPECT_NEAR(s.centreBeta, m.centreBeta, tolerance);
        EXPECT_NEAR(s.sdAlpha, m.sdAlpha, tolerance);
        EXPECT_NEAR(s.sdBeta, m.sdBeta, tolerance);
        // The tables, in grid coordinates; where the tails are subnormal, or vanish, their rows differ as the values do
        BinFile again = BuildBinFile(scaled);
        double apart = 0.0;
        for (std::size_t i = 0; i < tables.values.size(); ++i)
            apart = std::fmax(apart, std::fabs(again.values[i] - tables.values[i]));
        // The three large peaks must meet 1e-9 and 1e-300 must meet 1e-6. For 1e-310 neither
        // branch runs, so that grid is checked by its power and moments only.
        if (peak >= 1e200) EXPECT_LT(apart, 1e-9);
        else if (peak >= 1e-300) EXPECT_LT(apart, 1e-6);
    }
}

TEST(ProbeTablesCsv, LineEndsAndAByteOrderMarkAreRead) {
    // Each row counts 1, 2, up to 128, so the corner cells show that no column was lost or
    // shifted: (0, 0) has to be 1 and (127, 127) has to be 128. A byte order mark taken as part of
    // the first cell would spoil the former.
    std::string row;
    for (int c = 0; c < Grid; ++c) row += std::to_string(c + 1) + (c + 1 < Grid ? "," : "");
    auto grid = [&](const std::string& start, const std::string& end) {
        std::string text = start;
        for (int r = 0; r < Grid; ++r) text += row + end;
        return text;
    };
    struct Case {
        const char* what;
        std::string text;
    } cases[] = {
        {"line feeds", grid("", "\n")},
        {"carriage returns and line feeds", grid("", "\r\n")},
        {"a byte order mark", grid("\xEF\xBB\xBF", "\r\n")},
        {"blank lines between", grid("\n\r\n", "\n\r\n")},
        {"carriage returns alone, as old Mac files end lines", grid("", "\r")},
        {"blank lines of carriage returns alone", grid("\r\r", "\r\r")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::istringstream in(c.text);
        Density d = ParseDensityCsv(in, "grid.csv");
        EXPECT_EQ(d.at(0, 0), 1.0);
        EXPECT_EQ(d.at(Grid - 1, Grid - 1), Grid);
    }
}

TEST(ProbeTablesCsv, GridsThatAreNoDensityAreNamedWithTheirLine) {
    // Each grid parsed from text and read from a file of the same name: both name it, and the line
    fs::path dir = TestDirectory();
    struct Case {
        const char* what;
        std::string text;
        const char* message;
    } cases[] = {
        {"too few rows", GridWith("1", 127, Grid), ": 127 rows, not 128"},
        {"too many rows", GridWith("1", 129, Grid), ":129: more than 128 rows"},
        {"too few columns", GridWith("1", Grid, 127), ":1: 127 columns, not 128"},
        {"too many columns", GridWith("1", Grid, 129), ":1: more than 128 columns"},
        {"a word", GridWith("lobe"), ":6: column 8 is not a number"},
        {"a negative value", GridWith("-2"), ":6: column 8 is negative"},
        {"a negative subnormal", GridWith("-1e-310"), ":6: column 8 is negative"},
        {"past the largest double", GridWith("1e400"), ":6: column 8 is beyond the largest finite number"},
        {"infinity", GridWith("inf"), ":6: column 8 is not finite"},
        {"not a number", GridWith("nan"), ":6: column 8 is not finite"},
        {"a hexadecimal number", GridWith("0x10"), ":6: column 8 is not a number"},
        {"an empty cell", GridWith(""), ":6: column 8 is not a number"},
        {"two numbers in a cell", GridWith("1 2"), ":6: column 8 is not a number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::istringstream in(c.text);
        ExpectRefusal<std::runtime_error>([&] { ParseDensityCsv(in, "grid.csv"); }, std::string("grid.csv") + c.message);
        fs::path path = dir / "grid.csv";
        // The temporary stream closes at the end of this statement, so the text is on file before
        // ReadDensityCsv opens it. Each case overwrites the file of the one before.
        std::ofstream(path) << c.text;
        ExpectRefusal<std::runtime_error>([&] { ReadDensityCsv(path.string()); }, path.string() + c.message);
    }
}

TEST(ProbeTablesCsv, WrittenDensitiesReadBackExactly) {
    // Values with no short decimal form, at the ends of the range and subnormal
    const double values[] = {7.9e-323, 5e-324, DBL_MIN, DBL_MAX, 1.0 / 3.0, 0.1 + 0.2, std::exp(-700.0),
                             std::nextafter(1.0, 2.0), 0.0};
    fs::path dir = TestDirectory();
    // Nine values are repeated through the grid and every seventh cell is halved. As 9 and 7 share
    // no factor, each value turns up both whole and halved within 63 cells, for example DBL_MIN /
    // 2, which is subnormal. Half of 5e-324 rounds to 0.
    Density density;
    for (std::size_t i = 0; i < density.values.size(); ++i)
        density.values[i] = values[i % std::size(values)] * (i % 7 == 3 ? 0.5 : 1.0);
    WriteDensityCsv(dir / "density.csv", density);
    Density back = ReadDensityCsv((dir / "density.csv").string());
    // Comparing the bytes is stricter than ==, which would let -0 pass for 0. ASSERT stops at the
    // first difference instead of reporting one for each cell.
    for (std::size_t i = 0; i < density.values.size(); ++i)
        ASSERT_EQ(std::memcmp(&back.values[i], &density.values[i], sizeof(double)), 0)
            << "value " << i << ": wrote " << density.values[i] << ", read " << back.values[i];
}

TEST(ProbeTablesCsv, OnlyBoundedLinesOfRegularFilesAreRead) {
    fs::path dir = TestDirectory();
    fs::create_directory(dir / "folder");
    // One byte over the limit, so the bound itself is tested. The second file starts with a blank
    // line, which still counts in the numbering, and then holds only spaces with no line end: a
    // long line is refused even if it is blank.
    std::ofstream(dir / "long.csv") << std::string(MaxCsvLineBytes + 1, '1') << "\n";
    std::ofstream(dir / "long-second.csv") << " \n" << std::string(3 * MaxCsvLineBytes, ' ');
    struct Case {
        std::string path;
        std::string message;
    } cases[] = {
        {(dir / "folder").string(), "folder: is a folder, not a file"},
        {(dir / "absent.csv").string(), "absent.csv: does not exist"},
        {(dir / "long.csv").string(), "long.csv:1: the line is longer than 1048576 bytes"},
        {(dir / "long-second.csv").string(), "long-second.csv:2: the line is longer than 1048576 bytes"},
#ifndef _WIN32
        {"/dev/zero", "/dev/zero: is a device, not a regular file"},
        {(dir / "fifo").string(), "fifo: is a FIFO, not a regular file"},
#endif
    };
#ifndef _WIN32
    // The table above holds only the path, so making the FIFO here is early enough. Nobody writes
    // to it, and opening it for reading in the ordinary way would wait forever, just as /dev/zero
    // never reaches a line end. Both therefore have to be refused by their file type, before any
    // reading.
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        ExpectRefusal<std::runtime_error>([&] { ReadDensityCsv(c.path); }, c.message);
    }
}

TEST(ProbeTablesGaussian, ParametersTheGridCannotHoldAreRefused) {
    auto model = [](std::function<void(GaussianModel&)> change) {
        GaussianModel m;
        change(m);
        return m;
    };
    struct Case {
        const char* what;
        GaussianModel model;
        const char* message;
    } cases[] = {
        {"a width far below the grid step", model([](auto& m) { m.sigmaAlpha = 1e-6; }),
         "--sigma-alpha 1e-06 gives a width of 1e-06, below half a grid step"},
        {"a width just below half a step", model([](auto& m) { m.sigmaBeta = 0.000118; }), "--sigma-beta 0.000118"},
        {"a width narrowed below it by 20 deg", model([](auto& m) { m.sigmaBeta = 0.0002, m.widen = 0.5; }),
         "--sigma-beta 0.0002 (times --widen at 20 deg) gives a width of 0.0001"},
        {"a width that overflows at 20 deg", model([](auto& m) { m.sigmaAlpha = 1e308, m.widen = 10; }),
         "--sigma-alpha (times --widen at 20 deg) is not a finite width"},
        {"a zero width", model([](auto& m) { m.sigmaAlpha = 0.0; }), "--sigma-alpha 0: the Gaussian's widths must be positive"},
        {"a negative width", model([](auto& m) { m.sigmaBeta = -0.002; }), "--sigma-beta -0.002: the Gaussian's widths"},
        {"no widening", model([](auto& m) { m.widen = 0.0; }), "--widen 0 must be positive"},
        {"a shrinking widening", model([](auto& m) { m.widen = -1.0; }), "--widen -1 must be positive"},
        {"a width not a number", model([](auto& m) { m.sigmaAlpha = std::nan(""); }), "--sigma-alpha nan is not a finite"},
        {"an infinite centre", model([](auto& m) { m.centreBeta = HUGE_VAL; }), "--centre-beta inf is not a finite"},
        {"a drift not a number", model([](auto& m) { m.driftAlpha = -std::nan(""); }), "--drift-alpha"},
        {"an infinite widening", model([](auto& m) { m.widen = HUGE_VAL; }), "--widen inf is not a finite"},
        {"a centre far off the grid", model([](auto& m) { m.centreAlpha = 1e300; }),
         "bin 101 (0 deg): the centre (1e+300, 0) lies so far outside"},
        {"a centre drifting far off the grid", model([](auto& m) { m.driftBeta = -1.0; }),
         "bin 201 (5 deg): the centre (0, -0.25) lies so far outside"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ExpectRefusal<UsageError>([&] { GaussianDensities(c.model); }, c.message);
    }
    // Half a grid step itself is resolved
    GaussianModel narrowest;
    narrowest.sigmaAlpha = narrowest.sigmaBeta = MinGaussianWidth;
    EXPECT_NO_THROW(GaussianDensities(narrowest));

    // The least width a refusal names is one that passes, given as printed
    struct Narrow {
        double sigma, widen;
    } narrow[] = {{0.00011811, 1.0}, {1e-6, 1.0}, {0.0002, 0.5}, {0.00011811, 0.999999}};
    for (const Narrow& n : narrow) {
        SCOPED_TRACE("--sigma-alpha " + std::to_string(n.sigma) + " --widen " + std::to_string(n.widen));
        GaussianModel m;
        m.sigmaAlpha = n.sigma, m.widen = n.widen, m.sigmaBeta = 0.003;
        std::string message;
        try {
            RefuseUnusableGaussianModel(m);
        } catch (const UsageError& e) {
            message = e.what();
        }
        std::size_t at = message.find("give --sigma-alpha ");
        ASSERT_NE(at, std::string::npos) << message;
        m.sigmaAlpha = std::strtod(message.c_str() + at + 19, nullptr);
        EXPECT_NO_THROW(RefuseUnusableGaussianModel(m)) << message;
    }
}

TEST(ProbeTablesGaussian, BinsWhoseLobeLeavesTheGridAreWarnedAbout) {
    // Outside shares from the normal distribution: at a centre of 0 and a width
    // of 0.00497 (3.02 widths to each edge) 0.5 % of the lobe is off the grid,
    // at 0.0058 (2.59 widths) 1.9 %; a centre on the edge loses half the lobe.
    auto model = [](double centre, double drift, double sigma) {
        GaussianModel m;
        m.centreAlpha = centre, m.driftAlpha = drift, m.sigmaAlpha = m.sigmaBeta = sigma;
        return m;
    };
    struct Case {
        const char* what;
        GaussianModel model;
        std::set<int> warned;  // bin ids
        const char* share;     // as printed for the first one warned about
    } cases[] = {
        {"a centred narrow lobe", model(0.0, 0.0, 0.003), {}, ""},
        {"0.5 % outside", model(0.0, 0.0, 0.00497), {}, ""},
        {"1.9 % outside", model(0.0, 0.0, 0.0058), {101, 201, 301, 401, 501}, "1.9"},
        {"a centre drifting to +0.020", model(0.0, 0.02, 0.001), {401, 501}, "50 %"},
        {"a flat lobe", model(0.0, 0.0, 1e300), {101, 201, 301, 401, 501}, "100 %"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GaussianSet set = GaussianDensities(c.model);
        std::set<int> warned;
        std::string first;
        // Warnings are stored by index and the expected sets hold bin ids, hence BinId. The text
        // of the first warning is kept because the share is checked on that one alone.
        for (int k = 0; k < BinCount; ++k) {
            if (set.warnings[k].empty()) continue;
            warned.insert(BinId(k));
            EXPECT_EQ(set.warnings[k].size(), 1u);
            EXPECT_NE(set.warnings[k][0].find("bin " + std::to_string(BinId(k))), std::string::npos);
            if (first.empty()) first = set.warnings[k][0];
        }
        EXPECT_EQ(warned, c.warned) << first;
        if (!c.warned.empty()) {
            EXPECT_NE(first.find(c.share), std::string::npos) << first;
        }
    }
}

TEST(ProbeTablesBuild, TheTablesDoNotDependOnTheDensitysScale) {
    // An uneven lobe of small whole numbers, off the centre
    Density unit;
    // Values run from 1 to 5 in an uneven pattern, with zeros outside the lobe, so a table with
    // its axes swapped or mirrored would not match by symmetry.
    for (int x = 0; x < Grid; ++x)
        for (int y = 0; y < Grid; ++y) unit.at(x, y) = x > 20 && x < 90 && y > 40 ? 1 + (x * 7 + y * 3) % 5 : 0;
    BinFile expected = BuildBinFile(unit);
    // Whole multiples of the smallest subnormal are exact; so are the others' products, to rounding
    struct Case {
        const char* what;
        double scale;
    } cases[] = {
        {"the smallest subnormal", std::numeric_limits<double>::denorm_min()},
        {"subnormal", 1e-310},
        {"a tenth", 0.1},
        {"1e300", 1e300},
        {"near the largest finite number", 3e307},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Density scaled = unit;
        // At 3e307 the largest cell is 5 * 3e307 = 1.5e308, still finite, but a plain sum of two
        // such cells overflows. At the smallest subnormal the cells are 1 to 5 units, and any
        // further scaling down would lose them.
        for (double& v : scaled.values) v *= c.scale;
        BinFile file = BuildBinFile(scaled);
        // The negated comparison below counts a NaN as differing, which a plain > would miss. Only
        // the number of differences and the first index are kept, so a bad table gives one
        // message.
        std::size_t differing = 0, first = 0;
        for (std::size_t i = 0; i < file.values.size(); ++i)
            if (!(std::fabs(file.values[i] - expected.values[i]) <= 1e-9) && differing++ == 0) first = i;
        EXPECT_EQ(differing, 0u) << "first at value " << first << ": " << file.values[first] << " against "
                                 << expected.values[first];
    }
}

// Every file below `dir` with its contents, hidden ones included.
static std::map<std::string, std::string> Snapshot(const fs::path& dir) {
    std::map<std::string, std::string> files;
    // A folder that does not exist gives the same empty map as an empty one.
    if (!fs::exists(dir)) return files;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(dir)) {
        // Forward slashes on every platform, so that keys such as "KTZ/OTHER00101.bin" can be
        // looked up as written.
        std::string name = fs::relative(e.path(), dir).generic_string();
        if (e.is_directory()) {
            // Folders get an entry of their own, with a slash at the end, so that an empty folder
            // left behind shows up in a comparison too.
            files[name + "/"] = "";
        } else {
            std::ifstream in(e.path(), std::ios::binary);
            files[name] = std::string(std::istreambuf_iterator<char>(in), {});
        }
    }
    return files;
}

// A set whose every file differs from the old one's.
static TableSetContents NewContents(const std::string& record) {
    GaussianModel model;
    // Moves the lobe off the default centre.
    model.centreAlpha = 0.004;
    TableSetContents contents;
    contents.densities = GaussianDensities(model).densities;
    // Each table is built from the density stored beside it, so the tables and their sources in
    // the set agree.
    for (int k = 0; k < BinCount; ++k) contents.bins[k] = BuildBinFile(contents.densities[k]);
    contents.record = record;
    return contents;
}

// A host's data folder: its own files, another model's table in KTZ/, and an old set.
static void WriteHostFolder(const fs::path& dir) {
    fs::create_directories(dir / "KTZ");
    fs::create_directories(dir / "macros");
    std::ofstream(dir / "host.ini") << "[paths]\n";
    std::ofstream(dir / "macros" / "run.txt") << "keep me\n";
    std::ofstream(dir / "KTZ" / "OTHER00101.bin") << "another model's table";
    fixture::WriteTableSet(dir, [](int) { return fixture::EvenBin(); });
    fs::create_directories(dir / SourceFolder);
    // The text differs from bin to bin, so old files put back under each other's names would be
    // noticed. It need not be valid CSV, since the old set is only compared byte by byte.
    for (int k = 0; k < BinCount; ++k) std::ofstream(SourceDensityPath(dir, k)) << "old density " << k;
    std::ofstream(dir / TableSetRecord) << "{\"old\": true}";
}

TEST(ProbeTablesWrite, AFailureAtAnyStepLeavesTheOldSetAndNothingElse) {
    // Some 150 sets are written: without waiting for the disk each time (the command-line tests do)
    SetSyncToDisk(false);
    struct SyncAgain {
        ~SyncAgain() { SetSyncToDisk(true); }
    } syncAgain;
    fs::path root = TestDirectory();
    struct Case {
        const char* what;
        bool hostFolder;  // false: the folder does not exist yet
        std::string record;
        bool userFiles = false;  // a user puts files in the folder as the step fails: they stay, and their folders
    } cases[] = {
        {"into a host's folder, with a record", true, "{\"new\": true}"},
        {"into a host's folder, without a record", true, ""},
        {"into a folder not there yet", false, "{\"new\": true}"},
        {"into a folder not there yet, a user's files put in it meanwhile", false, "{\"new\": true}", true},
    };
    // A user's notes in the folder, and a file in its KTZ/ once the write has made it: what they add to a snapshot
    auto putUserFiles = [](const fs::path& dir) {
        std::map<std::string, std::string> added;
        if (!fs::exists(dir)) return added;
        std::ofstream(dir / "mynotes.txt", std::ios::binary) << "notes\n";
        added = {{"base/", ""}, {"base/mynotes.txt", "notes\n"}};
        if (!fs::exists(dir / "KTZ")) return added;
        std::ofstream(dir / "KTZ" / "other.bin", std::ios::binary) << "x\n";
        added.insert({{"base/KTZ/", ""}, {"base/KTZ/other.bin", "x\n"}});
        return added;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::path dir = root / "base";
        TableSetContents contents = NewContents(c.record);

        // Learn the steps from a run that succeeds
        std::vector<std::string> steps;
        fs::remove_all(root);
        if (c.hostFolder) WriteHostFolder(dir);
        WriteTableSetWhole(dir, contents, [&](const std::string& step) { steps.push_back(step); });
        ASSERT_GE(steps.size(), 12u);

        // Fail at each in turn: afterwards every file is as it was before, and the user's files beside
        for (const std::string& failing : steps) {
            SCOPED_TRACE("failing at: " + failing);
            fs::remove_all(root);
            fs::create_directories(root);
            if (c.hostFolder) WriteHostFolder(dir);
            auto expected = Snapshot(root);
            auto fail = [&](const std::string& step) {
                if (step != failing) return;
                if (c.userFiles) expected.merge(putUserFiles(dir));
                throw std::runtime_error("injected failure");
            };
            ExpectRefusal<std::runtime_error>([&] { WriteTableSetWhole(dir, contents, fail); },
                                              dir.string() + ": the table set was not written (injected failure); " +
                                                  (c.hostFolder ? "the old set is as it was" : "nothing is left behind"));
            EXPECT_EQ(Snapshot(root), expected);

            // Ctrl-C during that step stops the write at the next one, the old set put back
            fs::remove_all(root);
            fs::create_directories(root);
            if (c.hostFolder) WriteHostFolder(dir);
            expected = Snapshot(root);
            CatchInterrupts(InterruptMode::DeferAll);
            auto interrupt = [&](const std::string& step) {
                if (step != failing) return;
                if (c.userFiles) expected.merge(putUserFiles(dir));
                std::raise(SIGINT);
            };
            EXPECT_THROW(WriteTableSetWhole(dir, contents, interrupt), Interrupted);
            ReleaseInterrupts();
            EXPECT_EQ(Snapshot(root), expected);
        }
    }
}

TEST(ProbeInterrupts, DeferringKeepsEveryOneAStopLetsTheSecondEndTheProgram) {
    // Deferred: every Ctrl-C and termination request is recorded, the handler staying in place
    RequestInterrupt();
    CatchInterrupts(InterruptMode::DeferAll);
    EXPECT_FALSE(InterruptRequested()) << "an interrupt from before was kept";
    // SIGINT comes twice because some platforms reset a handler to the default once it has run;
    // the second one would then end the program.
    for (int signal : {SIGINT, SIGINT, SIGTERM}) std::raise(signal);
    EXPECT_TRUE(InterruptRequested());
    ExpectRefusal<Interrupted>([] { StopIfInterrupted("the step"); }, "interrupted: the step");
    ReleaseInterrupts();
    EXPECT_FALSE(InterruptRequested());
    EXPECT_NO_THROW(StopIfInterrupted("the step"));

    // Stopping once: the first Ctrl-C is recorded, the next gets the default handling, which ends the program
    CatchInterrupts(InterruptMode::StopOnce);
    std::raise(SIGINT);
    EXPECT_TRUE(InterruptRequested());
    // std::signal returns the handler that was in place, so the default is proved without raising
    // a second SIGINT, which would end the test program.
    EXPECT_EQ(std::signal(SIGINT, SIG_IGN), SIG_DFL);
    ReleaseInterrupts();
}

TEST(ProbeTablesWrite, ASetReplacesOnlyWhatItWrites) {
    fs::path dir = TestDirectory() / "host";
    for (std::string record : {"{\"new\": true}", ""}) {
        SCOPED_TRACE("record: " + record);
        // The second pass must start from the old set again, with its record, or the removal of
        // that record would not be tested.
        fs::remove_all(dir);
        WriteHostFolder(dir);
        auto before = Snapshot(dir);
        TableSetContents contents = NewContents(record);
        WriteTableSetWhole(dir, contents);
        auto after = Snapshot(dir);

        // The host's own files and the other table stay; the set is the new one throughout
        for (const char* kept : {"host.ini", "macros/run.txt", "KTZ/OTHER00101.bin"})
            EXPECT_EQ(after[kept], before[kept]) << kept;
        for (int k = 0; k < BinCount; ++k) {
            std::string bin = "KTZ/" + fixture::BinFileName(BinId(k));
            // A table file is the bare bytes of the values in memory, with no header, so it is
            // compared with them directly.
            EXPECT_EQ(after[bin], std::string(reinterpret_cast<const char*>(contents.bins[k].values.data()),
                                              mvt::BinFileBytes)) << bin;
        }
        std::array<Density, BinCount> kept;
        ASSERT_TRUE(ReadSourceDensities(dir, &kept));
        for (int k = 0; k < BinCount; ++k) EXPECT_EQ(kept[k].values, contents.densities[k].values) << "bin " << k;
        // An empty record means that the new set has none. The old one must then go, since it
        // would describe tables that are no longer there.
        if (record.empty()) EXPECT_FALSE(fs::exists(dir / TableSetRecord)) << "the old set's record stayed";
        else EXPECT_EQ(after[TableSetRecord], record);
        // Searches the whole relative path, so staging files inside subfolders are found too.
        for (const auto& [name, bytes] : after) EXPECT_EQ(name.find(StagingPrefix), std::string::npos) << name;
    }
}

TEST(ProbeTablesRecord, TheTerminalCondensesOnlyWarningsThatAgree) {
    // Bins' warnings of one kind share a line where they read the same but for figures within a tenth of each
    // other, or each bin's own angle; the line then says the others are alike
    struct Case {
        const char* name;
        std::vector<std::pair<int, std::string>> warnings;  // bin index, message
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"figures within a tenth",
         {{0, "cuts 1.26 % of the lobe"}, {1, "cuts 1.3 % of the lobe"}},
         {"warning: cut on bins 101, 201: cuts 1.26 % of the lobe (as at bin 101; the others alike)"}},
        {"figures further apart",
         {{0, "cuts 1.26 % of the lobe"}, {1, "cuts 1.3 % of the lobe"}, {4, "cuts 10.7 % of the lobe"}},
         {"warning: cut on bins 101, 201: cuts 1.26 % of the lobe (as at bin 101; the others alike)",
          "warning: cut on bin 501: cuts 10.7 % of the lobe"}},
        {"each bin's own angle",
         {{0, "at 0 deg it cuts 2 %"}, {2, "at 10 deg it cuts 2 %"}},
         {"warning: cut on bins 101, 301: at 0 deg it cuts 2 % (as at bin 101; the others alike)"}},
        {"another angle",
         {{0, "from 10 deg it cuts 2 %"}, {2, "from 20 deg it cuts 2 %"}},
         {"warning: cut on bin 101: from 10 deg it cuts 2 %", "warning: cut on bin 301: from 20 deg it cuts 2 %"}},
        {"other files",
         {{0, "a.txt:3: cuts 2 %"}, {1, "b.txt:3: cuts 2 %"}, {2, "a.txt:3: cuts 2 %"}},
         {"warning: cut on bins 101, 301: a.txt:3: cuts 2 % (as at bin 101; the others alike)",
          "warning: cut on bin 201: b.txt:3: cuts 2 %"}},
        {"figures against zero",
         {{0, "moves W by 0 %"}, {1, "moves W by 0.001 %"}},
         {"warning: cut on bin 101: moves W by 0 %", "warning: cut on bin 201: moves W by 0.001 %"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MadeSet set = EmptySet();
        for (const auto& [bin, message] : c.warnings) set.bins[bin].Warn("cut", message);
        std::ostringstream out;
        PrintTableSet(out, set);
        std::vector<std::string> lines;
        std::istringstream said(out.str());
        for (std::string line; std::getline(said, line);)
            if (line.rfind("warning: ", 0) == 0) lines.push_back(line);
        EXPECT_EQ(lines, c.lines) << out.str();
    }
}

TEST(ProbeTablesWrite, APowerAboveOneIsWarnedWithinACalibrationsErrorAndRefusedBeyond) {
    // Whatever the source, W and T up to 1 pass, up to 1 + 2 % (a calibration's error) are warned
    // about, beyond it refuse the set, naming the bin, the figure and the source's likely cause
    struct Case {
        const char* name;
        std::optional<double> w, t;
        bool warned, refused;
        std::string said;
    };
    const Case cases[] = {
        {"within 1", 0.4, 1.0, false, false, ""},
        {"T of 1.015", 0.4, 1.015, true, false, "the total power T = 1.015 exceeds 1"},
        {"W and T of 1.02", 1.02, 1.02, true, false, "the window power W = 1.02 and the total power T = 1.02 exceed 1"},
        {"T of 1.021", 0.4, 1.021, false, true, "bin 301: the total power T = 1.021"},
        {"W of 9.47e9", 9.47e9, 9.47e9, false, true, "bin 301: the window power W = 9.47e+09 and the total power"},
        {"relative: no figures", std::nullopt, std::nullopt, false, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MadeSet set = EmptySet();
        set.bins[2].windowPower = c.w, set.bins[2].totalPower = c.t;
        set.powerCause = "the cause";
        std::string refused;
        try {
            RefusePowersAboveTolerance(set);
        } catch (const std::runtime_error& e) {
            refused = e.what();
        }
        EXPECT_EQ(!refused.empty(), c.refused) << refused;
        CompleteRecord(&set);
        std::string warned;
        for (const BinWarning& w : set.bins[2].warnings)
            if (w.kind == PowerAboveOne) warned += w.message;
        EXPECT_EQ(!warned.empty(), c.warned) << warned;
        EXPECT_NE((refused + warned).find(c.said), std::string::npos) << refused << warned;
        if (c.refused || c.warned) {
            EXPECT_NE((refused + warned).find("the cause"), std::string::npos);
        }
    }
}
