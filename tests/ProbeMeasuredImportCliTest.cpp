// scatter-probe tables --measured as its users run it: the same set on any
// number of threads, and Ctrl-C (or a termination request) during a large
// import stops it soon, leaving the set as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/support/MeasuredFixture.h"
#include "tests/support/ProbeCli.h"

namespace {

class MeasuredImportCli : public ProbeCli {
protected:
    MeasuredImportCli() : ProbeCli("import-") {}
};

std::string Bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The record less its command line, which names --threads and --out
std::string RecordWithoutCommandLine(const fs::path& set) {
    std::string text = Bytes(set / "table-set.json");
    std::size_t at = text.find("\"command_line\"");
    if (at == std::string::npos) return text;
    return text.erase(at, text.find('\n', at) - at);
}

const char* const SetFiles[] = {"KTZ/MVT93627101.bin", "KTZ/MVT93627201.bin", "KTZ/MVT93627301.bin",
                                "KTZ/MVT93627401.bin", "KTZ/MVT93627501.bin"};

}  // namespace

TEST_F(MeasuredImportCli, AnyCountOfThreadsMakesTheSameSetByteForByte) {
    // Files of several sizes and both layouts, at angles out of order, one an angle table with
    // two incidences and one of them measured at two azimuths, so that bins come from
    // measurements, between them and from averages, and the files finish in any order
    fixture::GaussLobe lobe{0.002, -0.001, 0.002, 0.0015};
    fs::create_directories(dir / "files");
    const double angles[] = {12.0, 0.0, 7.5, 20.0, 3.0};
    const double spacing[] = {3e-4, 6e-4, 4e-4, 5e-4, 7e-4};
    for (int i = 0; i < 5; ++i)
        fixture::WriteGonioText(dir / "files" / ("gonio-" + std::to_string(i) + ".txt"), angles[i], 0.0,
                                fixture::LobeSamples(lobe, angles[i], 0.0, false, spacing[i], 0.019), i % 2 == 0);
    fixture::WriteAngleTable(dir / "files" / "table.csv",
                             {{16.0, 0.0, fixture::LobeSamples(lobe, 16.0, 0.0, false, 5e-4, 0.019)},
                              {16.0, 90.0, fixture::LobeSamples(lobe, 16.0, 90.0, false, 6e-4, 0.019)},
                              {9.0, 0.0, fixture::LobeSamples(lobe, 9.0, 0.0, false, 7e-4, 0.019)}},
                             false, true);
    // The last with the test hook that keeps no file's points between reading and resampling,
    // so that every file a bin is made from is read again
    for (const char* run : {"1", "8", "8 reread"}) {
        std::string threads = std::string(run).substr(0, 1), out = "set-" + std::string(run);
        std::replace(out.begin(), out.end(), ' ', '-');
        std::string hook = std::string(run).size() > 1 ? "SCATTER_PROBE_TEST_KEPT_POINTS=0 " : "";
        ProbeRun made = RunCommand("cd " + Path("") + " && SOURCE_DATE_EPOCH=1700000000 " + hook + ProbeCommand() +
                                   " tables --degrees --measured files --out " + out + " --threads " + threads);
        ASSERT_EQ(made.status, 0) << run << "\n" << made.output;
    }
    for (const char* other : {"set-8", "set-8-reread"}) {
        SCOPED_TRACE(std::string(other) + " against set-1");
        for (const char* file : SetFiles) {
            ASSERT_TRUE(fs::is_regular_file(dir / other / file)) << file;
            EXPECT_TRUE(Bytes(dir / "set-1" / file) == Bytes(dir / other / file)) << file;
        }
        EXPECT_EQ(RecordWithoutCommandLine(dir / "set-1"), RecordWithoutCommandLine(dir / other));
    }
    // A count that is not one is refused before any work, and the option is for measured files
    EXPECT_EQ(Probe("tables --out " + Path("bad") + " --measured " + Path("files") + " --threads 0").status, 2);
    EXPECT_EQ(Probe("tables --out " + Path("bad") + " --threads 4").status, 2);
    EXPECT_FALSE(fs::exists(dir / "bad"));
}

TEST_F(MeasuredImportCli, ACtrlCDuringALargeImportStopsItSoonAndLeavesTheSet) {
    // One measurement of about 1.4 million points: reading it, then placing and triangulating it, each
    // take a while. Each signal is sent on what the run's process shows: the file open (the reading
    // under way), or the file opened and closed again (the reading done, the placing under way)
    fs::create_directories(dir / "big");
    fixture::GaussLobe lobe{0.002, -0.001, 0.002, 0.0015};
    fixture::WriteGonioText(dir / "big" / "a.txt", 20.0, 0.0, fixture::LobeSamples(lobe, 20.0, 0.0, false, 3.2e-5, 0.019),
                            true);
    ASSERT_EQ(Probe("tables --out " + Path("set") + " --sigma-alpha 0.002 --sigma-beta 0.002").status, 0);
    std::string before[5];
    for (int i = 0; i < 5; ++i) before[i] = Bytes(dir / "set" / SetFiles[i]);
    std::string record = Bytes(dir / "set" / "table-set.json");
    const std::string reading = "ls -l /proc/$pid/fd 2>/dev/null | grep -q big/a.txt";
    const std::string read = "{ [ -n \"$opened\" ] || { " + reading + " && opened=1; }; } && ! { " + reading + "; }";
    struct Case {
        const char* signal;
        const char* when;
        std::string happened;  // the shell test that the step has begun
    };
    for (const Case& c : {Case{"INT", "while reading", reading}, Case{"TERM", "once read", read},
                          Case{"HUP", "while reading", reading}}) {
        SCOPED_TRACE(std::string("SIG") + c.signal + " " + c.when);
        // The time from the signal to the end of the run, in milliseconds, and the exit status
        auto [status, millis] = RunAndSignalWhen(ProbeCommand() + " tables --measured " + Path("big") +
                                                     " --extend nearest --out " + Path("set"),
                                                 Path("run.txt"), c.signal, c.happened);
        std::string said = Bytes(dir / "run.txt");
        ASSERT_EQ(status, 130) << said;
        EXPECT_NE(said.find("interrupted: the import of measured files was stopped; no table set was written"),
                  std::string::npos)
            << said;
        // Generous: the stop itself takes milliseconds, but the machine may be busy
        EXPECT_LT(millis, 3000) << said;
        for (int i = 0; i < 5; ++i) EXPECT_TRUE(Bytes(dir / "set" / SetFiles[i]) == before[i]) << SetFiles[i];
        EXPECT_EQ(Bytes(dir / "set" / "table-set.json"), record);
        for (const fs::directory_entry& e : fs::directory_iterator(dir / "set"))
            EXPECT_EQ(e.path().filename().string().find(".tables-new-"), std::string::npos) << e.path();
    }
}
