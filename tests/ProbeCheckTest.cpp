// scatter-probe check, driven in-process: what it accepts, how it reports
// faults and numbers, what it says the plug-in would open, and the refusal
// every subcommand that reads a set makes first.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>

#include "tests/support/TableFixture.h"
#include "tests/support/TestFolder.h"
#include "tools/probe/sources/models/GaussianSource.h"
#include "tools/probe/sources/grids/GridSourceSets.h"
#include "tools/probe/report/Report.h"
#include "tools/probe/tableset/Check.h"
#include "tools/probe/tableset/TableSetRecord.h"
#include "tools/probe/tableset/TableSetWriter.h"
#include "tools/probe/trace/Verdict.h"
#include "tools/probe/system/OutputFile.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace probe;

static fs::path TestDirectory() {
    return fixture::TestFolder("check-");
}

// A sound set with `faults` values of bin 301's first conditional rows put outside the grid.
static void WriteSetWithFaults(const fs::path& dir, int faults) {
    // Bin 301 is written twice: first sound along with the rest of the set, then over that file
    // with the faulty values. A call therefore also resets what an earlier call left in the bins,
    // and the tests below rely on this when they reuse one folder.
    fixture::WriteTableSet(dir, [](int) { return fixture::EvenBin(); });
    fixture::BinValues values = fixture::EvenBin();
    // Each fault takes a row of its own in block 1, at level 100: fault 2 lands at
    // ConditionalOffset + 2 * Levels + 100. The callers expect one reported fault for one changed
    // value. More than 128 faults would run past the block's conditional rows, which are numbered
    // 0 to 127.
    for (int i = 0; i < faults; ++i) values[mvt::ConditionalOffset + i * mvt::Levels + 100] = 200.0;
    fixture::WriteBinFile(dir / "KTZ" / fixture::BinFileName(301), values);
}

// How the check names a bin file of the set.
static std::string KtzName(int id) { return (fs::path("KTZ") / fixture::BinFileName(id)).string(); }

// The search resumes one character after each match rather than past its end, so overlapping
// matches count too: "aa" occurs twice in "aaa". The phrases counted in this file do not overlap
// themselves, so here the count equals the number of lines or faults that carry them.
static std::size_t Occurrences(const std::string& text, const std::string& word) {
    std::size_t n = 0;
    for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
    return n;
}

TEST(ProbeCheck, TheSetIsFoundFromItsFolderOrOneFile) {
    fs::path dir = TestDirectory();
    WriteSetWithFaults(dir / "set", 0);
    // The expected base is made absolute because the check reports an absolute base directory
    // whichever form it was given.
    fs::path base = fs::absolute(dir / "set");
    // A single bin outside a KTZ folder has no base directory above it, so its case expects an
    // empty base while the file itself is still checked and summarised.
    fs::copy_file(dir / "set" / "KTZ" / fixture::BinFileName(201), dir / "loose.bin");
    // A folder named in letters outside the Western code pages, as a user's own folder may be
    fs::path named = dir / u8"таблицы 表";
    WriteSetWithFaults(named, 0);
    struct Case {
        fs::path given;
        fs::path base;          // empty: the plug-in would not open it
        // A folder always yields five summaries, even the one that holds no KTZ folder and so none
        // of the files. A single file yields one.
        std::size_t bins;       // summaries reported
        const char* note;       // in the report's first line, or ""
    } cases[] = {
        {dir / "set", base, 5, ""},
        {dir / "set" / "", base, 5, ""},
        {dir / "set" / "KTZ", base, 5, "is a KTZ folder; checking the base directory that holds it"},
        {dir / "set" / "KTZ" / fixture::BinFileName(401), base, 1, ""},
        {dir / "loose.bin", "", 1, ""},
        {dir, fs::absolute(dir), 5, "holds no KTZ folder; give the base directory"},
        {named / "KTZ", fs::absolute(named), 5, "is a KTZ folder; checking the base directory that holds it"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        CheckReport report = RunCheck(c.given);
        EXPECT_EQ(report.target.base, c.base);
        EXPECT_EQ(report.result.bins.size(), c.bins);
        std::string text = FormatCheckText(report, false);
        // Only the first line is searched, so a note that slid further down the report would fail.
        // An empty note is found at position 0 of any text: those cases do not prove that no note
        // was printed.
        EXPECT_NE(text.substr(0, text.find('\n')).find(c.note), std::string::npos) << text;
    }
    // A path that does not exist is an error of the call and throws, unlike an existing folder
    // without tables, which gets a report.
    EXPECT_THROW(RunCheck(dir / "nowhere"), std::runtime_error);
}

TEST(ProbeCheck, FaultsAreCountedShownAndOfferedInFull) {
    fs::path dir = TestDirectory();
    struct Case {
        // 1 and 2 separate the singular wording from the plural. 20 and 21 lie on either side of
        // the number of faults shown without --all.
        int faults;
        const char* total;  // the closing line
        const char* bin;    // bin 301's line
        std::size_t shown;  // fault lines without --all
    } cases[] = {
        {1, "1 fault found", "bin 301 (10 deg): 1 fault,", 1},
        {2, "2 faults found", "bin 301 (10 deg): 2 faults,", 2},
        {20, "20 faults found", "20 faults,", 20},
        {21, "21 faults found", "21 faults,", 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.faults);
        // All cases share one folder. The set is written anew each time, so the faults of one case
        // do not add to those of the next.
        WriteSetWithFaults(dir, c.faults);
        CheckReport report = RunCheck(dir);
        std::string text = FormatCheckText(report, false), all = FormatCheckText(report, true);
        EXPECT_NE(text.find(c.total), std::string::npos) << text;
        EXPECT_NE(text.find(c.bin), std::string::npos) << text;
        // The phrase stands once in a fault's line, so counting it counts the fault lines. With 21
        // faults the short text must hold 20 of them and the full text all 21.
        EXPECT_EQ(Occurrences(text, "is outside 0..127"), c.shown);
        EXPECT_EQ(Occurrences(all, "is outside 0..127"), static_cast<std::size_t>(c.faults));
        // The hint depends on the limit being exceeded, not reached: 20 faults give false and 21
        // give true. The full text must not carry the hint at all, since it leaves nothing out.
        bool more = c.faults > static_cast<int>(FaultsShown);
        EXPECT_EQ(text.find("--all shows every fault") != std::string::npos, more) << text;
        EXPECT_EQ(all.find("--all shows every fault"), std::string::npos);
    }
}

TEST(ProbeCheck, NumbersFromRandomBytesPrintShort) {
    fs::path dir = TestDirectory();
    WriteSetWithFaults(dir, 0);
    fixture::WriteBinFile(dir / "KTZ" / fixture::BinFileName(401), fixture::RandomBytesBin(20261220));
    CheckReport report = RunCheck(dir);
    // Without many faults the length check below would pass on a nearly empty report and prove
    // nothing, so the test stops here if the random bytes yield too few.
    ASSERT_GT(report.result.faults.size(), 1000u);
    std::istringstream lines(FormatCheckText(report, true));
    std::string line;
    while (std::getline(lines, line)) EXPECT_LT(line.size(), 200u) << line;
    // Values whose plain decimal form would run to hundreds of digits stand beside ordinary ones,
    // with a NaN and an infinity, since random bytes read as doubles can give any of them.
    for (double v : {1e170, -3e-200, 1e308, 0.0123456789, -0.5, 127.0, std::nan(""), -HUGE_VAL}) {
        SCOPED_TRACE(v);
        EXPECT_LE(FormatBounded(v).size(), 11u) << FormatBounded(v);
    }
    const struct {
        // Five decimals are kept and positive values carry a plus sign: 0.0123456789 becomes
        // +0.01235. A value that rounds to zero loses its sign, so -1.7e-18 and -0.0 both print as
        // 0.00000, while -0.00002 still has a digit to show and keeps its minus.
        double value;
        const char* shown;
    } exact[] = {{0.0123456789, "+0.01235"}, {-1.7e-18, "0.00000"}, {-0.0, "0.00000"}, {-0.00002, "-0.00002"}};
    for (const auto& e : exact) EXPECT_EQ(FormatBounded(e.value), e.shown) << e.value;
}

TEST(ProbeCheck, ThePluginsViewOfTheBaseDirectory) {
    fs::path dir = TestDirectory();
    WriteSetWithFaults(dir / "set", 0);
    CheckReport report = RunCheck(dir / "set");
    // This must stop the test on failure, because the loop below indexes the paths by bin.
    ASSERT_EQ(report.plugin.paths.size(), 5u);
    std::string text = FormatCheckText(report, false);
    for (int k = 0; k < BinCount; ++k) {
        // The path the plug-in opens is the file the check read
        fs::path read = fs::absolute(dir / "set" / "KTZ" / fixture::BinFileName(BinId(k))).lexically_normal();
        EXPECT_EQ(report.plugin.paths[k], read.string());
        EXPECT_NE(text.find(report.plugin.paths[k]), std::string::npos) << text;
    }
    // A base directory of exactly 379 bytes is accepted, one of 380 is not
    struct Case {
        std::size_t bytes;
        bool accepted;
    } cases[] = {{MaxBaseDirectoryBytes, true}, {MaxBaseDirectoryBytes + 1, false}};
    // Only the plug-in's part of the report is replaced, and it is worked out from the text alone,
    // so no folder of that name has to exist. The bins stay those of the sound set, which means a
    // change of exit status can come only from the length of the base directory.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        report.plugin = DescribePluginView(std::string(c.bytes, 'd'));
        EXPECT_EQ(report.plugin.bytes, c.bytes);
        EXPECT_EQ(report.plugin.accepted, c.accepted);
        text = FormatCheckText(report, false);
        // Both sides are truth values: the warning must be present exactly when the directory is
        // refused. The same form is used for the paths below, which are listed only when it is
        // accepted.
        EXPECT_EQ(text.find("would refuse every ray") != std::string::npos, !c.accepted) << text;
        EXPECT_EQ(CheckExitStatus(report), c.accepted ? 0 : 1) << "a sound set the plug-in cannot use is not sound";
        EXPECT_EQ(text.find(report.plugin.paths[0]) != std::string::npos, c.accepted) << text;
    }
    // A missing file: every ray refused, and said so
    fs::remove(dir / "set" / "KTZ" / fixture::BinFileName(501));
    // The check is run again because the earlier report was taken before the file was removed and
    // its plug-in part has since been replaced.
    EXPECT_NE(FormatCheckText(RunCheck(dir / "set"), false).find("refuses every ray"), std::string::npos);
}

TEST(ProbeCheck, TheJsonReportHoldsEveryFault) {
    fs::path dir = TestDirectory();
    // Three bins are spoiled in three ways: 301 by 25 values, 101 by random bytes and 501 by
    // removal. In the arrays they stand at places 2, 0 and 4, since the bins are reported in order
    // of their number.
    WriteSetWithFaults(dir, 25);
    fixture::WriteBinFile(dir / "KTZ" / fixture::BinFileName(101), fixture::RandomBytesBin(20261220));
    fs::remove(dir / "KTZ" / fixture::BinFileName(501));
    CheckReport report = RunCheck(dir);
    // The parser throws on anything that is not strict JSON, so a NaN written bare would fail the
    // test here.
    nlohmann::json json = nlohmann::json::parse(FormatCheckJson(report));
    EXPECT_FALSE(json["sound"].get<bool>());
    EXPECT_EQ(json["fault_count"].get<std::size_t>(), report.result.faults.size());
    EXPECT_EQ(json["faults"].size(), report.result.faults.size());
    // The faults follow the order of the bins, so the first belongs to bin 101 although bin 301
    // was spoiled earlier.
    EXPECT_EQ(json["faults"][0]["file"], KtzName(101));
    ASSERT_EQ(json["bins"].size(), 5u);
    EXPECT_EQ(json["bins"][2]["faults"], 25);
    EXPECT_TRUE(json["bins"][4]["median_alpha"].is_null()) << "a missing file has no median";
    EXPECT_EQ(json["plugin"]["max_bytes"], 379);
    EXPECT_EQ(json["plugin"]["opens"].size(), 5u);
}

#ifndef _WIN32
TEST(ProbeCheck, TheJsonReportReplacesAFileNeverALinkOrAStream) {
    fs::path dir = TestDirectory();
    const std::string report = "{\"sound\": true}\n";
    std::ofstream(dir / "old.json") << "old report";
    std::ofstream(dir / "target.json") << "old report";
    fs::create_symlink(dir / "target.json", dir / "link.json");
    ASSERT_EQ(mkfifo((dir / "report.fifo").c_str(), 0600), 0);
    // A reader that does not wait, so that a FIFO replaced by a file shows as no text
    int fifo = open((dir / "report.fifo").c_str(), O_RDONLY | O_NONBLOCK);
    // The reading end must be open before the report is written, because a plain open of a FIFO
    // for writing waits until there is a reader.
    ASSERT_GE(fifo, 0);
    struct Case {
        const char* given;
        // An empty name means that the text is taken from the open FIFO rather than from a file.
        const char* readFrom;  // where the report must land
        fs::file_type kept;    // what `given` must still be
    } cases[] = {
        {"new.json", "new.json", fs::file_type::regular},
        {"old.json", "old.json", fs::file_type::regular},
        {"link.json", "target.json", fs::file_type::symlink},
        {"report.fifo", "", fs::file_type::fifo},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        WriteFileWhole(dir / c.given, report);
        // The status is that of the entry itself, not of what it points to. A link replaced by a
        // regular file would otherwise look unchanged.
        EXPECT_EQ(fs::symlink_status(dir / c.given).type(), c.kept);
        std::string text;
        if (*c.readFrom) {
            std::ifstream in(dir / c.readFrom);
            text.assign(std::istreambuf_iterator<char>(in), {});
        } else {
            char buffer[256];
            ssize_t n = read(fifo, buffer, sizeof buffer);
            // The report is 16 bytes long, so one read takes it whole. A result of zero or below
            // leaves the text empty, and the comparison below then fails.
            if (n > 0) text.assign(buffer, static_cast<std::size_t>(n));
        }
        EXPECT_EQ(text, report);
    }
    close(fifo);
    // Once all the cases are done, no temporary file may be left beside the results.
    for (const fs::directory_entry& e : fs::directory_iterator(dir))
        EXPECT_EQ(e.path().filename().string().find(".partial-"), std::string::npos) << e.path();
}
#endif

TEST(ProbeCheck, AFaultySetIsRefusedBeforeUse) {
    fs::path dir = TestDirectory();
    WriteSetWithFaults(dir, 0);
    // The sound set must pass first, so that a refusal below can be put down to what the case
    // spoiled.
    EXPECT_NO_THROW(RequireSoundSet(dir));
    struct Case {
        const char* what;
        std::function<void()> spoil;
        std::vector<std::string> message;
    } cases[] = {
        {"one value", [&] { WriteSetWithFaults(dir, 1); },
         {"has 1 fault;", KtzName(301) + ": block 1 (x-first) conditional row 0, level 100: value 200",
          "scatter-probe check"}},
        {"random bytes", [&] { fixture::WriteBinFile(dir / "KTZ" / fixture::BinFileName(401), fixture::RandomBytesBin(20261220)); },
         {"faults;", KtzName(401) + ": block 1 (x-first) marginal, level", "more (scatter-probe check --all"}},
        {"a missing file", [&] { fs::remove(dir / "KTZ" / fixture::BinFileName(201)); },
         {"has 1 fault;", KtzName(201) + ": file: does not exist"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // This undoes the case before it, including a bin file that was removed.
        WriteSetWithFaults(dir, 0);
        c.spoil();
        try {
            RequireSoundSet(dir);
            // Reached only when the call returned without throwing. An exception of another type
            // is not caught here and fails the test by itself.
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& e) {
            std::string text = e.what();
            // The message has to open with the set's folder: position 0, not merely somewhere in
            // the text.
            EXPECT_EQ(text.find(dir.string()), 0u) << text;
            for (const std::string& part : c.message) EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
            // Random bytes give far more faults than a message should hold, so the number of line
            // breaks bounds how many are listed.
            EXPECT_LE(Occurrences(text, "\n"), 8u) << "only the first faults are named";
        }
    }
}

// Replace `path` with `text`.
static void Overwrite(const fs::path& path, const std::string& text) {
    // Removing the old entry first means that a link at this path is replaced instead of written
    // through. It is no error if nothing is there.
    fs::remove(path);
    std::ofstream(path, std::ios::binary) << text;
}

// A file that cannot be opened gives an empty string, not an error.
static std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(ProbeCheck, TheRecordAndTheDensitiesAreCheckedApartFromTheBins) {
    // Each case spoils one part of a sound set that trace or report reads;
    // check used to call every one of them sound, and the page's verdict
    // missed the densities and the hashes where check found them
    fs::path dir = TestDirectory();
    std::ostringstream table;
    // The writer's own output goes to a stream that is not examined; only the files matter here.
    WriteMadeSet(dir / "sound", MakeGaussianSet(GaussianModel{}), table);
    GaussianModel other;
    // The second set is sound in itself and differs from the first in this width alone, so a bin
    // borrowed from it has valid contents but another hash.
    other.sigmaAlpha = 0.002;
    WriteMadeSet(dir / "other", MakeGaussianSet(other), table);
    // The record is kept as text before any case runs. The cases edit this copy, so no change
    // carries over from one to another.
    const std::string record = ReadText(dir / "sound" / "table-set.json");
    const fs::path density = fs::path("source-density") / "density-201.csv";
    // Reads the density file as lines, lets the case change them and writes them back, each ended
    // by a newline. The cases that alter a number replace only the first field, keeping the text
    // from the first comma on: "0.5,0.7" would become "nan,0.7".
    auto spoilDensity = [&](const fs::path& base, const std::function<void(std::vector<std::string>&)>& change) {
        std::istringstream in(ReadText(base / density));
        std::vector<std::string> rows;
        for (std::string row; std::getline(in, row);) rows.push_back(row);
        change(rows);
        std::string text;
        for (const std::string& row : rows) text += row + "\n";
        Overwrite(base / density, text);
    };
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> spoil;
        int status;
        std::string file, problem;  // of the one fault of the record or the densities; "" for none
        std::string note;
    } cases[] = {
        {"sound", [](const fs::path&) {}, 0, "", "", ""},
        {"a NaN in a density", [&](const fs::path& b) { spoilDensity(b, [](auto& rows) { rows[60] = "nan" + rows[60].substr(rows[60].find(',')); }); },
         1, density.string(), "", ""},
        {"a density of 127 rows", [&](const fs::path& b) { spoilDensity(b, [](auto& rows) { rows.pop_back(); }); },
         1, density.string(), "127 rows, not 128", ""},
        {"a negative density", [&](const fs::path& b) { spoilDensity(b, [](auto& rows) { rows[3] = "-1" + rows[3].substr(rows[3].find(',')); }); },
         1, density.string(), "is negative", ""},
#ifndef _WIN32
        {"a FIFO for a density", [&](const fs::path& b) { fs::remove(b / density); mkfifo((b / density).c_str(), 0600); },
         1, density.string(), "", ""},
#endif
        {"a truncated record", [&](const fs::path& b) { Overwrite(b / "table-set.json", record.substr(0, record.size() / 2)); },
         1, "table-set.json", "is not JSON", ""},
        {"a record of the wrong types", [&](const fs::path& b) { Overwrite(b / "table-set.json", R"({"format_version": 2, "bins": "five"})"); },
         1, "table-set.json", "not an array", ""},
        {"JSON that is not a record at all", [&](const fs::path& b) { Overwrite(b / "table-set.json", R"({"bins": [{"name": "x"}], "rows": 3})"); },
         1, "table-set.json", "is not a table-set record of scatter-probe", ""},
        {"JSON with an empty bins array and nothing else", [&](const fs::path& b) { Overwrite(b / "table-set.json", R"({"bins": []})"); },
         1, "table-set.json", "is not a table-set record of scatter-probe", ""},
        {"a bin from another run", [&](const fs::path& b) {
             // Removed first: the Windows runtime's copy_file refuses to overwrite, whatever its options say
             fs::remove(b / "KTZ" / fixture::BinFileName(301));
             // The borrowed bin passes the check of its values, so only the hash in the record can
             // tell that it does not belong here.
             fs::copy_file(dir / "other" / "KTZ" / fixture::BinFileName(301), b / "KTZ" / fixture::BinFileName(301)); },
         1, "table-set.json", "is not the one this set was made with", ""},
        // A W or T no passive surface has, beyond a calibration's 2 %, as tables of 1.1.0 wrote them
        {"a window power of 9.47e9", [&](const fs::path& b) {
             // Place 2 is bin 301. Both powers are raised together, and the one expected fault
             // names the two in a single message.
             nlohmann::json j = nlohmann::json::parse(record);
             j["bins"][2]["window_power"] = 9.47e9, j["bins"][2]["total_power"] = 9.47e9;
             Overwrite(b / "table-set.json", j.dump(2)); },
         1, "table-set.json", "the window power W = 9.47e+09 and the total power T = 9.47e+09 lies above 1 by "
                              "more than the 2 % a calibration carries", ""},
        {"a total power of 1.03 in a record of version 1", [&](const fs::path& b) {
             // Dropping the version and the hashes makes a version 1 record. The limit on the
             // powers must hold for it as well.
             nlohmann::json j = nlohmann::json::parse(record);
             j.erase("format_version");
             for (auto& bin : j["bins"]) bin.erase("sha256");
             j["bins"][4]["total_power"] = 1.03;
             Overwrite(b / "table-set.json", j.dump(2)); },
         1, "table-set.json", "the total power T = 1.03 lies above 1", ""},
        {"a total power of 1.015, within a calibration's error", [&](const fs::path& b) {
             // The limit is 1 plus 2 %, so 1.015 passes where 1.03 in the case above does not.
             nlohmann::json j = nlohmann::json::parse(record);
             j["bins"][0]["total_power"] = 1.015;
             Overwrite(b / "table-set.json", j.dump(2)); },
         0, "", "", ""},
        {"a record of version 1", [&](const fs::path& b) {
             nlohmann::json j = nlohmann::json::parse(record);
             j.erase("format_version");
             for (auto& bin : j["bins"]) bin.erase("sha256");
             Overwrite(b / "table-set.json", j.dump(2)); },
         0, "", "", "is format 1 (written by scatter-probe 1.0.0): it records no SHA-256"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path base = dir / "case";
        // The copy below refuses to overwrite existing files, so the folder of the previous case
        // has to go first.
        fs::remove_all(base);
        fs::copy(dir / "sound", base, fs::copy_options::recursive);
        c.spoil(base);
        CheckReport report = RunCheck(base);
        std::string text = FormatCheckText(report, false);
        EXPECT_EQ(CheckExitStatus(report), c.status) << text;
        // Faults of the bins and faults of the record or densities are kept in separate lists.
        // Each case must leave the first empty and, if it spoils anything, put exactly one entry
        // in the second.
        EXPECT_TRUE(report.result.faults.empty()) << "the bins stay sound: " << text;
        if (c.file.empty()) {
            EXPECT_TRUE(report.setFaults.empty()) << text;
        } else {
            ASSERT_EQ(report.setFaults.size(), 1u) << text;
            EXPECT_EQ(report.setFaults[0].file, c.file);
            EXPECT_NE(report.setFaults[0].problem.find(c.problem), std::string::npos) << text;
            EXPECT_NE(text.find("the bins are sound, and the plug-in can use them"), std::string::npos) << text;
        }
        EXPECT_NE(text.find(c.note), std::string::npos) << text;
        if (c.status == 0) EXPECT_NE(text.find("the table set is sound"), std::string::npos) << text;

        // The verdict of trace and report takes the same faults and notes: trace refuses what check faults
        Verdict verdict;
        AddCheck(&verdict, report);
        std::ostringstream shown;
        WriteVerdict(shown, verdict);
        EXPECT_EQ(verdict.Sound(), c.status == 0) << shown.str();
        if (c.status == 0) {
            EXPECT_NO_THROW(RequireSoundSet(base));
            if (!c.note.empty())
                EXPECT_NE(shown.str().find("note: table-set.json " + c.note), std::string::npos)
                    << "a note of the set's part, not a fault: " << shown.str();
            // The rest of the loop expects a refusal, so the cases that pass end here.
            continue;
        }
        EXPECT_NE(shown.str().find(c.problem), std::string::npos) << shown.str();
        EXPECT_THROW(RequireSoundSet(base), std::runtime_error);
        // The page's verdict names the fault and fails; the page holds the check alone
        ReportOptions o;
        o.tables = base;
        o.plugin = "no-plugin-needed";
        ReportResult result;
        std::string page = BuildReport(o, &result);
        EXPECT_FALSE(result.sound);
        EXPECT_TRUE(result.verdictFails);
        // The search is confined to the part of the page between the two ids, so a mention of the
        // fault in the check's own section does not count. This needs the verdict to come before
        // the check; if its id were absent, substr would throw.
        std::string box = page.substr(page.find("id=\"verdict\""), page.find("id=\"check\"") - page.find("id=\"verdict\""));
        EXPECT_NE(box.find(c.file), std::string::npos) << box;
        EXPECT_NE(box.find(c.problem), std::string::npos) << box;
        EXPECT_NE(result.verdictText.find(c.problem), std::string::npos) << result.verdictText;
    }
    // A set written now records its format and every bin's hash
    nlohmann::json j = nlohmann::json::parse(record);
    EXPECT_EQ(j["format_version"], 2);
    // A SHA-256 is 256 bits, which is 64 hexadecimal digits of 4 bits.
    for (const auto& bin : j["bins"]) EXPECT_EQ(bin["sha256"].get<std::string>().size(), 64u) << bin.dump();
}
