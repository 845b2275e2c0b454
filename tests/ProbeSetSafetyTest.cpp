// Table sets that survive two writers and a killed one: `tables` run as
// separate processes into one folder at once, killed at each step of its
// swap, or stopped by a closed terminal; what every run says, and what the
// set is afterwards.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/ProbeCli.h"
#include "tools/probe/tableset/SwapJournal.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace {

// Every file below `base` but the lock, by path below it, as it is.
std::map<std::string, std::string> FilesBelow(const fs::path& base) {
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
    return files;
}

// The files a table set is made of, by path below its base directory.
std::map<std::string, std::string> SetFiles(const fs::path& base) {
    std::map<std::string, std::string> files = FilesBelow(base);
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

// The one staging folder a killed run left in `base`.
fs::path StageIn(const fs::path& base) {
    for (const fs::directory_entry& e : fs::directory_iterator(base))
        if (Contains(e.path().filename().string(), ".tables-new-")) return e.path();
    ADD_FAILURE() << "no staging folder in " << base;
    return base / ".tables-new-missing";
}

// The journal in `stage` with each line's old and new hashes given to `edit` to change.
void EditJournal(const fs::path& stage, const std::function<void(std::string& oldSha, std::string& newSha)>& edit) {
    std::ifstream in(stage / probe::JournalName);
    std::string text, line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string replace, item, oldWord, oldSha, newWord, newSha;
        if (words >> replace >> item >> oldWord >> oldSha >> newWord >> newSha) {
            edit(oldSha, newSha);
            line = replace + " " + item + " " + oldWord + " " + oldSha + " " + newWord + " " + newSha;
        }
        text += line + "\n";
    }
    in.close();
    std::ofstream(stage / probe::JournalName, std::ios::binary | std::ios::trunc) << text;
}

void AppendTo(const fs::path& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary | std::ios::app) << bytes;
}

// The files of `before` whose bytes are nowhere in `after`.
std::string LostFiles(const std::map<std::string, std::string>& before,
                      const std::map<std::string, std::string>& after) {
    std::set<std::string> kept;
    for (const auto& [name, bytes] : after) kept.insert(bytes);
    std::string lost;
    for (const auto& [name, bytes] : before)
        if (!kept.count(bytes)) lost += name + " ";
    return lost;
}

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
    // Set A copied to `out`, and a run writing set B there killed before `step`
    void KillSwapToB(const fs::path& out, const std::string& step) {
        fs::remove_all(out);
        fs::copy(dir / "a", out, fs::copy_options::recursive);
        ProbeRun killed = Probe("tables --out " + QuoteForShell(out.string()) + " " + ModelB,
                                "SCATTER_PROBE_TEST_KILL_AT='" + step + "'");
        ASSERT_NE(killed.status, 0) << killed.output;
    }
    // A run writing set B into `out`, new, killed before `step`
    void KillFirstSwapToB(const fs::path& out, const std::string& step) {
        fs::remove_all(out);
        ProbeRun killed = Probe("tables --out " + QuoteForShell(out.string()) + " " + ModelB,
                                "SCATTER_PROBE_TEST_KILL_AT='" + step + "'");
        ASSERT_NE(killed.status, 0) << killed.output;
    }
    // Arguments of tables whose input is refused once the set is recovered: what recovery alone did stays
    std::string FailingCsv() {
        std::ofstream(dir / "zero.csv") << "0\n";
        std::string arguments = " --csv";
        for (int k = 0; k < 5; ++k) arguments += " " + Path("zero.csv");
        return arguments;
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
    const std::string outName = (dir / "out").string();
    const std::string recovers = "The next `scatter-probe tables --out " + outName + "` recovers it: ";
    const std::string before = "was left by a `tables` run stopped before its swap began, or whose swap was undone: "
                               "no file was moved, so the set is as it was before that run";
    struct Case {
        std::string step;
        bool swapBegun;                 // check finds a swap cut short: a fault
        std::string set;                // the set once recovered
        std::vector<std::string> says;  // by check, of the set meanwhile
    } cases[] = {
        {"write KTZ/MVT93627301.bin", false, "A", {before}},
        {"write journal", false, "A", {before}},
        {"move aside KTZ/MVT93627101.bin", true, "A",
         {"(0 of 11 new files in place; see " + outName + "/.tables-new-",
          "no file had been moved yet, so the set is as it was before that run. " + recovers +
              "it takes that folder away, leaving the set as it is"}},
        {"move in KTZ/MVT93627101.bin", true, "A",
         {"(0 of 11 new files in place; ", "so the set is incomplete: 10 old files, without KTZ/MVT93627101.bin"}},
        {"move in KTZ/MVT93627401.bin", true, "A",
         {"(3 of 11 new files in place; ", "so the set is mixed: 7 old files and 3 new ones, without "
          "KTZ/MVT93627401.bin. " + recovers + "it puts the old set back"}},
        {"move aside source-density/density-301.csv", true, "A", {"so the set is mixed: 4 old files and 7 new ones. "}},
        {"move in table-set.json", true, "A", {"so the set is incomplete: 10 new files, without table-set.json. "}},
        {"remove journal", true, "B",
         {"(11 of 11 new files in place; ", "so the set is already the new one. " + recovers + "every new file"}},
        {"finish", false, "B",
         {"was left by a `tables` run stopped after its swap: the set is the one its record describes (the record "
          "names the SHA-256 of each of its five bins)"}},
    };
    fs::path out = dir / "out";
    fs::create_directories(dir / "ro");
    std::string failingCsv = FailingCsv();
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
        for (const std::string& part : c.says)
            EXPECT_TRUE(Contains(check.output, part)) << part << "\n" << check.output;
        // Its last word agrees with the faults, and so does its JSON, for the set and for one of its bins
        EXPECT_EQ(Contains(check.output, "the table set is sound"), !c.swapBegun) << check.output;
        for (const std::string& given : {Path("out"), Path("out/KTZ/MVT93627101.bin")}) {
            Probe("check " + given + " --json " + Path("check.json"));
            nlohmann::json json = nlohmann::json::parse(std::ifstream(dir / "check.json"), nullptr, false);
            ASSERT_TRUE(json.is_object()) << given;
            EXPECT_EQ(json["sound"], !c.swapBegun) << given;
            EXPECT_EQ(json["fault_count"], json["faults"].size() + json["set_faults"].size() + (c.swapBegun ? 1 : 0))
                << given << "\n" << json.dump(2);
        }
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
    EXPECT_TRUE(Contains(hostile.output, "cannot recover the unfinished write in " +
                                             (out / ".tables-new-hostile").string() +
                                             ": that folder disagrees with its journal, so nothing was moved"))
        << hostile.output;
    EXPECT_TRUE(Contains(hostile.output, "KTZ/MVT93627101.bin: in the set neither version")) << hostile.output;
    EXPECT_FALSE(Contains(hostile.output, "filesystem error")) << hostile.output;
    fs::remove_all(out / ".tables-new-hostile");
    EXPECT_EQ(WhichSet(out), "A") << "the set was changed by a journal it refused";
}

TEST_F(ProbeSetSafety, AStageThatDisagreesWithItsJournalIsRefusedAndNothingIsLost) {
    // A run from set A to set B killed mid-swap, then its staging folder changed: what check and the next tables say
    using Change = std::function<void(const fs::path& out, const fs::path& stage)>;
    const Change unchanged = [](const fs::path&, const fs::path&) {};
    const Change removeNew = [](const fs::path&, const fs::path& stage) { fs::remove_all(stage / "new"); };
    const std::string midSwap = "move in KTZ/MVT93627301.bin", swapDone = "remove journal";
    const std::string oldBack = "To put the old set back by hand, move each of these from ";
    const Change removeJournal = [](const fs::path&, const fs::path& stage) { fs::remove(stage / probe::JournalName); };
    const std::string noAdvice = "as its journal.txt lists them";
    struct Case {
        std::string what, killAt;
        Change change;
        std::string inPlace;               // check's count of the new files in place; empty: none is given
        std::vector<std::string> says;     // by check and by the next tables
        std::vector<std::string> recovers; // by the next tables, where it recovers the set
        std::string set;                   // the set once recovered; empty: refused, nothing moved
        bool firstSet = false;             // the killed run wrote the folder's first set, not B over A
        std::vector<std::string> saysNot = {};  // by neither
    } cases[] = {
        {"new/ removed", midSwap, removeNew, "2 of 11",
         {"KTZ/MVT93627301.bin: in the set nothing, in old/ the old version, in new/ nothing -- disagrees: its new "
          "version is nowhere",
          "KTZ/MVT93627401.bin: in the set the old version, in old/ nothing, in new/ nothing -- disagrees",
          "KTZ/MVT93627101.bin: in the set the new version, in old/ the old version, in new/ nothing\n", oldBack,
          "over what is there: old/KTZ/MVT93627101.bin, old/KTZ/MVT93627201.bin, old/KTZ/MVT93627301.bin;"},
         {}, ""},
        {"every line new none", midSwap,
         [](const fs::path&, const fs::path& stage) {
             EditJournal(stage, [](std::string&, std::string& newSha) { newSha = "none"; });
         },
         "0 of 0",
         {"KTZ/MVT93627101.bin: in the set neither version (SHA-256 ",
          "disagrees: the journal says the new set has none, yet every set tables writes has one",
          "first keep a copy of KTZ/MVT93627101.bin, KTZ/MVT93627201.bin in "},
         {}, ""},
        {"a journal alone, every line new none", "move aside KTZ/MVT93627101.bin",
         [](const fs::path&, const fs::path& stage) {
             fs::remove_all(stage / "new");
             EditJournal(stage, [](std::string&, std::string& newSha) { newSha = "none"; });
         },
         "0 of 0",
         {"table-set.json: in the set the old version, in old/ nothing, in new/ nothing\n",
          "KTZ/MVT93627101.bin: in the set the old version, in old/ nothing, in new/ nothing -- disagrees: the "
          "journal says the new set has none",
          "To put the old set back by hand, nothing needs moving: remove "},
         {}, ""},
        {"hashes that match no file", midSwap,
         [](const fs::path&, const fs::path& stage) {
             EditJournal(stage, [](std::string& oldSha, std::string& newSha) {
                 oldSha = std::string(64, 'a');
                 newSha = std::string(64, 'b');
             });
         },
         "0 of 11",
         {"KTZ/MVT93627101.bin: in the set neither version (SHA-256 ",
          "its old version is nowhere; its new version is nowhere (the journal names old " + std::string(64, 'a'),
          "Neither set can be made whole by hand from what is there"},
         {}, ""},
        {"old and new swapped", midSwap,
         [](const fs::path&, const fs::path& stage) {
             EditJournal(stage, [](std::string& oldSha, std::string& newSha) { std::swap(oldSha, newSha); });
         },
         "8 of 11",
         {"KTZ/MVT93627101.bin: in the set the old version, in old/ the new version, in new/ nothing -- disagrees: "
          "its versions are where no step of the swap puts them",
          "KTZ/MVT93627401.bin: in the set the new version, in old/ nothing, in new/ the old version -- disagrees"},
         {}, ""},
        {"a file of the set changed after the journal was written", midSwap,
         [](const fs::path& out, const fs::path&) { AppendTo(out / "KTZ" / "MVT93627401.bin", "x"); }, "2 of 11",
         {"KTZ/MVT93627401.bin: in the set neither version (SHA-256 ",
          "The old set cannot be put back (the old version of KTZ/MVT93627401.bin is nowhere); to complete the new "
          "set by hand, first keep a copy of KTZ/MVT93627401.bin in "},
         {}, ""},
        {"a new file changed after the journal was written", midSwap,
         [](const fs::path&, const fs::path& stage) { AppendTo(stage / "new/source-density/density-301.csv", "1\n"); },
         "2 of 11",
         {"source-density/density-301.csv: in the set the old version, in old/ nothing, in new/ neither version",
          oldBack},
         {}, ""},
        {"a file in the stage the journal does not describe", midSwap,
         [](const fs::path&, const fs::path& stage) { std::ofstream(stage / "old/KTZ/notes.txt") << "notes\n"; },
         "2 of 11", {"old/KTZ/notes.txt is a file the journal does not describe", oldBack}, {}, ""},
        {"the journal removed", midSwap, removeJournal, "",
         {"the replacement of the table set was cut short and its journal is gone", "old/ holds old files and new/ "
          "new ones", "leaves the set and that folder as they are. To put the old set back by hand, move each file "
          "in its old/ to its place in "},
         {}, ""},
        {"the journal and new/ removed: old/ holds the old bins whose places hold new ones",
         "move aside KTZ/MVT93627301.bin",
         [&](const fs::path& out, const fs::path& stage) { removeJournal(out, stage), removeNew(out, stage); }, "",
         {"its journal is gone: in " + (dir / "out").string() + "/.tables-new-",
          ", old/ holds old files (KTZ/MVT93627101.bin, KTZ/MVT93627201.bin) and the set's record does not name the "
          "SHA-256 of KTZ/MVT93627101.bin, KTZ/MVT93627201.bin in the set",
          "so the set may be mixed or incomplete, and `tables` leaves the set and that folder as they are. To put "
          "the old set back by hand, move each file in its old/ to its place in "},
         {}, "", false, {"the set is whole", "removed "}},
        {"a first set's journal removed, new/ holding all but the files moved in", midSwap, removeJournal, "",
         {"new/ holds new files but not KTZ/MVT93627101.bin, the first file the swap moves in",
          "The set's KTZ/MVT93627101.bin, KTZ/MVT93627201.bin are the new set's (the record in its new/ names their "
          "SHA-256): to complete the new set by hand, move each file in its new/ to its place in "},
         {}, "", true, {"before its swap", "removed "}},
        {"a first set's new file changed", midSwap,
         [](const fs::path&, const fs::path& stage) { AppendTo(stage / "new/KTZ/MVT93627401.bin", "junk\n"); },
         "2 of 11",
         {"KTZ/MVT93627401.bin: in the set nothing, in old/ nothing, in new/ neither version",
          "To put the old set back by hand, move KTZ/MVT93627101.bin, KTZ/MVT93627201.bin out of "},
         {}, "", true, {"Careful"}},
        {"one line new none", midSwap,
         [](const fs::path&, const fs::path& stage) {
             EditJournal(stage, [line = 0](std::string&, std::string& newSha) mutable {
                 if (++line == 4) newSha = "none";
             });
         },
         "2 of 10",
         {"KTZ/MVT93627401.bin: in the set the old version, in old/ nothing, in new/ neither version (SHA-256 ",
          "disagrees: the journal says the new set has none"},
         {}, "", false, {"Careful"}},
        {"a folder where a file moved aside was", midSwap,
         [](const fs::path& out, const fs::path&) { fs::create_directory(out / "KTZ/MVT93627301.bin"); }, "2 of 11",
         {"KTZ/MVT93627301.bin: in the set a folder, not a file, in old/ the old version, in new/ the new version -- "
          "disagrees: the set holds a folder where the file would be",
          "To put the old set back by hand, first remove the folder KTZ/MVT93627301.bin in "},
         {}, "", false, {"a file that cannot be read"}},
        {"the journal made a folder", midSwap,
         [&](const fs::path& out, const fs::path& stage) {
             removeJournal(out, stage);
             fs::create_directory(stage / probe::JournalName);
         },
         "", {"its journal cannot be used (", "journal.txt is a folder, not a file)", "To put the old set back by "
         "hand, move each file in its old/ to its place in "},
         {}, "", false, {"give a file in it", noAdvice}},
        {"a journal that is none", midSwap,
         [](const fs::path&, const fs::path& stage) { std::ofstream(stage / probe::JournalName) << "junk\r\n"; }, "",
         {"its journal cannot be used (", "line 1 is not the header", "To put the old set back by hand, move each "
          "file in its old/ to its place in "},
         {}, "", false, {noAdvice}},
        {"a second staging folder with a journal, its copy", midSwap,
         [](const fs::path& out, const fs::path& stage) {
             fs::copy(stage, out / ".tables-new-zzzzcopy", fs::copy_options::recursive);
         },
         "", {"holds 2 staging folders with a journal", "the next `tables` recovers none of them (it refuses, moving "
         "nothing)"},
         {}, "", false, {"put back"}},
        {"nothing: a swap to undo", midSwap, unchanged, "2 of 11", {"recovers it: it puts the old set back"},
         {"put back the table set in ", "the old set is as it was before that run"}, "A"},
        {"nothing: every new file in place", swapDone, unchanged, "11 of 11",
         {"recovers it: every new file is in place, and it completes the new set"},
         {"completed the replacement of the table set in ", "the new set is whole"}, "B"},
        {"new/ removed, every new file in place", swapDone, removeNew, "11 of 11",
         {"recovers it: every new file is in place"}, {"completed the replacement of the table set in "}, "B"},
    };
    fs::path out = dir / "out";
    std::string failingCsv = FailingCsv();
    for (const Case& c : cases) {
        SCOPED_TRACE("killed before " + c.killAt + ", then " + c.what);
        if (c.firstSet) KillFirstSwapToB(out, c.killAt);
        else KillSwapToB(out, c.killAt);
        fs::path stage = StageIn(out);
        c.change(out, stage);
        std::map<std::string, std::string> before = FilesBelow(out);

        // check counts by hash and names the disagreement; every such stage is a fault
        ProbeRun check = Probe("check " + Path("out"));
        EXPECT_EQ(check.status, 1) << check.output;
        if (!c.inPlace.empty()) {
            EXPECT_TRUE(Contains(check.output, "cut short (" + c.inPlace + " new files in place; see " +
                                                   stage.string()))
                << check.output;
        }
        EXPECT_EQ(Contains(check.output, "disagrees with its journal, so the next `tables` will not recover it"),
                  c.set.empty() && !c.inPlace.empty())
            << check.output;
        for (const std::string& part : c.says)
            EXPECT_TRUE(Contains(check.output, part)) << part << "\n" << check.output;
        Probe("check " + Path("out") + " --json " + Path("check.json"));
        std::ifstream jsonIn(dir / "check.json");
        std::string json(std::istreambuf_iterator<char>(jsonIn), {});
        EXPECT_TRUE(Contains(json, std::string("\"recoverable\": ") + (c.set.empty() ? "false" : "true"))) << json;
        EXPECT_TRUE(Contains(json, "\"sound\": false")) << json;
        if (c.set.empty()) EXPECT_FALSE(Contains(json, "\"recoverable\": true")) << json;

        // The next tables recovers a sound stage; any other it refuses, moving nothing
        ProbeRun next = Probe("tables --out " + Path("out") + failingCsv);
        EXPECT_EQ(next.status, 1) << next.output;
        for (const std::string& part : c.saysNot) {
            EXPECT_FALSE(Contains(check.output, part)) << part << "\n" << check.output;
            EXPECT_FALSE(Contains(next.output, part)) << part << "\n" << next.output;
        }
        std::map<std::string, std::string> after = FilesBelow(out);
        if (c.set.empty()) {
            for (const std::string& part : c.says)
                EXPECT_TRUE(Contains(next.output, part)) << part << "\n" << next.output;
            EXPECT_FALSE(Contains(next.output, "put back the table set")) << next.output;
            EXPECT_FALSE(Contains(next.output, "completed the replacement")) << next.output;
            EXPECT_EQ(LostFiles(before, after), "") << "lost, in " << Names(after);
            EXPECT_TRUE(before == after) << "the refused recovery changed " << out << ": " << Names(after);
        } else {
            for (const std::string& part : c.recovers)
                EXPECT_TRUE(Contains(next.output, part)) << part << "\n" << next.output;
            EXPECT_EQ(WhichSet(out), c.set);
        }
    }
}

TEST_F(ProbeSetSafety, ARecoveryKilledAtAnyStepIsRecoveredByTheNextRun) {
    // A swap from A to B killed, its recovery killed at one of its steps, then a third run: the set whole again
    struct Case {
        std::string swapKilledAt, recoveryKilledAt;
        bool journalKept;  // the second kill leaves the journal: check still finds a swap cut short
        std::string set;
        std::string said = "";  // by the second run before it was killed
    } cases[] = {
        // The recovery done, the run's own write killed: what the recovery did was said, and stays said
        {"move in KTZ/MVT93627401.bin", "write KTZ/MVT93627101.bin", false, "A", "put back the table set in "},
        {"remove journal", "write KTZ/MVT93627101.bin", false, "B", "completed the replacement of the table set in "},
        {"move in KTZ/MVT93627401.bin", "recover: put back KTZ/MVT93627401.bin", true, "A"},
        {"move in KTZ/MVT93627401.bin", "recover: take out KTZ/MVT93627301.bin", true, "A"},
        {"move in KTZ/MVT93627401.bin", "recover: put back KTZ/MVT93627301.bin", true, "A"},
        {"move in KTZ/MVT93627401.bin", "recover: take out KTZ/MVT93627101.bin", true, "A"},
        {"move in KTZ/MVT93627401.bin", "recover: put back KTZ/MVT93627101.bin", true, "A"},
        {"move in KTZ/MVT93627401.bin", "recover: remove journal", true, "A"},
        {"move in KTZ/MVT93627401.bin", "recover: remove new/KTZ/MVT93627101.bin", false, "A"},
        {"move in KTZ/MVT93627401.bin", "recover: remove new/source-density/density-301.csv", false, "A"},
        {"remove journal", "recover: remove journal", true, "B"},
        {"remove journal", "recover: remove old/KTZ/MVT93627301.bin", false, "B"},
        {"remove journal", "recover: remove old/table-set.json", false, "B"},
    };
    fs::path out = dir / "out";
    std::string failingCsv = FailingCsv();
    for (const Case& c : cases) {
        SCOPED_TRACE("swap killed before " + c.swapKilledAt + ", its recovery before " + c.recoveryKilledAt);
        KillSwapToB(out, c.swapKilledAt);
        // Killed, not refused: a status of 1 would be the run failing, the step never reached
        ProbeRun recovery = Probe("tables --out " + Path("out") + " " + ModelA,
                                  "SCATTER_PROBE_TEST_KILL_AT='" + c.recoveryKilledAt + "'");
        EXPECT_TRUE(recovery.status != 0 && recovery.status != 1) << recovery.status << " " << recovery.output;
        EXPECT_TRUE(Contains(recovery.output, c.said)) << c.said << "\n" << recovery.output;
        ProbeRun check = Probe("check " + Path("out"));
        EXPECT_EQ(check.status, c.journalKept ? 1 : 0) << check.output;
        EXPECT_EQ(Contains(check.output, "disagrees"), false) << check.output;

        ProbeRun next = Probe("tables --out " + Path("out") + failingCsv);
        EXPECT_EQ(next.status, 1) << next.output;
        std::string recovered =
            c.set == "A" ? "put back the table set in " : "completed the replacement of the table set in ";
        EXPECT_TRUE(Contains(next.output, c.journalKept ? recovered : "removed " + out.string() + "/.tables-new-"))
            << next.output;
        EXPECT_EQ(WhichSet(out), c.set);
        EXPECT_EQ(Probe("check " + Path("out")).status, 0);
    }
}

TEST_F(ProbeSetSafety, AClosedTerminalOrATerminationRequestPutsTheOldSetBack) {
    // The run is held just before a step (SCATTER_PROBE_TEST_PAUSE_AT), and once it shows it has got there a
    // reader and a second writer are tried, something may be done to the folder, and a signal is sent
    fs::path out = dir / "out";
    const std::string midSwap = "move in KTZ/MVT93627301.bin", putBack = "recover: put back KTZ/MVT93627201.bin";
    const std::string journalThere = "-e OUT/.tables-new-*/journal.txt";
    const std::function<void()> overA = [&] { fs::copy(dir / "a", out, fs::copy_options::recursive); };
    const std::function<void()> cutShortToB = [&] { KillSwapToB(out, midSwap); };
    const std::map<std::string, std::string> userFiles = {{"mynotes.txt", "precious\n"}, {"KTZ/other.bin", "x\n"}};
    struct Case {
        std::string what, signal;
        std::function<void()> setUp;                // what `out` holds before the run
        std::string pauseAt;                        // the step the run is held before
        std::string ready;                          // a shell test that holds once the run has got there (OUT: `out`)
        std::string meanwhile;                      // shell commands then, before the signal
        int status;                                 // the run's
        std::vector<std::string> said;              // by the run
        std::string set;                            // the set afterwards ("A"); empty: no set, and `kept` alone
        std::map<std::string, std::string> kept;   // the files below `out` afterwards, where no set is left
        std::string thenRemove;                     // what is taken away before the next run finishes the job
    } cases[] = {
        {"a swap over set A", "HUP", overA, midSwap, journalThere, "", 130,
         {"interrupted: the table set in " + out.string() + " is as it was before"}, "A"},
        {"a swap over set A", "TERM", overA, midSwap, journalThere, "", 130, {"interrupted"}, "A"},
        {"a swap over set A", "INT", overA, midSwap, journalThere, "", 130, {"interrupted"}, "A"},
        // A folder the run made keeps what a user put in it, and goes only if nothing else is there
        {"a first set, a user's files put in its new folder", "INT", [] {}, midSwap, "-e OUT/KTZ/MVT93627201.bin",
         "echo precious > OUT/mynotes.txt; echo x > OUT/KTZ/other.bin", 130, {"interrupted"}, "", userFiles},
        // A recovery begun is finished first, and said, however it is asked to stop
        {"the recovery of a swap to B", "TERM", cutShortToB, putBack, "! -e OUT/KTZ/MVT93627201.bin", "", 130,
         {"put back the table set in " + out.string() + " that a stopped run had begun to replace",
          "interrupted: the recovery above was finished first; no new set was written, and the table set in " +
              out.string() + " is as the recovery left it"},
         "A"},
        // A recovery that fails part way says what it had moved, keeps its journal, and the next run finishes it
        {"the recovery of a swap to B, a folder put where it puts a file back", "INT", cutShortToB, putBack,
         "! -e OUT/KTZ/MVT93627201.bin", "mkdir OUT/KTZ/MVT93627201.bin", 1,
         {"the recovery of the unfinished write in " + out.string() + "/.tables-new-",
          "stopped (filesystem error: cannot rename: ",
          "once it had put back KTZ/MVT93627301.bin, taken out KTZ/MVT93627201.bin. Its journal is kept: once the "
          "cause is put right, the next `scatter-probe tables --out " + out.string() + "` reads every file again "
          "and finishes the recovery"},
         "A", {}, "KTZ/MVT93627201.bin"},
    };
    auto inOut = [&](std::string shell) {
        for (std::size_t at = shell.find("OUT"); at != std::string::npos; at = shell.find("OUT", at + 1))
            shell.replace(at, 3, Path("out"));
        return shell;
    };
    std::string failingCsv = FailingCsv();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what + ", SIG" + c.signal);
        fs::remove_all(out);
        c.setUp();
        std::string script = "SCATTER_PROBE_TEST_PAUSE_AT='" + c.pauseAt + "' " + ProbeCommand() + " tables --out " +
                             Path("out") + " " + ModelB + " >" + Path("run.txt") + " 2>&1 & pid=$!; until [ " +
                             inOut(c.ready) + " ]; do sleep 0.02; done; " + ProbeCommand() + " check " + Path("out") +
                             " >" + Path("check.txt") + " 2>&1; echo $? >" + Path("check-status.txt") + "; " +
                             ProbeCommand() + " tables --out " + Path("out") + " " + ModelA + " --wait 0.2 >" +
                             Path("waited.txt") + " 2>&1; " + inOut(c.meanwhile) + (c.meanwhile.empty() ? "" : "; ") +
                             "kill -" + c.signal + " $pid; wait $pid; echo $?";
        ProbeRun run = RunCommand(script);
        std::ifstream in(dir / "run.txt");
        std::string said(std::istreambuf_iterator<char>(in), {});
        EXPECT_EQ(run.output, std::to_string(c.status) + "\n") << said;
        for (const std::string& part : c.said) EXPECT_TRUE(Contains(said, part)) << part << "\n" << said;
        if (!c.set.empty() && c.thenRemove.empty()) EXPECT_EQ(WhichSet(out), c.set);
        if (c.set.empty()) EXPECT_EQ(FilesBelow(out), c.kept) << Names(FilesBelow(out));

        // Meanwhile a reader was refused, and a second writer that waited says so, and what would serve
        int checkStatus = -1;
        std::ifstream(dir / "check-status.txt") >> checkStatus;
        std::ifstream checkIn(dir / "check.txt");
        std::string checkSaid(std::istreambuf_iterator<char>(checkIn), {});
        EXPECT_EQ(checkStatus, 1) << checkSaid;
        EXPECT_TRUE(Contains(checkSaid, "cannot read the table set now: another scatter-probe tables run is writing "
                                        "it (process "))
            << checkSaid;
        std::ifstream waitedIn(dir / "waited.txt");
        std::string waited(std::istreambuf_iterator<char>(waitedIn), {});
        EXPECT_TRUE(Contains(waited, "cannot write the table set now: another scatter-probe tables run is writing it "
                                     "(process "))
            << waited;
        EXPECT_TRUE(Contains(waited, "Waited 0.2 s (--wait) and that run still holds the set: give a longer --wait, "
                                     "or run again after it ends"))
            << waited;
        EXPECT_FALSE(Contains(waited, "give --wait SECONDS")) << waited;

        // Whatever is left, the next run finishes, once what was in the way is taken away
        if (c.set.empty()) continue;
        if (!c.thenRemove.empty()) fs::remove(out / c.thenRemove);
        ProbeRun next = Probe("tables --out " + Path("out") + failingCsv);
        EXPECT_EQ(next.status, 1) << next.output;
        EXPECT_EQ(Contains(next.output, "put back the table set in "), !c.thenRemove.empty()) << next.output;
        EXPECT_EQ(WhichSet(out), c.set);
        EXPECT_EQ(Probe("check " + Path("out")).status, 0);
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
