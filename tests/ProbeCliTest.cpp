// scatter-probe run as its users run it: exit status and messages.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/ProbeCli.h"
#include "tests/support/TableFixture.h"
#include "tools/probe/system/PluginLoader.h"

namespace fs = std::filesystem;

// Runs the command-line program through the shell and judges it from outside, by its exit status,
// its printed text and the files it leaves. The fixture hands each test its own folder, so a test
// builds its inputs there, passes their quoted paths to Probe and then inspects the same folder.
// Within a test the order of commands matters, since later ones read sets, records and pages that
// earlier ones wrote; between tests nothing is shared. ASSERT guards results that later steps
// need, while EXPECT in the case loops lets the remaining cases run after a failure. On Windows
// the fixture skips these tests.
TEST_F(ProbeCli, BadInputGetsOneClearMessageAndAFailingStatus) {
    // The generator ignores its bin index, so the bins get the same values. A sound set lets the
    // cases that name it fail on the option that follows rather than on the tables.
    fixture::WriteTableSet(dir / "good", [](int) { return fixture::EvenBin(); });
    fs::create_directories(dir / "empty");
    // The stream is a temporary, closed at the end of the statement, so the text is on disk before
    // a command reads it.
    std::ofstream(dir / "bad.csv") << "1,2,3\n";
    std::string fiveBad;
    for (int i = 0; i < 5; ++i) fiveBad += Path("bad.csv") + " ";
    // This one can be loaded but lacks the needed symbol, whereas the .bin file given as a plugin
    // in a later case cannot be loaded at all; the two failures have different messages. It lies
    // outside the test's folder, hence the quotes put on by hand.
    std::string notPlugin = "'" + probe::ExecutableDirectory() + "/not-a-plugin.so'";
    // The arguments pass through the shell, so --rays '' arrives as an empty value of its own
    // while --rays= carries its emptiness inside the option; the two are told apart in the
    // messages. The message is a fragment to be found anywhere in the output, not the whole text.
    struct Case {
        std::string arguments;
        std::string message;
    } cases[] = {
        {"trace --tables", "--tables"},
        {"trace --tables " + Path("nowhere"), "nowhere"},
        {"trace --tables " + Path("good") + " --rays lots", "--rays"},
        {"trace --tables " + Path("good") + " --log", "--png"},
        {"report " + Path("nowhere"), "nowhere"},
        {"report " + Path("good") + " --threads 0", "--threads"},
        {"report " + Path("good") + " --rays 2.5", "--rays 2.5: give a whole number of rays, 1 to"},
        {"report " + Path("good") + " --rays -1", "--rays -1: give a whole number of rays, 1 to"},
        {"report " + Path("good") + " --rays ''", "--rays needs a count, and was given an empty value: give a whole"},
        {"report " + Path("good") + " --rays=", "--rays needs a count: give a whole number"},
        {"trace --tables " + Path("good") + " --plugin " + notPlugin, "lacks UserScatterDefinition"},
        {"trace --tables " + Path("good") + " --plugin " + Path("good/KTZ/MVT93627101.bin"), "cannot load"},
        {"trace --tables " + Path("empty"), "KTZ/MVT93627101.bin: file: does not exist"},
        {"check " + Path("empty"), "KTZ/MVT93627101.bin: file: does not exist"},
        {"tables --out " + Path("out") + " --csv " + Path("bad.csv"), "--csv"},
        {"tables --out " + Path("out") + " --csv " + Path("missing.csv") + " a b c d", "missing.csv"},
        {"tables --out " + Path("out") + " --sigma-alpha -1", "widths"},
        {"tables --out " + Path("out") + " --csv " + fiveBad, "bad.csv:1: 3 columns, not 128"},
        {"tables --out " + Path("out") + " --sigma-alpha 0.002 --csv " + fiveBad, "cannot be given with --sigma-alpha"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        ProbeRun run = Probe(c.arguments);
        // Any failing status will do here; the tests further down pin the exact numbers.
        EXPECT_NE(run.status, 0);
        EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
    }
    // The tables cases share one output folder, so a single look after the loop covers them
    // together.
    EXPECT_FALSE(fs::exists(dir / "out")) << "a refused run left files behind";
}

TEST_F(ProbeCli, EverySubcommandHasHelp) {
    // The empty entry asks for the help of the program itself, without a subcommand.
    for (std::string sub : {"", "tables", "check", "trace", "demo", "report"}) {
        SCOPED_TRACE(sub);
        ProbeRun run = Probe(sub + " --help");
        EXPECT_EQ(run.status, 0);
        EXPECT_NE(run.output.find("Usage"), std::string::npos) << run.output;
    }
}

// One folder goes through the whole cycle: made, checked, given a fault, checked again, made anew
// and traced. The steps can't be reordered, because each relies on the state in which the one
// before left the set.
TEST_F(ProbeCli, MakeCheckAndTraceASet) {
    ProbeRun made = Probe("tables --out " + Path("set") + " --centre-alpha 0.004 --sigma-alpha 0.002 --sigma-beta 0.001");
    ASSERT_EQ(made.status, 0) << made.output;
    ProbeRun checked = Probe("check " + Path("set"));
    EXPECT_EQ(checked.status, 0) << checked.output;
    EXPECT_NE(checked.output.find("the table set is sound"), std::string::npos);

    // A fault makes the check fail, naming the file, block, row and level
    fixture::BinValues values = fixture::EvenBin();
    // Rows lie one after another, Levels values each, so 17 full rows are skipped and 50 more
    // values lead to row 17, level 50, both counted from zero. The value 200 is above the upper
    // limit of 127, and the message must give back these same positions.
    values[mvt::ConditionalOffset + 17 * mvt::Levels + 50] = 200.0;
    // Only the file of bin 401 is replaced; the other bins stay as the tables command made them,
    // so the fault has to be reported against this file name.
    fixture::WriteBinFile(dir / "set" / "KTZ" / fixture::BinFileName(401), values);
    ProbeRun faulty = Probe("check " + Path("set"));
    EXPECT_EQ(faulty.status, 1);
    EXPECT_NE(faulty.output.find("KTZ/MVT93627401.bin: block 1 (x-first) conditional row 17, level 50: value 200 is "
                                 "outside 0..127"), std::string::npos) << faulty.output;

    // Writes the set again over the faulty bin, so that the trace below starts from good tables.
    Probe("tables --out " + Path("set") + " --centre-alpha 0.004");
    ProbeRun traced = Probe("trace --tables " + Path("set") + " --angle 7.5 --rays 20000 --threads 2 --png " + Path("map.png"));
    ASSERT_EQ(traced.status, 0) << traced.output;
    // The count equals the --rays value, so no ray was lost or refused on the way.
    EXPECT_NE(traced.output.find("scattered 20000, refused 0"), std::string::npos) << traced.output;
    EXPECT_NE(traced.output.find("chi-square"), std::string::npos);
    std::ifstream png(dir / "map.png", std::ios::binary);
    // A PNG file starts with an eight-byte signature whose first byte is not a letter and whose
    // next three are the letters PNG, hence the offset of 1 below. The zeroed buffer makes a
    // missing or too short file compare unequal instead of leaving stray bytes to be compared.
    char signature[8] = {0};
    png.read(signature, 8);
    EXPECT_EQ(std::string(signature + 1, 3), "PNG");
}

TEST_F(ProbeCli, DemoLeavesItsHeatMaps) {
    ProbeRun run = Probe("demo --out " + Path("demo") + " --threads 2");
    ASSERT_EQ(run.status, 0) << run.output;
    // Each name must turn up twice: as a file in the folder and in the printed output, so that the
    // user is told what was written.
    for (const char* name : {"heatmap-00.0deg.png", "heatmap-02.5deg.png", "heatmap-20.0deg.png", "report.html"}) {
        EXPECT_TRUE(fs::exists(dir / "demo" / name)) << name;
        EXPECT_NE(run.output.find(name), std::string::npos);
    }
}

// The report page: every section on a sound set; the check alone, and exit 1, on a faulty one.
TEST_F(ProbeCli, ReportShowsEverySectionOnASoundSetAndTheCheckAloneOnAFaultyOne) {
    ASSERT_EQ(Probe("tables --out " + Path("sound") + " --centre-alpha 0.002 --sigma-beta 0.001").status, 0);
    // The same set in a folder named in letters outside the Western code pages
    const std::string named = "таблицы 表";
    ASSERT_EQ(Probe("tables --out " + Path(named) + " --centre-alpha 0.002 --sigma-beta 0.001").status, 0);
    // A record with some keys missing, null or of the wrong type
    std::ofstream(dir / "sound" / "table-set.json")
        << R"({"source": "a gaussian lobe", "bins": [{"id": 101, "kept_share": 0.987654, "coverage": null,
              "centre": "middle", "warnings": ["tail clipped at 0.015"]}, {"id": 201}]})";
    // The index counts from zero, so k == 2 is the third bin, whose file is MVT93627301.bin. Its
    // marginal level 7 is set to 131.5, beyond 127, and this single change is expected to be
    // counted as 2 faults.
    fixture::WriteTableSet(dir / "faulty", [](int k) {
        fixture::BinValues values = fixture::EvenBin();
        if (k == 2) values[mvt::MarginalOffset + 7] = 131.5;
        return values;
    });
    // The order matters: the check section has to stay first, because the loop below takes index 0
    // as the one section that a faulty set still shows.
    const std::vector<std::string> all = {"id=\"check\"", "id=\"module\"", "id=\"record\"", "id=\"bins\"", "id=\"traces\""};
    // The 98.8 % expected of the sound set is the record's kept_share of 0.987654, times 100 and
    // rounded to one decimal. Finding it, along with the warning text, shows that the usable keys
    // are still read when others in the record are null, absent or of the wrong type.
    struct Case {
        std::string set;
        int status;
        std::vector<std::string> present;
    } cases[] = {
        {"sound", 0, {"The table set is sound", "98.8 %", "tail clipped at 0.015", "a gaussian lobe", "SHA-256",
                      "7.5° incidence", "17.5° incidence", "Content-Security-Policy", "data:image/png;base64,"}},
        {"faulty", 1, {"2 faults found", "MVT93627301.bin: block 1 (x-first) marginal, level 7: value 131.5"}},
        {named, 0, {"The table set is sound", named + "/KTZ/MVT93627501.bin", "7.5° incidence"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.set);
        // The page goes beside the set's folder and is named after it. The one for the non-Latin
        // folder is read again near the end of the test.
        ProbeRun run = Probe("report " + Path(k.set) + " --rays 20000 --threads 2 --out " + Path(k.set + ".html"));
        EXPECT_EQ(run.status, k.status) << run.output;
        std::ifstream in(dir / (k.set + ".html"));
        // The parentheses around the first iterator keep the line from being parsed as the
        // declaration of a function.
        std::string page((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // An empty page would pass the searches for forbidden text further down without proving
        // anything, so the test stops here.
        ASSERT_FALSE(page.empty()) << run.output;
        for (const std::string& s : k.present) EXPECT_NE(page.find(s), std::string::npos) << s;
        for (std::size_t i = 0; i < all.size(); ++i) {
            bool shown = page.find(all[i]) != std::string::npos;
            // Works in both directions: with status 0 the five sections must be there, and with
            // status 1 the four after the check must be absent.
            EXPECT_EQ(shown, k.status == 0 || i == 0) << all[i];
        }
        // The page has to open without a network, which is why its pictures are expected as data:
        // addresses inside it.
        for (const char* remote : {"src=\"http", "href=\"http", "url("})
            EXPECT_EQ(page.find(remote), std::string::npos) << "the page refers to the network: " << remote;
        // Holds for the faulty set as well: a run that ends with status 1 still finishes its page
        // and leaves no partial file beside it.
        EXPECT_FALSE(fs::exists(dir / (k.set + ".html.partial")));
    }

    // The verdict: a sound set passes --strict; a record cut short fails even without it, the page written
    fs::copy(dir / "sound", dir / "broken", fs::copy_options::recursive);
    // The text ends inside a JSON string, so the record can't be parsed. The tables were copied
    // unchanged from the sound set, which leaves the record as the only cause of the failing
    // verdict.
    std::ofstream(dir / "broken" / "table-set.json", std::ios::trunc) << R"({"source": "a gaussian lo)";
    // The sound set must pass --strict even though its record carries a warning and has keys that
    // are null, missing or of the wrong type. Only a record that can't be parsed, or a fault in
    // the tables, is expected to fail.
    struct Verdict {
        std::string set, options;
        int status;
        std::string shown;
    } verdicts[] = {
        {"sound", " --strict", 0, "Verdict: <span class=\"ok\">passes"},
        {"broken", "", 1, "Verdict: <span class=\"fault\">fails"},
        {"faulty", " --strict", 1, "Verdict: <span class=\"fault\">fails"},
    };
    for (const Verdict& v : verdicts) {
        SCOPED_TRACE(v.set + v.options);
        // The separate file name keeps these pages apart from those of the first loop, so a
        // verdict found below can't come from an earlier run.
        ProbeRun run = Probe("report " + Path(v.set) + " --rays 20000 --threads 2" + v.options + " --out " +
                             Path(v.set + "-verdict.html"));
        EXPECT_EQ(run.status, v.status) << run.output;
        EXPECT_NE(run.output.find("Verdict on "), std::string::npos) << run.output;
        std::ifstream in(dir / (v.set + "-verdict.html"));
        std::string page((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_NE(page.find(v.shown), std::string::npos) << v.shown;
    }

    // The base directory as check shows it: absolute, with its byte count (UTF-8 bytes, not letters)
    ProbeRun check = Probe("check " + Path(named));
    // If the leading phrase is missing, from is npos, and a search that starts there gives npos
    // too. The one assertion on to therefore covers both searches, and the substr below never gets
    // a bad start.
    std::size_t from = check.output.find("given the base directory "), to = check.output.find(" bytes", from);
    ASSERT_NE(to, std::string::npos) << check.output;
    // 25 is the length of the phrase searched for above, its trailing space included; change the
    // two together.
    std::string shown = check.output.substr(from + 25, to - from - 25);  // "/abs/таблицы 表 (N"
    // Searching from the end finds the bracket before the byte count even if the path itself
    // contains a space and a bracket.
    std::size_t open = shown.rfind(" (");
    std::string base = shown.substr(0, open), bytes = shown.substr(open + 2);
    EXPECT_TRUE(fs::path(base).is_absolute()) << base;
    // The size of a std::string is in bytes. The folder name alone has 9 characters but takes 18
    // bytes: 7 Cyrillic letters of 2 bytes, a space, and one character of 3.
    EXPECT_EQ(bytes, std::to_string(base.size()));
    std::ifstream in(dir / (named + ".html"));
    std::string page((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The page written by the first loop must agree with the check command on both the path and
    // its byte count.
    EXPECT_NE(page.find("base directory <code>" + base + "</code> (" + bytes + " bytes, within its limit"), std::string::npos);

    // Refused before any work: nothing written
    ProbeRun nowhere = Probe("report " + Path("sound") + " --out " + Path("no/such/folder/r.html"));
    // Status 2 marks a request that is refused as given, in contrast to status 1 for the faulty
    // set and the broken record above.
    EXPECT_EQ(nowhere.status, 2);
    EXPECT_NE(nowhere.output.find("give a file in an existing folder"), std::string::npos) << nowhere.output;
    ProbeRun folder = Probe("report " + Path("sound") + " --out " + Path("sound"));
    EXPECT_EQ(folder.status, 2);
    EXPECT_NE(folder.output.find("not a regular file"), std::string::npos) << folder.output;
    // Here the output would replace one of the tables that the report reads. The size compared
    // below shows that the file was neither cut short nor overwritten by a page.
    ProbeRun overSet = Probe("report " + Path("sound") + " --out " + Path("sound/KTZ/MVT93627101.bin"));
    EXPECT_EQ(overSet.status, 2);
    EXPECT_NE(overSet.output.find("which this run reads; give another file"), std::string::npos) << overSet.output;
    EXPECT_EQ(fs::file_size(dir / "sound" / "KTZ" / "MVT93627101.bin"), 208480u);
    ProbeRun noRays = Probe("report " + Path("sound") + " --rays 0");
    EXPECT_NE(noRays.status, 0);
    EXPECT_NE(noRays.output.find("--rays"), std::string::npos) << noRays.output;
}

TEST_F(ProbeCli, TablesFromTheAbgModelOrMeasurementsKeepARecord) {
    // Every source writes table-set.json beside the set and shows its table
    ProbeRun abg = Probe("tables --out " + Path("abg") + " --abg 1e-4 1e-6 2");
    ASSERT_EQ(abg.status, 0) << abg.output;
    EXPECT_NE(abg.output.find("40.8%"), std::string::npos) << abg.output;
    std::ifstream record(dir / "abg" / "table-set.json");
    std::string text((std::istreambuf_iterator<char>(record)), std::istreambuf_iterator<char>());
    // The searches are for quoted key names, so a word that merely occurs in some value does not
    // count. The failure message prints at most the first 400 characters of the record.
    for (const char* key : {"\"kept_share\"", "\"window_power\"", "\"total_power\"", "\"centre\"", "\"abg\""})
        EXPECT_NE(text.find(key), std::string::npos) << key << " in\n" << text.substr(0, 400);
    ProbeRun gaussian = Probe("tables --out " + Path("gaussian"));
    ASSERT_EQ(gaussian.status, 0) << gaussian.output;
    std::ifstream gaussianRecord(dir / "gaussian" / "table-set.json");
    std::string gaussianText((std::istreambuf_iterator<char>(gaussianRecord)), std::istreambuf_iterator<char>());
    // For this source the key is kept and its value is null, so a reader of the record finds the
    // same key whichever source made the set.
    EXPECT_NE(gaussianText.find("\"window_power\": null"), std::string::npos) << gaussianText.substr(0, 400);
}

TEST_F(ProbeCli, TablesRefuseBadModelsAndFilesWritingNothing) {
    std::ofstream(dir / "bad.txt") << "#format: theta phi BRTF\n";
    std::ofstream(dir / "table.txt") << "VARS theta_i,phi_i,theta_s,phi_s,R,DSF\n";
    std::ofstream(dir / "other.txt") << "#format: theta phi BSDF\n";
    // The same file by other names: a link, and a second hard link
    fs::create_symlink(dir / "bad.txt", dir / "link.txt");
    // A hard link has nothing to resolve: its path stays different from that of bad.txt even after
    // symbolic links are followed. The duplicate check must therefore recognise the file itself
    // and not its name.
    fs::create_hard_link(dir / "bad.txt", dir / "hard.txt");
    // Status 2 goes with options and file names that are refused, status 1 with files that were
    // opened and found bad. So bad.txt with --column DSF gives 2, as a column means nothing for
    // it, but with table.txt added the option has a use, and the run gets as far as the unknown
    // word and gives 1.
    struct Case {
        std::string arguments;
        int status;
        std::string message;
    } cases[] = {
        {"--abg 0 1e-6 2", 2, "--abg: A (the BSDF scale, per steradian) must be finite and positive"},
        {"--abg 1e-4 -1 2", 2, "--abg: B"},
        {"--abg 1e-4 1e-6", 2, "--abg"},
        {"--abg 1e-4 1e-6 2 --measured " + Path("bad.txt"), 2, "--abg cannot be given with --measured"},
        {"--units dsf", 2, "requires"},
        // A one-value option given twice is not one whose value is missing
        {"--measured " + Path("bad.txt") + " --units bsdf --units dsf", 2, "--units is given more than once; give it once"},
        {"--measured " + Path("bad.txt") + " --units", 2, "--units: give 1 value"},
        {"--measured " + Path("bad.txt") + " --side sideways", 2, "--side"},
        {"--measured " + Path("bad.txt"), 1, "bad.txt:1: unknown format word 'BRTF'"},
        {"--measured " + Path("missing.txt"), 2,
         "--measured: " + (dir / "missing.txt").string() + ": does not exist; check the name and the folder"},
        // A folder stands for its files by name, among them two names of one file
        {"--measured " + Path(""), 2,
         "the 1st file, " + (dir / "bad.txt").string() + ", and the 2nd, " + (dir / "hard.txt").string() +
             ", are the same file"},
        {"--measured /dev/null", 2, "--measured: /dev/null: is a device, not a regular file"},
        {"--measured " + Path("bad.txt") + " --column DSF", 2,
         "--column DSF: " + (dir / "bad.txt").string() + " is a goniophotometer text file"},
        {"--measured " + Path("bad.txt") + " " + Path("bad.txt") + " --column DSF", 2, "give each measured file once"},
        {"--measured " + Path("bad.txt") + " --degrees", 2, "--degrees: " + (dir / "bad.txt").string() + " is a go"},
        {"--measured " + Path("bad.txt") + " " + Path("other.txt") + " --degrees", 2,
         (dir / "bad.txt").string() + " (and 1 other file) are goniophotometer text files"},
        {"--measured " + Path("bad.txt") + " " + Path("table.txt") + " --column DSF", 1, "unknown format word 'BRTF'"},
        {"--measured " + Path("bad.txt") + " " + Path("bad.txt"), 2,
         "--measured: the 1st file, " + (dir / "bad.txt").string() + ", and the 2nd, " + (dir / "bad.txt").string() +
             ", are the same file; give each measured file once"},
        {"--measured " + Path("table.txt") + " " + Path("bad.txt") + " " + Path("../" + dir.filename().string() + "/link.txt"),
         2, "the 2nd file, " + (dir / "bad.txt").string() + ", and the 3rd, "},
        {"--measured " + Path("hard.txt") + " " + Path("table.txt") + " " + Path("bad.txt"), 2,
         "the 1st file, " + (dir / "hard.txt").string() + ", and the 3rd, "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        ProbeRun run = Probe("tables --out " + Path("out") + " " + c.arguments);
        EXPECT_EQ(run.status, c.status) << run.output;
        EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
    }
    // Looked at once after the loop, since the cases share this output folder; it covers refusals
    // with status 1 as well as 2.
    EXPECT_FALSE(fs::exists(dir / "out")) << "a refused run left files behind";
}

// Hands the same folder to the subcommands and expects the same exit status from them, so that a
// set accepted by one is not refused by another.
TEST_F(ProbeCli, CheckTraceAndReportReadTheSameBaseDirectory) {
    // x1 holds a sound KTZ/ and, beside it, a folder of corrupt bin files not
    // named KTZ; check used to call that folder a KTZ folder and report the
    // neighbouring set sound, while trace and report refused it
    fixture::WriteTableSet(dir / "x1", [](int) { return fixture::EvenBin(); });
    fs::create_directories(dir / "x1" / "flat");
    // The file names are those of a real set, so only the folder's name is wrong. The expected
    // message is about where the files must be, not about their contents.
    for (int id : {101, 201, 301, 401, 501}) std::ofstream(dir / "x1" / "flat" / fixture::BinFileName(id)) << "corrupt";
    // An empty message is found at position 0 of any output, so for the two accepted folders only
    // the status is really tested.
    struct Case {
        std::string folder;
        int status;
        std::string message;  // in every subcommand's output
    } cases[] = {
        {"x1", 0, ""},
        {"x1/KTZ", 0, ""},
        {"x1/flat", 1, "the bin files must be in " + (fs::absolute(dir) / "x1" / "flat" / "KTZ").string() + "/"},
    };
    for (const Case& c : cases) {
        // The check command takes the folder as a plain argument and trace takes it through
        // --tables, so both ways of naming a set are exercised.
        std::vector<std::string> commands = {"check " + Path(c.folder), "trace --rays 2000 --tables " + Path(c.folder)};
        // The page of a base directory given as it is, the slowest of them, is shown elsewhere
        if (c.folder != "x1") commands.push_back("report --rays 2000 --threads 2 " + Path(c.folder));
        for (const std::string& command : commands) {
            SCOPED_TRACE(command);
            ProbeRun run = Probe(command);
            EXPECT_EQ(run.status, c.status) << run.output;
            EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
        }
    }
    // The page of x1/KTZ lies beside KTZ, never inside it
    EXPECT_TRUE(fs::exists(dir / "x1" / "report.html"));
    // No report is run on x1 itself, so the page found there can't stem from such a run. None of
    // these commands gives --out, which leaves the place of the page to the program.
    EXPECT_FALSE(fs::exists(dir / "x1" / "KTZ" / "report.html"));
    EXPECT_FALSE(fs::exists(dir / "x1" / "flat" / "report.html"));
}

TEST_F(ProbeCli, TablesWarnWhereTheyDepartFromTheirSource) {
    // A lobe of 0.0003 is too narrow for 101 levels per row (spreads +4.5 %); one of 0.002 is held well
    ProbeRun narrow = Probe("tables --out " + Path("narrow") + " --sigma-alpha 0.0003 --sigma-beta 0.0003");
    // Departing from the source is a warning and not a failure, so the status stays 0 and the set
    // is still written.
    EXPECT_EQ(narrow.status, 0) << narrow.output;
    EXPECT_NE(narrow.output.find("warning: departs-from-source on bins 101, 201, 301, 401, 501: the tables depart "
                                 "from the source (spread alpha +4.5%"),
              std::string::npos)
        << narrow.output;
    // Kept in the record, as every warning is, for the page and for scripts
    std::ifstream record(dir / "narrow" / "table-set.json");
    std::string text((std::istreambuf_iterator<char>(record)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find(R"("kind": "departs-from-source")"), std::string::npos) << text.substr(0, 2000);
    ProbeRun broad = Probe("tables --out " + Path("broad") + " --sigma-alpha 0.002 --sigma-beta 0.002");
    EXPECT_EQ(broad.status, 0) << broad.output;
    // The bare stem matches both the kind of the warning and its wording, so neither form may
    // appear for the broad lobe.
    EXPECT_EQ(broad.output.find("depart"), std::string::npos) << broad.output;
}
