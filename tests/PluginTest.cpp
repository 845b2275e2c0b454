// End-to-end tests of the module, loaded by path as the host loads it. Each
// test loads a private copy, so that each starts with the tables unloaded.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <future>
#include <limits>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "tests/support/ModuleFixture.h"
#include "tests/support/ScatterEvent.h"
#include "tests/support/TableFixture.h"
#include "tools/probe/system/PluginLoader.h"

namespace fs = std::filesystem;
using fixture::ScatterEvent;

// Bin index k filled with the constant 13 + 25 k: the offsets name the bin.
static double BinConstant(int index) { return 13.0 + 25.0 * index; }
static fixture::BinValues ConstantBins(int index) { return fixture::ConstantBin(BinConstant(index)); }

// The first-axis offset of `out` about the incident ray of `in`.
static double FirstOffset(const ScatterEvent& in, const double* out) {
    // At normal incidence the azimuth is 0, whatever the signs of the zeros
    bool normal = in.data[4] == 0.0 && in.data[5] == 0.0;
    double phi = normal ? 0.0 : std::atan2(in.data[5], in.data[4]);
    return out[4] * std::sin(phi) - out[5] * std::cos(phi);
}

// The bin index that served a call on ConstantBins tables.
static int ServingBin(const ScatterEvent& in, const double* out) {
    double coordinate = (FirstOffset(in, out) + 0.015) * 127.0 / 0.03;
    return static_cast<int>(std::lround((coordinate - 13.0) / 25.0));
}

class PluginTest : public fixture::ModuleTest {
protected:
    void SetUp() override {
        MakeTableSet("", ConstantBins);
        plugin = LoadFreshModule("a");
    }
    int Scatter(ScatterEvent& e) { return plugin.scatter(e.data); }

    probe::Plugin plugin;
};

TEST_F(PluginTest, ParameterNames) {
    struct Case {
        signed char number;
        const char* name;
    } cases[] = {{1, "Transmission"}, {0, ""}, {2, ""}, {-1, ""}, {127, ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "parameter " << int(c.number));
        char buffer[32];
        std::memset(buffer, '#', sizeof buffer);
        buffer[0] = static_cast<char>(c.number);
        EXPECT_EQ(plugin.paramNames(buffer), 0);
        EXPECT_STREQ(buffer, c.name);
        // Nothing past the name and its terminator is touched
        EXPECT_EQ(buffer[std::strlen(c.name) + 1], '#');
    }
}

TEST_F(PluginTest, TransmissionIsClampedAndReportedOnEveryCall) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double given, reported;
    } cases[] = {{-0.5, 1.0}, {1.5, 1.0}, {0.0, 0.0}, {0.3, 0.3}, {1.0, 1.0},
                 {-1e-300, 1.0}, {std::numeric_limits<double>::infinity(), 1.0}};
    for (const Case& c : cases) {
        for (double normalZ : {1.0, 0.5}) {  // served, then refused by the normal check
            SCOPED_TRACE(testing::Message() << "transmission " << c.given << " normal z " << normalZ);
            ScatterEvent e(base, 3.0, 0.0, 11);
            e.data[51] = c.given;
            e.SetNormal(0.0, 0.0, normalZ);
            EXPECT_EQ(Scatter(e), normalZ == 1.0 ? 0 : -1);
            EXPECT_EQ(e.data[10], 1.0);
            EXPECT_EQ(e.data[12], c.reported);
        }
    }
    ScatterEvent e(base, 3.0, 0.0, 11);
    e.data[51] = nan;
    Scatter(e);
    EXPECT_TRUE(std::isnan(e.data[12]));
}

// The host array's elements as the plug-in's documentation lists them. The
// tool and the fixtures take them from plugin/ScatterData.h; this table is
// the independent check that those names still mean the documented places.
TEST(ScatterElements, AreTheDocumentedIndices) {
    struct Case {
        const char* what;
        std::size_t named, documented;
    } cases[] = {
        {"ray l (in/out)", mvt::RayL, 4},       {"ray m (in/out)", mvt::RayM, 5},
        {"ray n (in/out)", mvt::RayN, 6},       {"normal x", mvt::NormalX, 7},
        {"normal y", mvt::NormalY, 8},          {"normal z", mvt::NormalZ, 9},
        {"scatter flag, set to 1.0", mvt::ScatterFlag, 10},
        {"transmission out", mvt::Transmission, 12},
        {"seed", mvt::Seed, 16},                {"transmission in", mvt::Parameter1, 51},
        {"base directory", mvt::BaseDirectory, 250},
        {"base directory bytes", mvt::BaseDirectoryBytes, 400},
        {"elements up to the directory's end", mvt::ScatterDataElements, 300},
    };
    for (const Case& c : cases) EXPECT_EQ(c.named, c.documented) << c.what;
}

TEST_F(PluginTest, OnlyTheDocumentedElementsChange) {
    for (double degrees : {0.0, 12.0, 25.0}) {
        SCOPED_TRACE(testing::Message() << degrees << " degrees");
        ScatterEvent e(base, degrees, 40.0, 3);
        ScatterEvent before = e;
        int result = Scatter(e);
        EXPECT_EQ(result, degrees > 20.0 ? -1 : 0);
        for (int i = 0; i < fixture::ScatterDataSize; ++i) {
            bool mayChange = i == mvt::ScatterFlag || i == mvt::Transmission ||
                             (result == 0 && i >= int(mvt::RayL) && i <= int(mvt::RayN));
            if (!mayChange) {
                EXPECT_EQ(std::memcmp(&e.data[i], &before.data[i], 8), 0) << "element " << i;
            }
        }
    }
}

TEST_F(PluginTest, NormalMustLieAlongZ) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double x, y, z;
        int result;
    } cases[] = {
        {0, 0, 1.0, 0},          {0, 0, 0.99999995, 0}, {0, 0, 0.9999999, 0},
        {0, 0, 0.99999989, -1},  {0, 0, -0.99999989, -1}, {1, 0, 0, -1},
        {0, 0, 0, -1},           {0, 0, nan, 0},        {0.01, 0, 1.0, 0},
        // Along -z the check passes, but no draw can leave on the normal's side
        {0, 0, -1.0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "normal " << c.x << " " << c.y << " " << c.z);
        ScatterEvent e(base, 0.0, 0.0, 8);
        e.SetNormal(c.x, c.y, c.z);
        EXPECT_EQ(Scatter(e), c.result);
        if (c.result == -1) {
            EXPECT_EQ(e.data[6], 1.0);  // the direction is left as passed
        }
    }
}

TEST_F(PluginTest, EachAngleIsServedByItsNeighbouringBins) {
    struct Case {
        double degrees;
        int lower, upper;  // bin indices; equal where the angle decides alone
    } cases[] = {{0.0, 0, 0},   {0.0005, 0, 0}, {2.5, 0, 1},   {5.0, 1, 1},   {7.5, 1, 2},
                 {10.0, 2, 2},  {12.5, 2, 3},   {15.0, 3, 3},  {17.5, 3, 4},  {19.99, 3, 4},
                 {20.0, 4, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.degrees << " degrees");
        int counts[5] = {0};
        for (int seed = 0; seed < 400; ++seed) {
            ScatterEvent e(base, c.degrees, seed * 0.9, seed * 10007.0);
            ScatterEvent in = e;
            ASSERT_EQ(Scatter(e), 0);
            double norm = e.data[4] * e.data[4] + e.data[5] * e.data[5] + e.data[6] * e.data[6];
            ASSERT_NEAR(norm, 1.0, 1e-12);
            int bin = ServingBin(in, e.data);
            ASSERT_TRUE(bin == c.lower || bin == c.upper) << "bin " << bin << " seed " << seed;
            ++counts[bin];
        }
        if (c.lower != c.upper) {
            EXPECT_GT(counts[c.lower], 0);
            EXPECT_GT(counts[c.upper], 0);
        }
    }
}

TEST_F(PluginTest, RefusesAnglesBeyondTwentyDegreesAndNonNumbers) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* what;
        double l, m, n;
    } cases[] = {
        {"20.0000001 degrees", std::sin(fixture::Radians(20.0000001)), 0, std::cos(fixture::Radians(20.0000001))},
        {"45 degrees", std::sqrt(0.5), 0, std::sqrt(0.5)},
        {"backwards", 0, 0, -1},
        {"l not a number", nan, 0, 1},
        {"m not a number", 0, nan, 1},
        {"n not a number", 0, 0, nan},
        {"l infinite", inf, 0, 1},
        {"m infinite", 0, -inf, 1},
        {"n infinite", 0, 0, inf},
        // Finite, but l^2 + m^2 overflows: no finite rho, so no finite result
        {"l too large to square", 1e200, 0, 1},
        {"l and m too large to square", 1e155, 1e155, 1},
        {"m too large to square", 0, -1e300, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScatterEvent e(base, 0.0, 0.0, 2);
        e.SetDirection(c.l, c.m, c.n);
        ScatterEvent before = e;
        EXPECT_EQ(Scatter(e), -1);
        EXPECT_EQ(std::memcmp(&e.data[4], &before.data[4], 3 * sizeof(double)), 0);
    }
}

TEST_F(PluginTest, NRoundedPastOneIsServedAsNormalIncidence) {
    ScatterEvent e(base, 0.0, 0.0, 2);
    e.SetDirection(0.0, 0.0, 1.0000000000000002);
    ScatterEvent in = e;
    ASSERT_EQ(Scatter(e), 0);
    EXPECT_EQ(ServingBin(in, e.data), 0);
}

TEST_F(PluginTest, SameInputsAndSeedGiveTheSameDirectionWhicheverBinWasHeld) {
    ScatterEvent reference(base, 7.5, 30.0, 1234);
    ScatterEvent first = reference;
    ASSERT_EQ(Scatter(first), 0);
    for (double degrees : {0.0, 20.0, 12.5, 7.5}) {
        ScatterEvent other(base, degrees, 0.0, 99);
        ASSERT_EQ(Scatter(other), 0);
        ScatterEvent again = reference;
        ASSERT_EQ(Scatter(again), 0);
        EXPECT_EQ(std::memcmp(&again.data[4], &first.data[4], 3 * sizeof(double)), 0)
            << "after a call at " << degrees << " degrees";
    }
}

TEST_F(PluginTest, LoadsOnceAndNeverReadsTheFilesAgain) {
    ScatterEvent e(base, 20.0, 0.0, 1);
    ScatterEvent in = e;
    ASSERT_EQ(Scatter(e), 0);
    fs::remove_all(dir / "tables");
    // Another base directory, and files that are gone: the store is kept
    ScatterEvent later(base + "-elsewhere", 20.0, 0.0, 1);
    ASSERT_EQ(Scatter(later), 0);
    EXPECT_EQ(ServingBin(in, later.data), 4);
}

TEST_F(PluginTest, TheNormalCheckComesBeforeTheLoadAndTheAngleCheckAfterIt) {
    // Refused by the normal: nothing is read, so removing the files now makes the next call fail
    ScatterEvent tilted(base, 0.0, 0.0, 1);
    tilted.SetNormal(0.0, 0.6, 0.8);
    EXPECT_EQ(Scatter(tilted), -1);
    probe::Plugin second = LoadFreshModule("b");
    fs::path saved = dir / "saved";
    fs::rename(dir / "tables", saved);
    ScatterEvent e(base, 0.0, 0.0, 1);
    EXPECT_EQ(Scatter(e), -1);
    fs::rename(saved, dir / "tables");

    // Refused by the angle: the files were read all the same
    ScatterEvent oblique(base, 30.0, 0.0, 1);
    EXPECT_EQ(second.scatter(oblique.data), -1);
    fs::remove_all(dir / "tables");
    ScatterEvent served(base, 0.0, 0.0, 1);
    EXPECT_EQ(second.scatter(served.data), 0);
}

TEST_F(PluginTest, AnUnreadableSetIsRefusedAndRetriedUntilItLoads) {
    struct Case {
        const char* what;
        std::function<void()> spoil;
    } cases[] = {
        {"a missing file", [&] { fs::remove(BinPath(301)); }},
        {"a short file", [&] { fixture::WriteBinFile(BinPath(401), ConstantBins(3), 208479); }},
        {"a folder in place of a file", [&] { fs::remove(BinPath(101)); fs::create_directory(BinPath(101)); }},
    };
    int copies = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        probe::Plugin p = LoadFreshModule("retry" + std::to_string(++copies));
        c.spoil();
        for (int attempt = 0; attempt < 2; ++attempt) {
            ScatterEvent e(base, 0.0, 0.0, 1);
            EXPECT_EQ(p.scatter(e.data), -1);
            EXPECT_EQ(e.data[4], 0.0);
            EXPECT_EQ(e.data[6], 1.0);
            EXPECT_EQ(e.data[10], 1.0);
            EXPECT_EQ(e.data[12], 0.5);
        }
        fs::remove_all(dir / "tables");
        fixture::WriteTableSet(dir / "tables", ConstantBins);
        ScatterEvent e(base, 0.0, 0.0, 1);
        EXPECT_EQ(p.scatter(e.data), 0);
    }
}

TEST_F(PluginTest, UnusableBaseDirectoriesAreRefused) {
    ScatterEvent tooLong(base, 0.0, 0.0, 1);
    tooLong.SetBaseDirectory(std::string(380, 'a'));
    EXPECT_EQ(Scatter(tooLong), -1);
    ScatterEvent unterminated(base, 0.0, 0.0, 1);
    std::memset(reinterpret_cast<char*>(unterminated.data + 250), 'a', 400);
    EXPECT_EQ(Scatter(unterminated), -1);
    ScatterEvent good(base, 0.0, 0.0, 1);
    EXPECT_EQ(Scatter(good), 0);
}

// A set's folder named by text of exactly `length` bytes: "./" steps before
// its last component, and a folder name one shorter where the parity needs it.
static std::string PadBaseDirectory(const fs::path& dir, std::size_t length) {
    const char separator = static_cast<char>(fs::path::preferred_separator);
    std::string parent = dir.string(), name = "tables";
    if ((parent.size() + 1 + name.size()) % 2 != length % 2) name = "table";
    std::string padded = parent;
    while (padded.size() + 2 + 1 + name.size() <= length) padded += std::string(1, separator) + ".";
    return padded + separator + name;
}

TEST_F(PluginTest, TheLongestBaseDirectoryThatFitsIsServed) {
    // Every base directory up to the longest that fits reaches the files,
    // even where the composed path is past the system's short-path limit
    fixture::WriteTableSet((dir / "table").string(), ConstantBins);
    struct Case {
        std::size_t length;
        int result;
    } cases[] = {{260, 0}, {300, 0}, {378, 0}, {379, 0}, {380, -1}};
    for (const Case& c : cases) {
        std::string padded = PadBaseDirectory(dir, c.length);
        SCOPED_TRACE(testing::Message() << c.length << " bytes: " << padded);
        ASSERT_EQ(padded.size(), c.length);
        probe::Plugin fresh = LoadFreshModule("long-" + std::to_string(c.length));
        ScatterEvent e(padded, 0.0, 0.0, 1);
        EXPECT_EQ(fresh.scatter(e.data), c.result);
    }
}

TEST_F(PluginTest, AModuleInAFolderPastTheShortPathLimitLoads) {
    // A package unzipped deep in a user's folders: the module's own path is
    // past the system's 260-character limit on short paths
    fs::path top = dir / std::string(100, 'a');
    fs::path deep = top / std::string(100, 'b') / std::string(100, 'c');
    fs::create_directories(deep);
    SCOPED_TRACE(deep.string());
    ASSERT_GT(deep.string().size(), 300u);
    // Unloaded and removed here, however the test ends: on Windows only the
    // extended form of a path this long reaches its folders
    struct Loaded {
        probe::Plugin plugin;
        fs::path top, deep;
        ~Loaded() {
            probe::UnloadPlugin(&plugin);
#ifdef _WIN32
            std::wstring extended = L"\\\\?\\" + fs::absolute(deep).wstring();
            DeleteFileW((extended + L"\\module-deep.dll").c_str());
            for (fs::path folder = deep; folder != top.parent_path(); folder = folder.parent_path())
                RemoveDirectoryW((L"\\\\?\\" + fs::absolute(folder).wstring()).c_str());
#else
            std::error_code ignored;
            fs::remove_all(top, ignored);
#endif
        }
    } module{{}, top, deep};
    std::string error;
    ASSERT_TRUE(fixture::LoadModuleCopy(deep, "deep", &module.plugin, &error)) << error;
    ScatterEvent e(base, 0.0, 0.0, 1);
    EXPECT_EQ(module.plugin.scatter(e.data), 0);
}

TEST_F(PluginTest, ANormalAgainstTheRayEndsWithRefusal) {
    for (double degrees : {0.0, 10.0, 20.0}) {
        SCOPED_TRACE(testing::Message() << degrees << " degrees");
        ScatterEvent e(base, degrees, 15.0, 77);
        e.SetNormal(0.0, 0.0, -1.0);
        ScatterEvent before = e;
        EXPECT_EQ(Scatter(e), -1);
        EXPECT_EQ(std::memcmp(&e.data[4], &before.data[4], 3 * sizeof(double)), 0);
    }
}

TEST_F(PluginTest, NegativeZerosAtNormalIncidenceScatterAsPositiveZeros) {
    // An off-centre lobe, so that a lobe turned by half a turn would show
    MakeTableSet("skewed-", fixture::SkewedBin);
    probe::Plugin skewed = LoadFreshModule("skewed");
    struct Case {
        const char* what;
        double l, m;
    } cases[] = {{"(-0, 0, 1)", -0.0, 0.0}, {"(0, -0, 1)", 0.0, -0.0}, {"(-0, -0, 1)", -0.0, -0.0}};
    for (int seed = 0; seed < 300; ++seed) {
        ScatterEvent reference(base, 0.0, 0.0, seed * 7919.0 + 3.0);
        reference.SetDirection(0.0, 0.0, 1.0);
        ASSERT_EQ(skewed.scatter(reference.data), 0);
        for (const Case& c : cases) {
            ScatterEvent e(base, 0.0, 0.0, seed * 7919.0 + 3.0);
            e.SetDirection(c.l, c.m, 1.0);
            ASSERT_EQ(skewed.scatter(e.data), 0) << c.what << " seed " << seed;
            EXPECT_EQ(std::memcmp(&e.data[4], &reference.data[4], 3 * sizeof(double)), 0)
                << c.what << " seed " << seed << ": (" << e.data[4] << ", " << e.data[5] << ", " << e.data[6]
                << ") against (" << reference.data[4] << ", " << reference.data[5] << ", " << reference.data[6] << ")";
        }
    }
}

#ifndef _WIN32
TEST_F(PluginTest, APipeInPlaceOfATableFileIsRefusedAtOnceAndRetried) {
    using namespace std::chrono_literals;
    fs::remove(BinPath(301));
    ASSERT_EQ(mkfifo(BinPath(301).c_str(), 0600), 0);
    ScatterEvent e(base, 0.0, 0.0, 1);
    auto call = std::async(std::launch::async, [&] { return Scatter(e); });
    bool ended = call.wait_for(1s) == std::future_status::ready;
    if (!ended) {
        // Free the call from the pipe so that the test can end
        int writer = open(BinPath(301).c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0) close(writer);
    }
    EXPECT_TRUE(ended) << "the call still waited on the pipe after 1 s";
    EXPECT_EQ(call.get(), -1);
    EXPECT_EQ(e.data[4], 0.0);
    EXPECT_EQ(e.data[6], 1.0);

    // The real file in its place: the next call loads and is served
    fs::remove(BinPath(301));
    fixture::WriteBinFile(BinPath(301), ConstantBins(2));
    ScatterEvent later(base, 0.0, 0.0, 1);
    EXPECT_EQ(Scatter(later), 0);
}
#endif
