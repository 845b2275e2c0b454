// scatter-probe run as its users run it: exit status and messages.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "ProbeRun.h"
#include "TableFixture.h"
#include "tools/PluginLoader.h"

namespace fs = std::filesystem;

class ProbeCli : public testing::Test {
protected:
    void SetUp() override {
#ifdef _WIN32
        GTEST_SKIP() << "run natively";
#endif
        dir = fixture::FreshDirectory(fs::current_path() / "test-data",
                                      std::string("cli-") + testing::UnitTest::GetInstance()->current_test_info()->name());
    }
    // A path below the test's folder, quoted for the shell
    std::string Path(const std::string& name) const { return QuoteForShell((dir / name).string()); }
    fs::path dir;
};

TEST_F(ProbeCli, BadInputGetsOneClearMessageAndAFailingStatus) {
    fixture::WriteTableSet(dir / "good", [](int) { return fixture::EvenBin(); });
    fs::create_directories(dir / "empty");
    std::ofstream(dir / "bad.csv") << "1,2,3\n";
    std::string fiveBad;
    for (int i = 0; i < 5; ++i) fiveBad += Path("bad.csv") + " ";
    std::string notPlugin = "'" + probe::ExecutableDirectory() + "/not-a-plugin.so'";
    struct Case {
        std::string arguments;
        std::string message;
    } cases[] = {
        {"--bogus", "--bogus"},
        {"trace --rays 5", "--tables is required"},
        {"trace --tables", "--tables"},
        {"trace --tables " + Path("nowhere"), "nowhere"},
        {"trace --tables " + Path("good") + " --rays lots", "--rays"},
        {"trace --tables " + Path("good") + " --threads 0", "--threads"},
        {"trace --tables " + Path("good") + " --plugin " + notPlugin, "lacks UserScatterDefinition"},
        {"trace --tables " + Path("good") + " --plugin " + Path("good/KTZ/MVT93627101.bin"), "cannot load"},
        {"trace --tables " + Path("empty"), "KTZ/MVT93627101.bin: file: is missing"},
        {"check " + Path("nowhere"), "no such folder"},
        {"check " + Path("empty"), "KTZ/MVT93627101.bin: file: is missing"},
        {"tables", "--out is required"},
        {"tables --out " + Path("out") + " --csv " + Path("bad.csv"), "--csv"},
        {"tables --out " + Path("out") + " --csv " + Path("missing.csv") + " a b c d", "missing.csv"},
        {"tables --out " + Path("out") + " --sigma-alpha -1", "widths"},
        {"tables --out " + Path("out") + " --csv " + fiveBad, "bad.csv:1: 3 columns, not 128"},
        {"tables --out " + Path("out") + " --sigma-alpha 0.002 --csv " + fiveBad, "excludes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        ProbeRun run = Probe(c.arguments);
        EXPECT_NE(run.status, 0);
        EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
    }
    EXPECT_FALSE(fs::exists(dir / "out")) << "a refused run left files behind";
}

TEST_F(ProbeCli, EverySubcommandHasHelp) {
    for (std::string sub : {"", "tables", "check", "trace", "demo"}) {
        SCOPED_TRACE(sub);
        ProbeRun run = Probe(sub + " --help");
        EXPECT_EQ(run.status, 0);
        EXPECT_NE(run.output.find("Usage"), std::string::npos) << run.output;
    }
}

TEST_F(ProbeCli, MakeCheckAndTraceASet) {
    ProbeRun made = Probe("tables --out " + Path("set") + " --centre-alpha 0.004 --sigma-alpha 0.002 --sigma-beta 0.001");
    ASSERT_EQ(made.status, 0) << made.output;
    ProbeRun checked = Probe("check " + Path("set"));
    EXPECT_EQ(checked.status, 0) << checked.output;
    EXPECT_NE(checked.output.find("the table set is sound"), std::string::npos);

    // A fault makes the check fail, naming the file, block, row and level
    fixture::BinValues values = fixture::EvenBin();
    values[mvt::ConditionalOffset + 17 * mvt::Levels + 50] = 200.0;
    fixture::WriteBinFile(dir / "set" / "KTZ" / fixture::BinFileName(401), values);
    ProbeRun faulty = Probe("check " + Path("set"));
    EXPECT_EQ(faulty.status, 1);
    EXPECT_NE(faulty.output.find("KTZ/MVT93627401.bin: block 1 (x-first) conditional row 17, level 50: value 200 is "
                                 "outside 0..127"), std::string::npos) << faulty.output;

    Probe("tables --out " + Path("set") + " --centre-alpha 0.004");
    ProbeRun traced = Probe("trace --tables " + Path("set") + " --angle 7.5 --rays 20000 --threads 2 --png " + Path("map.png"));
    ASSERT_EQ(traced.status, 0) << traced.output;
    EXPECT_NE(traced.output.find("scattered 20000, refused 0"), std::string::npos) << traced.output;
    EXPECT_NE(traced.output.find("chi-square"), std::string::npos);
    std::ifstream png(dir / "map.png", std::ios::binary);
    char signature[8] = {0};
    png.read(signature, 8);
    EXPECT_EQ(std::string(signature + 1, 3), "PNG");
}

TEST_F(ProbeCli, DemoLeavesItsHeatMaps) {
    ProbeRun run = Probe("demo --out " + Path("demo") + " --threads 2");
    ASSERT_EQ(run.status, 0) << run.output;
    for (const char* name : {"heatmap-00.0deg.png", "heatmap-02.5deg.png", "heatmap-20.0deg.png"}) {
        EXPECT_TRUE(fs::exists(dir / "demo" / name)) << name;
        EXPECT_NE(run.output.find(name), std::string::npos);
    }
}
