// Plug-ins with one fault each (FaultyPlugin.cpp), against a sound set: a
// frame turned the wrong way round about the ray, and one percentile level
// read a grid step off. trace catches each where it shows and passes it
// where it cannot; the report page catches both with --strict; the real
// plug-in passes. The page's seed draws it again.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>

#include "tests/support/ProbeCli.h"
#include "tests/support/TableFixture.h"
#include "tests/support/TraceOptions.h"
#include "tools/probe/bins/BinTables.h"
#include "tools/probe/sources/models/GaussianSource.h"
#include "tools/probe/trace/Trace.h"
#include "tools/probe/trace/TraceResults.h"

using namespace probe;

namespace {

// A module built beside the tests, by its target's name.
std::string ModulePath(const std::string& name) {
    return (fs::path(ExecutableDirectory()) / (name + fs::path(PluginFileName).extension().string())).string();
}

// A lobe off the centre, wider on alpha than on beta, drifting with the angle: no turn of it about the
// unscattered direction looks the same.
void WriteOffCentreSet(const fs::path& dir) {
    GaussianModel m;
    m.sigmaAlpha = 0.004, m.sigmaBeta = 0.003, m.centreAlpha = 0.007, m.centreBeta = -0.004;
    m.driftBeta = 0.004, m.widen = 1.3;
    fixture::WriteTableSet(dir, [&](int k) { return BuildBinFile(GaussianDensity(m, BinAngleDeg(k))).values; });
}

std::string ReadWhole(const fs::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

TEST(FaultyPlugins, TraceCatchesEachFaultWhereItShows) {
    // The turned frame shows at any azimuth but 0; the level of bin 401 wherever that bin serves, at a
    // million rays, where the chi-square on its cells sees nothing (fixed seeds)
    fs::path dir = fixture::TestFolder("faulty-");
    WriteOffCentreSet(dir);
    const std::string frame = ModulePath("faulty-frame-plugin"), level = ModulePath("faulty-level-plugin");
    const std::string sound = fixture::PluginPath();
    struct Case {
        const char* name;
        std::string plugin;
        double angle, azimuth;
        std::int64_t rays;
        bool disagrees, levelsDepart, misfit;
    } cases[] = {
        {"a turned frame at azimuth 0", frame, 12.5, 0.0, 200000, false, false, false},
        {"a turned frame at azimuth 30", frame, 12.5, 30.0, 200000, true, true, true},
        {"a turned frame at azimuth 30, one bin", frame, 10.0, 30.0, 200000, true, true, true},
        {"a level off at 14 deg", level, 14.0, 0.0, 1000000, true, true, false},
        {"a level off at 17.5 deg", level, 17.5, 0.0, 1000000, true, true, false},
        {"a level off in a bin not served", level, 7.5, 0.0, 1000000, false, false, false},
        {"the real plug-in at 14 deg", sound, 14.0, 0.0, 1000000, false, false, false},
        {"the real plug-in at 17.5 deg, azimuth 30", sound, 17.5, 30.0, 1000000, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << ": " << c.angle << " deg, azimuth " << c.azimuth << ", " << c.rays
                                        << " rays");
        TraceOptions o = fixture::TraceOptionsFor(dir, c.angle, c.rays, c.azimuth);
        o.plugin = c.plugin;
        TraceReport r = RunTrace(o);
        ASSERT_EQ(r.scattered, c.rays);
        EXPECT_EQ(r.Disagrees(), c.disagrees);
        EXPECT_EQ(r.LevelsDepart(), c.levelsDepart) << DescribeLevelTest(r);
        EXPECT_EQ(r.Misfit(), c.misfit) << "chi-square p " << r.tablesFit.pValue;
        EXPECT_EQ(TraceExitStatus(r, true), c.disagrees ? ExitFailed : ExitDone);
        // The level read off is the one named, or its neighbour, whose rays it moved most
        if (c.plugin == level && c.levelsDepart) {
            EXPECT_EQ(r.WorstLevelAxis(), 0);
            EXPECT_EQ(BinId(r.WorstLevel().bin), 401);
            EXPECT_NEAR(r.WorstLevel().level, 50.5, 1.0);
        }
    }
}

class FaultyReport : public ProbeCli {
protected:
    FaultyReport() : ProbeCli("faulty-report-") {}
    void SetUp() override {
        ProbeCli::SetUp();
        if (IsSkipped()) return;
        WriteOffCentreSet(dir / "set");
    }
    // The page's traces section, from its heading to the end: what its rays give, without the time it was made
    std::string Traces(const std::string& page) {
        return page.substr(std::min(page.find("id=\"traces\""), page.size()));
    }
};

TEST_F(FaultyReport, StrictFailsEitherFaultAndPassesTheRealPlugin) {
    // The turned frame fails at the second azimuth's traces; the level off where bin 401 serves alone, at
    // 400 000 rays a trace
    struct Case {
        std::string plugin;
        int status;
        std::string shown;
    } cases[] = {
        {ModulePath("faulty-frame-plugin"), 1, ", azimuth 30\u00b0: mean alpha"},
        {ModulePath("faulty-level-plugin"), 1,
         "at 15\u00b0, azimuth 0\u00b0: percentile levels: largest departure at level 5"},
        {fixture::PluginPath(), 0, "agrees with the tables in all 13 traces"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.plugin);
        ProbeRun run = Probe("report " + Path("set") + " --rays 4e5 --threads 4 --strict --plugin " +
                             QuoteForShell(c.plugin) + " --out " + Path("page.html"));
        EXPECT_EQ(run.status, c.status) << run.output;
        EXPECT_NE(run.output.find(c.shown), std::string::npos) << run.output;
    }
}

TEST_F(FaultyReport, ThePagesSeedDrawsItAgain) {
    // The same seed gives the same traces to the last pixel; another seed other rays, and no seed of the first
    auto page = [&](const std::string& seed, const std::string& name) {
        ProbeRun run = Probe("report " + Path("set") + " --rays 20000 --threads 4 --seed " + seed + " --out " +
                             Path(name));
        EXPECT_EQ(run.status, 0) << run.output;
        return Traces(ReadWhole(dir / name));
    };
    std::string first = page("5", "a.html"), again = page("5", "b.html"), other = page("6", "c.html");
    EXPECT_EQ(first, again);
    EXPECT_NE(first, other);
    EXPECT_NE(first.find("page seed 5: trace seeds 53 to 65"), std::string::npos);
    EXPECT_NE(other.find("page seed 6: trace seeds 66 to 78"), std::string::npos);
    // Each trace drawn again by the command the page gives for it
    std::size_t at = first.find("12.5° incidence, azimuth 30°");
    ASSERT_NE(at, std::string::npos);
    std::size_t from = first.find("<code>", at) + 6, to = first.find("</code>", from);
    std::string command = first.substr(from, to - from);
    EXPECT_NE(command.find("--angle 12.5 --azimuth 30 --rays 20000 --seed 61"), std::string::npos) << command;
    ProbeRun trace = Probe(command.substr(command.find("trace ")) + " --threads 2");
    EXPECT_EQ(trace.status, 0) << trace.output;
    std::size_t fit = first.find("Fit against the tables: χ² ", at) + std::string("Fit against the tables: χ² ").size();
    // "432.1 on 401 degrees of freedom, p = 0.14"
    std::string figures = first.substr(fit, first.find(" — ", fit) - fit);
    EXPECT_NE(trace.output.find("chi-square " + figures), std::string::npos) << figures << "\n" << trace.output;
}
