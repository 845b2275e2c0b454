// Table sets that survive two writers and a killed one: `tables` run as
// separate processes into one folder at once, killed at each step of its
// swap, or stopped by a closed terminal; what every run says, and what the
// set is afterwards.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/ProbeCli.h"
#include "tools/probe/tableset/SwapJournal.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace {

// The files a table set is made of, by path below its base directory.
std::map<std::string, std::string> SetFiles(const fs::path& base) {
    std::map<std::string, std::string> files;
    if (!fs::exists(base)) return files;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(base)) {
        std::string name = fs::relative(e.path(), base).generic_string();
        if (!e.is_regular_file() || name == ".scatter-probe.lock") continue;
        std::ifstream in(e.path(), std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        files[name] = bytes.str();
    }
    // Which run made a record is said by its made_by (its date, its command line), not by what the set is
    if (auto record = files.find("table-set.json"); record != files.end()) {
        std::string& text = record->second;
        std::size_t at = text.find("\"made_by\"");
        std::size_t end = at == std::string::npos ? at : text.find('}', at);
        if (end != std::string::npos) text.erase(at, end + 1 - at);
    }
    return files;
}

std::string Names(const std::map<std::string, std::string>& files) {
    std::string names;
    for (const auto& [name, bytes] : files) names += name + " ";
    return names;
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Two models whose sets differ in every bin file and density.
const std::string ModelA = "--centre-alpha 0.001";
const std::string ModelB = "--centre-alpha -0.002 --sigma-beta 0.003";

class ProbeSetSafety : public ProbeCli {
protected:
    void SetUp() override {
        ProbeCli::SetUp();
        if (IsSkipped()) return;
        for (const auto& [name, model] : {std::pair{"a", ModelA}, std::pair{"b", ModelB}}) {
            ProbeRun made = Probe("tables --out " + Path(name) + " " + model);
            ASSERT_EQ(made.status, 0) << made.output;
        }
        setA = SetFiles(dir / "a");
        setB = SetFiles(dir / "b");
        ASSERT_NE(setA, setB);
    }
    // The set in `base` is A or B throughout: "A", "B", or what it holds instead
    std::string WhichSet(const fs::path& base) const {
        std::map<std::string, std::string> files = SetFiles(base);
        return files == setA ? "A" : files == setB ? "B" : "neither A nor B: " + Names(files);
    }
    std::map<std::string, std::string> setA, setB;
};

}  // namespace

TEST_F(ProbeSetSafety, TwoWritersAtOnceLeaveOneWholeSetAndTellTheTruth) {
    // Each try starts two runs at once into one folder: new, or holding set A already
    for (int attempt = 0; attempt < 12; ++attempt) {
        bool fresh = attempt % 2 == 0;
        std::string wait = attempt % 4 == 3 ? " --wait 60" : "";
        SCOPED_TRACE("try " + std::to_string(attempt) + (fresh ? ", a new folder" : ", over set A") + wait);
        fs::path out = dir / "out";
        fs::remove_all(out);
        if (!fresh) fs::copy(dir / "a", out, fs::copy_options::recursive);
        std::string script;
        for (const auto& [name, model] : {std::pair{"a", ModelA}, std::pair{"b", ModelB}})
            script += "(" + ProbeCommand() + " tables --out " + Path("out") + " " + model + wait + " >" +
                      Path(std::string("run-") + name + ".txt") + " 2>&1; echo $? >" +
                      Path(std::string("status-") + name + ".txt") + ") & ";
        ASSERT_EQ(RunCommand(script + "wait").status, 0);

        std::map<std::string, int> status;
        std::map<std::string, std::string> said;
        for (const char* name : {"a", "b"}) {
            std::ifstream(dir / (std::string("status-") + name + ".txt")) >> status[name];
            std::ifstream in(dir / (std::string("run-") + name + ".txt"));
            said[name] = std::string(std::istreambuf_iterator<char>(in), {});
        }
        for (const char* name : {"a", "b"}) {
            SCOPED_TRACE(std::string("run ") + name + ": " + said[name]);
            if (status[name] == 0) {
                EXPECT_TRUE(Contains(said[name], "wrote "));
            } else {
                EXPECT_EQ(status[name], 1);
                EXPECT_TRUE(wait.empty()) << "a run that may wait was refused";
                EXPECT_TRUE(Contains(said[name], "cannot write the table set now: another scatter-probe tables run "
                                                 "is writing it (process "));
            }
        }
        ASSERT_TRUE(status["a"] == 0 || status["b"] == 0) << said["a"] << said["b"];
        // One whole set, the one whose run said it wrote it where only one did
        std::string which = WhichSet(out);
        if (status["a"] != 0) EXPECT_EQ(which, "B");
        else if (status["b"] != 0) EXPECT_EQ(which, "A");
        else EXPECT_TRUE(which == "A" || which == "B") << which;
        for (const fs::directory_entry& e : fs::directory_iterator(out))
            EXPECT_FALSE(Contains(e.path().filename().string(), ".tables-new-")) << e.path();
        EXPECT_TRUE(fs::exists(out / ".scatter-probe.lock"));
    }
}

TEST_F(ProbeSetSafety, ASwapKilledAtAnyStepIsReportedAndRecovered) {
    // Where the run is killed, and what the next tables makes of it: the old set put back, the new one completed
    struct Case {
        std::string step;
        bool swapBegun;   // check finds a mixed set
        std::string set;  // the set once recovered
    } cases[] = {
        {"write KTZ/MVT93627301.bin", false, "A"},
        {"write journal", false, "A"},
        {"move aside KTZ/MVT93627101.bin", true, "A"},
        {"move in KTZ/MVT93627101.bin", true, "A"},
        {"move in KTZ/MVT93627401.bin", true, "A"},
        {"move aside source-density/density-301.csv", true, "A"},
        {"move in table-set.json", true, "A"},
        {"remove journal", true, "B"},
        {"finish", false, "B"},
    };
    fs::path out = dir / "out";
    fs::create_directories(dir / "ro");
    std::ofstream(dir / "zero.csv") << "0\n";
    std::string failingCsv = " --csv " + Path("zero.csv") + " " + Path("zero.csv") + " " + Path("zero.csv") + " " +
                             Path("zero.csv") + " " + Path("zero.csv");
    for (const Case& c : cases) {
        SCOPED_TRACE("killed before: " + c.step);
        fs::remove_all(out);
        fs::copy(dir / "a", out, fs::copy_options::recursive);
        ProbeRun killed = Probe("tables --out " + Path("out") + " " + ModelB, "SCATTER_PROBE_TEST_KILL_AT='" + c.step + "'");
        EXPECT_NE(killed.status, 0) << killed.output;
        EXPECT_FALSE(Contains(killed.output, "wrote ")) << killed.output;

        // check names what was left and exits 1 on a mixed set; trace refuses one
        ProbeRun check = Probe("check " + Path("out"));
        EXPECT_EQ(check.status, c.swapBegun ? 1 : 0) << check.output;
        EXPECT_TRUE(Contains(check.output, c.swapBegun ? "fault: " + out.string() +
                                                             ": the replacement of the table set was cut short"
                                                       : "note: " + out.string() + "/.tables-new-"))
            << check.output;
        // Its last word agrees with the faults
        EXPECT_EQ(Contains(check.output, "the table set is sound"), !c.swapBegun) << check.output;
        ProbeRun trace = Probe("trace --tables " + Path("out") + " --rays 100");
        if (c.swapBegun) {
            EXPECT_EQ(trace.status, 1) << trace.output;
            EXPECT_TRUE(Contains(trace.output, "The next `scatter-probe tables --out " + out.string() + "` recovers it"))
                << trace.output;
        }

        // The next tables recovers the set first, and says so, even when its own input is then refused
        ProbeRun next = Probe("tables --out " + Path("out") + failingCsv);
        EXPECT_EQ(next.status, 1) << next.output;
        std::string said = c.set == "A" ? c.swapBegun ? "put back the table set in " : "removed " + out.string() + "/.tables-new-"
                                        : c.swapBegun ? "completed the replacement of the table set in " : "removed ";
        EXPECT_TRUE(Contains(next.output, said)) << next.output;
        EXPECT_EQ(WhichSet(out), c.set);
        ProbeRun sound = Probe("check " + Path("out"));
        EXPECT_EQ(sound.status, 0) << sound.output;
        EXPECT_FALSE(Contains(sound.output, ".tables-new-")) << sound.output;
    }
    // A journal no run wrote, naming a file of the set as in neither set: refused naming it, the set left as it is
    fs::remove_all(out);
    fs::copy(dir / "a", out, fs::copy_options::recursive);
    fs::create_directories(out / ".tables-new-hostile");
    std::ofstream(out / ".tables-new-hostile" / probe::JournalName)
        << probe::JournalHeader << "\nreplace KTZ/MVT93627101.bin old none new none\n";
    ProbeRun hostile = Probe("tables --out " + Path("out") + " " + ModelB);
    EXPECT_EQ(hostile.status, 1) << hostile.output;
    EXPECT_TRUE(Contains(hostile.output, (out / ".tables-new-hostile" / "journal.txt").string() +
                                             " says KTZ/MVT93627101.bin was in neither the old set nor the new one"))
        << hostile.output;
    EXPECT_TRUE(Contains(hostile.output, "move the set's files back by hand")) << hostile.output;
    EXPECT_FALSE(Contains(hostile.output, "filesystem error")) << hostile.output;
    fs::remove_all(out / ".tables-new-hostile");
    EXPECT_EQ(WhichSet(out), "A") << "the set was changed by a journal it refused";
}

TEST_F(ProbeSetSafety, AClosedTerminalOrATerminationRequestPutsTheOldSetBack) {
    // The run is held just before a step of its swap, a signal sent, and a reader tried meanwhile
    fs::path out = dir / "out";
    for (const char* signal : {"HUP", "TERM", "INT"}) {
        SCOPED_TRACE(std::string("SIG") + signal);
        fs::remove_all(out);
        fs::copy(dir / "a", out, fs::copy_options::recursive);
        std::string script = "SCATTER_PROBE_TEST_PAUSE_AT='move in KTZ/MVT93627301.bin' " + ProbeCommand() +
                             " tables --out " + Path("out") + " " + ModelB + " >" + Path("run.txt") +
                             " 2>&1 & pid=$!; until ls " + Path("out") + "/.tables-new-*/journal.txt >/dev/null 2>&1; do sleep 0.02; done; " + ProbeCommand() + " check " + Path("out") + " >" +
                             Path("check.txt") + " 2>&1; echo $? >" + Path("check-status.txt") + "; " + ProbeCommand() + " tables --out " +
                             Path("out") + " " + ModelA + " --wait 0.2 >" + Path("waited.txt") + " 2>&1; kill -" + signal +
                             " $pid; wait $pid; echo $?";
        ProbeRun run = RunCommand(script);
        std::ifstream in(dir / "run.txt");
        std::string said(std::istreambuf_iterator<char>(in), {});
        EXPECT_EQ(run.output, "130\n") << said;
        EXPECT_TRUE(Contains(said, "interrupted")) << said;
        EXPECT_EQ(WhichSet(out), "A");
        int checkStatus = -1;
        std::ifstream(dir / "check-status.txt") >> checkStatus;
        std::ifstream checkIn(dir / "check.txt");
        std::string checkSaid(std::istreambuf_iterator<char>(checkIn), {});
        EXPECT_EQ(checkStatus, 1) << checkSaid;
        EXPECT_TRUE(Contains(checkSaid, "cannot read the table set now: another scatter-probe tables run is writing "
                                        "it (process "))
            << checkSaid;
        // A second writer that waited says so, and what would serve
        std::ifstream waitedIn(dir / "waited.txt");
        std::string waited(std::istreambuf_iterator<char>(waitedIn), {});
        EXPECT_TRUE(Contains(waited, "cannot write the table set now: another scatter-probe tables run is writing it "
                                     "(process "))
            << waited;
        EXPECT_TRUE(Contains(waited, "Waited 0.2 s (--wait) and that run still holds the set: give a longer --wait, "
                                     "or run again after it ends"))
            << waited;
        EXPECT_FALSE(Contains(waited, "give --wait SECONDS")) << waited;
    }
}

TEST_F(ProbeSetSafety, ASetOnAReadOnlyMediumIsCheckedWithoutTheLock) {
#ifndef _WIN32
    // A folder this user may not write into stands for the medium; root may write anywhere, so it runs as nobody
    std::string as = geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
    if (!as.empty() && RunCommand(as + "true").status != 0) GTEST_SKIP() << "setpriv cannot run the probe as another user";
    fs::permissions(dir, fs::perms::all);
    fs::permissions(dir / "a", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
    fs::remove(dir / "a" / ".scatter-probe.lock");
    ProbeRun check = RunCommand(as + ProbeCommand() + " check " + Path("a"));
    EXPECT_EQ(check.status, 0) << check.output;
    EXPECT_FALSE(fs::exists(dir / "a" / ".scatter-probe.lock"));
#endif
}

TEST_F(ProbeSetSafety, AFullDiskIsNamedAndLeavesNothingBehind) {
    // The test hook fails every write of a file as a full disk does
    fs::path out = dir / "out";
    fs::copy(dir / "a", out, fs::copy_options::recursive);
    struct Case {
        std::string arguments;
        std::string written;  // what must not be there afterwards
    } cases[] = {
        {"tables --out " + Path("new") + " " + ModelB, "new"},
        {"tables --out " + Path("out") + " " + ModelB, "out/.tables-new-"},
        {"trace --tables " + Path("out") + " --rays 1000 --json " + Path("trace.json"), "trace.json"},
        {"trace --tables " + Path("out") + " --rays 1000 --png " + Path("trace.png"), "trace.png"},
        {"report " + Path("out") + " --rays 100 --out " + Path("page.html"), "page.html"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        ProbeRun run = Probe(c.arguments, "SCATTER_PROBE_TEST_FULL_DISK=1");
        EXPECT_EQ(run.status, 1) << run.output;
        EXPECT_TRUE(Contains(run.output, "No space left on device")) << run.output;
        EXPECT_EQ(WhichSet(out), "A");
        for (const fs::directory_entry& e : fs::recursive_directory_iterator(dir))
            EXPECT_FALSE(Contains(fs::relative(e.path(), dir).generic_string(), c.written) ||
                         Contains(e.path().filename().string(), ".partial-"))
                << e.path();
    }
}
