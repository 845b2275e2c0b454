// scatter-probe tables, check and demo run as their users run them: what is
// refused before any work, with which status, and what is left behind.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "tests/support/ProbeCli.h"
#include "tests/support/MeasuredFixture.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

// Every entry below `dir`, by name.
static std::vector<std::string> Entries(const fs::path& dir) {
    // Names are paths relative to `dir`, so an entry two levels down reads "KTZ/MVT93627101.bin";
    // generic_string keeps the slash forward on every platform, and callers can compare against
    // plain literals.
    std::vector<std::string> names;
    // The walk lists folders as well as the files in them, and it throws where `dir` does not
    // exist, so a caller that may have no folder has to test for it first.
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(dir))
        names.push_back(fs::relative(e.path(), dir).generic_string());
    // Directory iteration comes in no promised order. Sorting by byte value makes the list
    // comparable with a fixed one, and puts a folder ahead of its own contents, since its name is
    // a prefix of theirs.
    std::sort(names.begin(), names.end());
    return names;
}

// Five copies of one CSV grid whose every cell is `cell`, as --csv arguments.
static std::string FiveGrids(const fs::path& path, const std::string& cell) {
    // The stream closes as the function returns, so the grid is complete on disk before the caller
    // can start a command that reads it.
    std::ofstream out(path);
    // 128 rows of 128 cells: a comma follows columns 0 to 126, and column 127 gets the newline
    // instead, as 127 + 1 < 128 fails. No row ends in a stray comma.
    for (int r = 0; r < 128; ++r)
        for (int c = 0; c < 128; ++c) out << cell << (c + 1 < 128 ? "," : "\n");
    // Single quotes let the path hold spaces, though not a single quote. The trailing space
    // separates the five copies when they are joined, and also separates them from whatever a
    // caller appends.
    std::string one = "'" + path.string() + "' ";
    return one + one + one + one + one;
}

// Builds every awkward file and folder once, then runs each command line as its own process
// against them. The cases share these fixtures, so after each run the loop checks that the command
// neither added nor damaged anything the next case relies on.
TEST_F(ProbeCli, RefusalsComeBeforeAnyWorkWithTheirStatus) {
    // Handed to every run as TMPDIR, and also used as an empty folder to give to check. It has to
    // be empty again after each case.
    fs::create_directories(dir / "tmp");
    std::ofstream(dir / "file") << "not a folder";
    // 2 << 20 is 2097152 characters with no newline: one line twice the 1048576 bytes that the
    // message names as the limit, so the refusal must come from the line's length and not from a
    // cell's value.
    std::ofstream(dir / "long.csv") << std::string(2 << 20, '1');
    // Starts and ends with a space, so it can be put straight after an option or between two of
    // them.
    std::string five = " ";
    for (int i = 0; i < 5; ++i) five += Path("long.csv") + " ";
#ifndef _WIN32
    // Opening a FIFO for reading blocks until something opens it for writing, and nothing here
    // does. A tool that opened it before looking at its type would hang instead of failing with a
    // message.
    mkfifo((dir / "fifo").c_str(), 0600);
    fs::create_symlink(dir / "nowhere", dir / "dangling");
    // A link that names itself: following it fails with "Too many levels of symbolic links", which
    // differs from both a missing file and a link to nothing.
    fs::create_symlink(dir / "loop", dir / "loop");
    // A whole set of valid bins, of which two are then spoiled. Bins 201, 301 and 501 stay
    // ordinary files, and the --json cases aim at the first two.
    fixture::WriteTableSet(dir / "loopset", [](int) { return fixture::EvenBin(); });
    // The valid bin has to go first, because a link cannot be created over an existing name.
    fs::remove(dir / "loopset" / "KTZ" / fixture::BinFileName(101));
    fs::create_symlink(dir / "loopset" / "KTZ" / fixture::BinFileName(101), dir / "loopset" / "KTZ" / fixture::BinFileName(101));
    // Removed for the same reason: mkfifo fails on a name that is already taken. One set now holds
    // two different faults, and the cases expect check to report both, not to stop at the first.
    fs::remove(dir / "loopset" / "KTZ" / fixture::BinFileName(401));
    mkfifo((dir / "loopset" / "KTZ" / fixture::BinFileName(401)).c_str(), 0600);
    // The record and a source density, which check reads beside the bins
    std::ofstream(dir / "loopset" / "table-set.json") << "{}";
    // These two files give the --json cases targets that are not bins. Writing a report over
    // either would destroy part of the set being examined.
    fs::create_directories(dir / "loopset" / "source-density");
    std::ofstream(dir / "loopset" / "source-density" / "density-101.csv") << "1\n";
#endif
    // Gets a bin file directly inside it, with no KTZ folder, which is the layout that tables must
    // recognise and refuse to write into.
    fs::create_directories(dir / "loose");
    // A base directory longer than the plug-in accepts, in two names that each fit the file system
    std::string tooLong = std::string(200, 'a') + "/" + std::string(200, 'b');
    // The two names and their slash are 401 characters before the test's own folder is counted,
    // which is already over the 379 in the expected message, while each name of 200 is short
    // enough to create.
    fs::create_directories(dir / tooLong);
    fixture::WriteBinFile(dir / "loose" / fixture::BinFileName(101), fixture::EvenBin());
    // A calibrated measurement, whose powers are its own
    fixture::WriteGonioText(dir / "lobe.txt", 10.0, 0.0,
                            fixture::LobeSamples({0.0, 0.0, 0.004, 0.004, 1.0}, 10.0, 0.0, false, 5e-4, 0.019), false);
    // The same FIFO five times, one for each grid that --csv takes, so that the count of files
    // cannot be what is refused.
    std::string fifos = " " + Path("fifo") + " " + Path("fifo") + " " + Path("fifo") + " " + Path("fifo") + " " + Path("fifo");
    // One command line with its expected outcome. Nearly all are refusals; the exception is the
    // overlong base directory, which is written with status 0 and a warning.
    struct Case {
        std::string arguments;
        // In these cases tables gives 2 when an option or path is refused by itself and 1 when the
        // contents of a readable file rule it out. The check command gives 2 for bad arguments and
        // 1 when what it was asked to examine is missing or faulty.
        int status;
        // A fragment that has to appear somewhere in the output, not the whole of it. Two cases
        // can therefore run the same command and look for different faults, as the pair on loopset
        // does.
        std::string message;
    } cases[] = {
        {"tables --out " + Path("out") + " --sigma-alpha 1e-6", 2, "below half a grid step"},
        {"tables --out " + Path("out") + " --sigma-alpha 0.00011811", 2, "give --sigma-alpha 0.00011812 or more"},
        {"tables --out " + Path("out") + " --sigma-beta nan", 2, "--sigma-beta: \"nan\" is not a finite number"},
        {"tables --out " + Path("out") + " --centre-alpha inf", 2, "--centre-alpha: \"inf\" is not a finite number"},
        {"tables --out " + Path("out") + " --widen 0", 2, "--widen 0 must be positive"},
        {"tables --out " + Path("out") + " --sigma-alpha x", 2, "--sigma-alpha"},
        {"tables --out " + Path("file"), 2, "is a file; give a folder"},
        {"tables --out ''", 2, "--out: an empty path; give a folder"},
        {"tables --out " + Path("file/out"), 2, "file is a file, not a folder; give a path below a folder"},
        {"tables --out " + Path("dangling"), 2, "dangling is a link to nothing"},
        {"tables --out " + Path("loose"), 2, "loose holds bin files but no KTZ folder: the bin files must be in"},
        {"demo --out " + Path("file/out"), 2, "file is a file, not a folder; give a path below a folder"},
        // Only the last folder of --out is made, as every output goes in a folder that exists
        {"tables --out " + Path("none/deep/out"), 2,
         "--out: " + (dir / "none" / "deep").string() + ", the folder --out would be made in, does not exist; make it first"},
        {"demo --out " + Path("none/demo"), 2, "--out: " + (dir / "none").string() + ", the folder --out would be made in"},
        {"tables --out " + Path("out") + " --extend nearest --total-power 0.05 --measured " + Path("lobe.txt"), 1,
         "--total-power 0.05: " + (dir / "lobe.txt").string() + " holds calibrated values (BSDF), whose powers are their own; "
         "--total-power applies to relative files only"},
        // Text too small for a double is refused, not read as 0, by the parser every number option shares
        {"tables --out " + Path("out") + " --units relative --total-power 1e-400 --measured " + Path("lobe.txt"), 2,
         "--total-power: \"1e-400\" is too small for a double: it would be read as 0; give a number above 0"},
        {"tables --out " + Path("out") + " --units relative --total-power 0 --measured " + Path("lobe.txt"), 2,
         "--total-power: \"0\" is not above 0; give a number above 0"},
        {"tables --out " + Path("out") + " --wavelength -1e-400 --measured " + Path("lobe.txt"), 2,
         "--wavelength: \"-1e-400\" is too small for a double: it would be read as 0; give a number above 0"},
        {"tables --out " + Path("out") + " --exclude-specular 1e-400 --measured " + Path("lobe.txt"), 2,
         "--exclude-specular: \"1e-400\" is too small for a double: it would be read as 0; give 0 itself, or a "
         "number of magnitude 2.3e-308 or more"},
        {"tables --out " + Path("out") + " --centre-alpha 1e-400", 2, "--centre-alpha: \"1e-400\" is too small"},
        {"bogus", 2, "bogus"},
        {"tables --out " + Path("out") + " --csv" + five, 1, "long.csv:1: the line is longer than 1048576 bytes"},
        {"tables --out " + Path("out") + " --csv /dev/zero /dev/zero /dev/zero /dev/zero /dev/zero", 2,
         "--csv: /dev/zero: is a device, not a regular file; give a regular file"},
        {"tables --out " + Path("out") + " --csv" + fifos, 2, "fifo: is a FIFO, not a regular file; save what it"},
        {"tables --out " + Path("out") + " --csv" + five + " --csv " + Path("nowhere.csv"), 2,
         "nowhere.csv: does not exist; check the name and the folder"},
        {"tables --out " + Path("out") + " --csv " + Path("dangling") + five, 2,
         "dangling: is a link to nothing; give the file it should name"},
        {"tables --out " + Path("out") + " --csv " + FiveGrids(dir / "zero.csv", "0"), 1,
         "zero.csv: every value is 0; a density needs a positive value somewhere"},
        {"tables --out " + Path("out") + " --centre-alpha 1e300", 2, "bin 101 (0 deg): the centre (1e+300, 0)"},
        {"tables --out " + Path(tooLong + "/set") + " --sigma-alpha 0.002 --sigma-beta 0.002", 0,
         "bytes, over the 379 the plug-in accepts: it would refuse every ray; move the set to a shorter path"},
        {"check", 2, "DIR is required"},
        {"check ''", 2, "DIR: an empty path; give the base directory"},
        {"check " + Path("nowhere"), 1, "no such file or folder"},
        {"check " + Path("loop"), 1, "loop: cannot be examined (Too many levels of symbolic links)"},
        {"check " + Path("loopset"), 1, "MVT93627101.bin: file: cannot be examined (Too many levels"},
        {"check " + Path("loopset"), 1, "MVT93627401.bin: file: is a FIFO, not a regular file"},
        {"check " + Path("tmp") + " --json " + Path("none/report.json"), 2, "is not a folder"},
        {"check " + Path("tmp") + " --bogus", 2, "--bogus"},
        {"check " + Path("tmp") + " --json " + Path("tmp"), 2, "tmp is a folder; give a file for the report"},
        {"check " + Path("loopset/KTZ") + " --json " + Path("loopset/KTZ/MVT93627201.bin"), 2,
         "MVT93627201.bin is a file being checked; give another file"},
        {"check " + Path("loopset") + " --json " + Path("loopset/table-set.json"), 2,
         "table-set.json is a file being checked; give another file"},
        {"check " + Path("loopset/KTZ") + " --json " + Path("loopset/source-density/density-101.csv"), 2,
         "density-101.csv is a file being checked; give another file"},
        {"check " + Path("loopset/KTZ/MVT93627301.bin") + " --json " + Path("loopset/KTZ/../KTZ/MVT93627301.bin"), 2,
         "MVT93627301.bin is a file being checked; give another file"},
        {"demo --threads 0", 2, "give a whole number of threads, 1 to 1024"},
        {"demo --threads 5000", 2, "give a whole number of threads, 1 to 1024"},
        {"demo --threads -3", 2, "give a whole number of threads, 1 to 1024"},
        {"demo --threads 0 --out " + Path("out"), 2, "give a whole number of threads, 1 to 1024"},
        // Counts written exactly in any form are whole numbers; an unknown option names the nearest
        {"report " + Path("loopset") + " --rays 1.5e-3", 2, "--rays 1.5e-3: give a whole number of rays"},
        {"report " + Path("loopset") + " --rays 1e20", 2, "--rays 1e20: give a whole number of rays"},
        {"trace --tables " + Path("loopset") + " --angel 5", 2, "unknown option --angel; did you mean --angle?"},
        {"trace --tables " + Path("loopset") + " 5", 2, "unexpected argument \"5\""},
        {"trcae", 2, "unknown subcommand trcae; did you mean trace?"},
        {"demo --out " + Path("file"), 2, "is a file; give a folder"},
    };
    // The checks after each run cover the whole shared state, so damage is pinned on the case that
    // did it and not on a later one.
    for (const Case& c : cases) {
        // Adds the command line to any failure below, as the loop otherwise gives no hint which
        // case failed.
        SCOPED_TRACE(c.arguments);
        // TMPDIR points into the test's folder, so anything the tool puts in its temporary folder
        // can be seen and counted.
        ProbeRun run = Probe(c.arguments, "TMPDIR='" + (dir / "tmp").string() + "'");
        EXPECT_EQ(run.status, c.status) << run.output;
        EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
        // Nearly all the tables cases aim at "out", so it must stay absent for the next one to
        // start from nothing. "none" must stay absent too, since creating missing parents is part
        // of what is refused.
        EXPECT_FALSE(fs::exists(dir / "out") || fs::exists(dir / "none")) << "a refused run left files behind";
        // is_symlink looks at the link itself. exists would follow it to its missing target and
        // return false even with the link intact.
        EXPECT_TRUE(fs::is_symlink(dir / "dangling")) << "a refused run removed a link";
        // Bins 201 and 301 are named as --json targets by the cases above. An unchanged size shows
        // that the refusal came before the report's file was opened, as opening it for writing
        // would have cut it to nothing.
        EXPECT_EQ(fs::file_size(dir / "loopset" / "KTZ" / fixture::BinFileName(201)), mvt::BinFileBytes);
        EXPECT_EQ(fs::file_size(dir / "loopset" / "KTZ" / fixture::BinFileName(301)), mvt::BinFileBytes);
        // Checked after successful and refused runs alike: a leftover folder here would otherwise
        // pile up unseen in the user's temporary folder.
        EXPECT_TRUE(fs::is_empty(dir / "tmp")) << "a refused run left a temporary folder";
    }
}

// Permission failures need a user whom permissions bind. The commands are therefore run under
// another user id when the test runs as root, and directly otherwise.
TEST_F(ProbeCli, AFileThisUserCannotReadIsNamedAsSuch) {
#ifndef _WIN32
    // Run as nobody where the tests run as root, who may read any file
    std::string as = geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
    // Having setpriv is not enough, as a container may forbid changing user. Running `true` under
    // the same options tries the switch itself, and the test is skipped if that fails, so that a
    // limit of the machine is not taken for a fault of the probe.
    if (!as.empty() && RunCommand("setpriv --reuid=65534 --regid=65534 --clear-groups true").status != 0)
        GTEST_SKIP() << "setpriv cannot run the probe as another user here";
    std::ofstream(dir / "secret.txt") << "#format: theta phi BSDF\n";
    // Permissions go only after the content is written, since the stream could not open the file
    // for writing afterwards.
    fs::permissions(dir / "secret.txt", fs::perms::none);
    // A readable file in a folder this user may not enter, and a set with one unreadable bin
    fs::create_directory(dir / "locked");
    std::ofstream(dir / "locked" / "inside.txt") << "#format: theta phi BSDF\n";
    fs::permissions(dir / "locked", fs::perms::owner_all);
    fixture::WriteTableSet(dir / "set", [](int) { return fixture::EvenBin(); });
    // Only bin 301 is closed. The other four stay valid, so the failure that check reports has to
    // name this one.
    fs::permissions(dir / "set" / "KTZ" / fixture::BinFileName(301), fs::perms::none);
    struct Case {
        std::string arguments;
        int status;
        std::string message;
    } cases[] = {
        {"tables --out " + Path("out") + " --measured " + Path("secret.txt"), 2,
         "secret.txt: cannot be read (permission denied); give this user read access"},
        {"tables --out " + Path("out") + " --csv " + Path("secret.txt") + " a b c d", 2,
         "secret.txt: cannot be read (permission denied); give this user read access"},
        {"tables --out " + Path("out") + " --measured " + Path("locked/inside.txt"), 2,
         "inside.txt: cannot be reached (permission denied on a folder above it); give this user access to"},
        {"check " + Path("set"), 1, "MVT93627301.bin: file: cannot be read (permission denied); give this user read access"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        // Built from ProbeCommand so that the change of user can stand in front of the program.
        // `as` is empty when the test does not run as root, which leaves the plain command.
        ProbeRun run = RunCommand(as + ProbeCommand() + " " + c.arguments);
        EXPECT_EQ(run.status, c.status) << run.output;
        EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
    }
    // Asked once after all the cases: an input that cannot be read must stop tables before it
    // makes its output folder.
    EXPECT_FALSE(fs::exists(dir / "out"));
#endif
}

// Writes a new set over an old one in a folder that also holds files of other owners, then feeds
// one of the densities it kept back in as input. The set's own files are replaced and everything
// else must survive.
TEST_F(ProbeCli, TablesReadTheirOwnNumbersAndLeaveTheHostsFiles) {
    // A host's folder with its own files beside an old set, and a user's notes beside its densities
    fixture::WriteTableSet(dir / "host", [](int) { return fixture::EvenBin(); });
    std::ofstream(dir / "host" / "host.ini") << "[paths]\n";
    // Inside the KTZ folder itself, so replacing the bins by deleting that whole folder would lose
    // it.
    std::ofstream(dir / "host" / "KTZ" / "OTHER00101.bin") << "another model's table";
    fs::create_directories(dir / "host" / "source-density");
    // Beside the densities for the same reason. It must survive, and the output must also say that
    // it was kept.
    std::ofstream(dir / "host" / "source-density" / "notes.txt") << "measured 2026-12-01\n";
    // The page report wrote of the old set, kept but said to be out of date
    std::ofstream(dir / "host" / "report.html") << "<html>the old set</html>\n";
    // 1e-310 lies below the smallest normal double, about 2.2e-308, but is not 0. The grid
    // therefore counts as positive, where a reader that flushed it to 0 would refuse it as having
    // no positive value.
    ProbeRun made = Probe("tables --out " + Path("host") + " --csv " + FiveGrids(dir / "tiny.csv", "1e-310"));
    // Fatal, because everything after it looks into the folder this run should have written.
    ASSERT_EQ(made.status, 0) << made.output;
    EXPECT_NE(made.output.find("note: kept " + (dir / "host" / "source-density" / "notes.txt").string() +
                               ", which tables does not write"),
              std::string::npos)
        << made.output;
    EXPECT_NE(made.output.find("note: " + (dir / "host" / "report.html").string() + " describes the set before this "
                               "one; scatter-probe report " + (dir / "host").string() + " makes it again"),
              std::string::npos)
        << made.output;
    // The set's lock stays beside it
    std::vector<std::string> expected = {".scatter-probe.lock", "KTZ", "KTZ/MVT93627101.bin", "KTZ/MVT93627201.bin", "KTZ/MVT93627301.bin",
                                         "KTZ/MVT93627401.bin", "KTZ/MVT93627501.bin", "KTZ/OTHER00101.bin",
                                         "host.ini", "report.html", "source-density", "source-density/density-101.csv",
                                         "source-density/density-201.csv", "source-density/density-301.csv",
                                         "source-density/density-401.csv", "source-density/density-501.csv",
                                         "source-density/notes.txt", "table-set.json"};
    // Equality works both ways: nothing of the host's may be missing, and no staging folder or
    // partial file may be left over. The expected names stand in byte order, capitals before small
    // letters, to match the sort in Entries.
    EXPECT_EQ(Entries(dir / "host"), expected);

    // Its kept densities, of subnormal values, are grids that tables reads again
    std::string kept = Path("host/source-density/density-301.csv");
    // One kept density serves all five bins, as only its being readable is in question.
    ProbeRun again = Probe("tables --out " + Path("again") + " --csv " + kept + " " + kept + " " + kept + " " + kept +
                           " " + kept);
    EXPECT_EQ(again.status, 0) << again.output;
    // Given the KTZ folder itself and not the folder above it, which check accepts as well.
    ProbeRun checked = Probe("check " + Path("again/KTZ"));
    EXPECT_EQ(checked.status, 0) << checked.output;
}

// Each scan is run three times, by default, with --accept-under-sampled and with --strict, and the
// three outcomes together show which rule caught it. One accepted set is then followed through its
// record, trace and report to see that the reservation stays with it.
TEST_F(ProbeCli, AScanTooCoarseForWIsRefusedUnlessAcceptedAndStrictRefusesOneThatMovesIt) {
    // Scans of a lobe 0.0045 wide (0.002 across the plane in the rings) holding W = 0.05, and what tables
    // does with each by default, with --accept-under-sampled and with --strict: its exit status and what it says
    struct Outcome {
        int status;
        // A fragment of the output that identifies the rule at work, so that a refusal for some
        // other reason with the same status does not pass.
        const char* said;
    };
    struct Case {
        const char* name;
        double thetaDeg;
        // A function and not a list, so the thousands of angles of a scan are made only when its
        // case runs.
        std::function<std::vector<std::pair<double, double>>()> scan;
        // The lobe's width in alpha. Its width in beta is 0.0045 in every case, so 0.002 here
        // gives a lobe that is narrower one way.
        double sdAlpha;
        Outcome byDefault, accepted, strict;
    };
    // Planes of azimuth every `planeDeg`, theta in steps of 0.25 deg to 89 deg
    auto planes = [](double planeDeg) {
        // Captured by value, because the returned function outlives the call and a reference to
        // planeDeg would dangle.
        return [=] {
            std::vector<std::pair<double, double>> angles;
            // Stopping just short of 360 keeps the plane at 0 from being listed twice. Steps of 30
            // give 12 planes and steps of 15 give 24.
            for (double phi = 0.0; phi < 359.999; phi += planeDeg)
                for (int step = 0; step <= 356; ++step) angles.push_back({0.25 * step, phi});
            return angles;
        };
    };
    // Rings of theta about the specular direction at 20 deg: 0.1 deg in theta, 0.5 deg in phi
    auto rings = [] {
        std::vector<std::pair<double, double>> angles;
        // The extra 0.0001 in both bounds absorbs the rounding of repeated addition, so the last
        // ring at 23 and the last point at 190 are kept: 61 values of theta by 41 of phi, 2501
        // points.
        for (double theta = 17.0; theta <= 23.0001; theta += 0.1)
            for (double phi = 170.0; phi <= 190.0001; phi += 0.5) angles.push_back({theta, phi});
        return angles;
    };
    // The message of the gap rule. It is expected for all three options in the first case, since
    // accepting a coarse scan does not lift this rule.
    const char* const Gaps = "exceeds the power its points measured";
    const char* const Refused = "the points of bins 101, 201, 301, 401, 501 sample the lobe too coarsely for W and the "
                                "widths to be judged or trusted, and no table set was written";
    const char* const Accepted = "warning: bins 101, 201, 301, 401, 501 written with --accept-under-sampled";
    const char* const Strict = "--strict: the points of bins 101, 201, 301, 401, 501 sample the lobe";
    // What separates the cases is the distance between neighbouring planes at the lobe, about
    // sin(theta) times the step in radians. At 20 deg a step of 30 gives 0.342 * 0.524 = 0.18, and
    // a step of 15 half that. At 10 deg a step of 30 gives 0.174 * 0.524 = 0.09, which is why that
    // case behaves like the second and not like the first.
    const std::vector<Case> cases = {
        // W from triangles 0.17 across, which the measured power leaves out as gaps: no option writes it
        {"12 planes 30 deg apart at 20 deg", 20.0, planes(30.0), 0.0045, {1, Gaps}, {1, Gaps}, {1, Gaps}},
        // Triangles 0.09 across, within the gap rule: W cannot be judged
        {"24 planes 15 deg apart at 20 deg", 20.0, planes(15.0), 0.0045, {1, Refused}, {0, Accepted}, {1, Strict}},
        {"12 planes 30 deg apart at 10 deg", 10.0, planes(30.0), 0.0045, {1, Refused}, {0, Accepted}, {1, Strict}},
        // Widths 17 % too wide: written, warned of, and refused by --strict
        {"rings 0.1 by 0.5 deg at 20 deg",
         20.0,
         rings,
         0.002,
         {0, "warning: sampling-moves-width on bins 101"},
         {0, "warning: sampling-moves-width on bins 101"},
         {1, Strict}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        // The volume under a Gaussian is 2 pi times both widths times its peak, so dividing 0.05
        // by the rest gives every lobe the same power. Widths of 0.0045 and 0.0045 need a peak of
        // about 393, and 0.002 by 0.0045 about 884.
        const double peak = 0.05 / (2.0 * 3.14159265358979 * c.sdAlpha * 0.0045);
        const fixture::GaussLobe lobe{0.0, 0.0, c.sdAlpha, 0.0045, peak};
        std::vector<fixture::LobeSample> samples;
        for (auto [theta, phi] : c.scan())
            samples.push_back(fixture::ReflectedSampleAt(lobe, c.thetaDeg, 0.0, theta, phi));
        // The index goes into the name because the files outlive the loop: scan-1.txt, from the
        // second case, is read again below.
        std::string scan = "scan-" + std::to_string(i) + ".txt";
        fixture::WriteGonioText(dir / scan, c.thetaDeg, 0.0, samples, false);
        // The options carry their own leading space, so the empty one leaves the command as it
        // was.
        for (const auto& [option, expected] :
             {std::pair{"", c.byDefault}, std::pair{" --accept-under-sampled", c.accepted},
              std::pair{" --strict", c.strict}}) {
            SCOPED_TRACE(option);
            // Without this, the set that an accepted run wrote would still be there for the strict
            // run, and the check for its record would then say nothing about that run.
            fs::remove_all(dir / "out");
            ProbeRun run = Probe("tables --out " + Path("out") + " --measured " + Path(scan) + " --extend nearest" +
                                 option);
            EXPECT_EQ(run.status, expected.status) << run.output;
            EXPECT_NE(run.output.find(expected.said), std::string::npos) << run.output;
            // The record exists exactly when the run succeeded, so a warning goes with a written
            // set and a refusal with none.
            EXPECT_EQ(fs::exists(dir / "out" / "table-set.json"), expected.status == 0) << run.output;
        }
    }
    // Written with the option, the set keeps the reservation: in the record, on the terminal's table, in trace
    ProbeRun accepted = Probe("tables --out " + Path("out") + " --measured " + Path("scan-1.txt") +
                              " --extend nearest --accept-under-sampled");
    // The last run of the loop was a strict refusal and left no set, so this one is made afresh
    // from the scan that only --accept-under-sampled lets through.
    ASSERT_EQ(accepted.status, 0) << accepted.output;
    std::ifstream in(dir / "out" / "table-set.json");
    nlohmann::json record = nlohmann::json::parse(std::string(std::istreambuf_iterator<char>(in), {}));
    // One scan at one angle fills all five bins through --extend nearest, so each of them carries
    // the same doubt.
    for (const nlohmann::json& bin : record["bins"]) {
        EXPECT_FALSE(bin["sampling"]["adequate"].get<bool>()) << bin.dump();
        // Null and not a number: with points this coarse the error of the power cannot be judged,
        // and a figure such as 0 would read as a good result.
        EXPECT_TRUE(bin["sampling"]["power_error"].is_null()) << bin.dump();
    }
    EXPECT_NE(record["warnings"].dump().find("written with --accept-under-sampled"), std::string::npos)
        << record.dump();
    // The mark beside a bin and the line that explains it are looked for separately, as either is
    // of little use without the other.
    EXPECT_NE(accepted.output.find("! "), std::string::npos) << accepted.output;
    EXPECT_NE(accepted.output.find("!: the points sample this bin's lobe too coarsely"), std::string::npos)
        << accepted.output;
    // A new process that has only the folder to go by, so the reservation it prints must have been
    // read back from the set.
    ProbeRun traced = Probe("trace --tables " + Path("out") + " --angle 20 --rays 2000");
    EXPECT_EQ(traced.status, 0) << traced.output;
    EXPECT_NE(traced.output.find("reservation bins 101, 201, 301, 401, 501: the points sample the lobe too coarsely"),
              std::string::npos)
        << traced.output;
    ProbeRun page = Probe("report " + Path("out") + " --rays 2000");
    EXPECT_EQ(page.status, 0) << page.output;
    // Without --out, report puts its page in the set's own folder.
    std::ifstream html(dir / "out" / "report.html");
    std::string text((std::istreambuf_iterator<char>(html)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("<th>reservation</th><td class=\"fault\">bins 101, 201, 301, 401, 501: the points sample"),
              std::string::npos);
    // The two options contradict each other
    ProbeRun both = Probe("tables --out " + Path("both") + " --measured " + Path("scan-1.txt") +
                          " --extend nearest --strict --accept-under-sampled");
    // Status 2, as the command line alone settles it, although the scan named is one that the
    // accepting option by itself would let through.
    EXPECT_EQ(both.status, 2) << both.output;
    EXPECT_FALSE(fs::exists(dir / "both"));
}

// Covers three ways of naming a measurement: a folder with a file in it, a folder with none, and a
// file whose own name looks like a pattern.
TEST_F(ProbeCli, AFolderStandsForItsFiles) {
    fixture::WriteGonioText(dir / "lattice.txt", 20.0, 0.0,
                            fixture::LobeSamples({0.0, 0.0, 0.002, 0.002, 1.0}, 20.0, 0.0, false, 2e-4, 0.019), false);
    // A folder stands for its files, by name; an empty one is a usage error
    fs::create_directories(dir / "scans");
    fs::create_directories(dir / "empty");
    // The folder holds only this copy, so the path looked for in the record can come only from
    // listing the folder.
    fs::copy_file(dir / "lattice.txt", dir / "scans" / "lattice.txt");
    ProbeRun folder = Probe("tables --out " + Path("out2") + " --measured " + Path("scans") + " --extend nearest");
    EXPECT_EQ(folder.status, 0) << folder.output;
    std::ifstream again(dir / "out2" / "table-set.json");
    std::string record2((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>());
    // The record names the file that was read and not just the folder given, so the source stays
    // known if files are added to the folder later.
    EXPECT_NE(record2.find("scans/lattice.txt"), std::string::npos);
    ProbeRun empty = Probe("tables --out " + Path("out3") + " --measured " + Path("empty"));
    // An empty folder is refused as a bad argument, not accepted as a measurement without points.
    EXPECT_EQ(empty.status, 2) << empty.output;
    EXPECT_NE(empty.output.find("holds no files"), std::string::npos) << empty.output;
#ifndef _WIN32
    // Where the shell expands patterns the tool does not: a '*' in a name, quoted, is that file
    fs::copy_file(dir / "lattice.txt", dir / "scan*[1].txt");
    ProbeRun star = Probe("tables --out " + Path("out4") + " --measured " + Path("scan*[1].txt") + " --extend nearest");
    EXPECT_EQ(star.status, 0) << star.output;
#endif
}

// Grids can be given by position or as ANGLE=FILE. The test checks that pairs go by their angle
// and not by their order, that an '=' within a file name does no harm, and that incomplete or
// mixed lists are refused.
TEST_F(ProbeCli, CsvGridsNamedByTheirAnglesGoToThoseBins) {
    // Five grids, each named for its angle and given out of order
    std::vector<std::string> grids;
    // Makes grid0.csv to grid20.csv in steps of 5, filled with 1 to 5 so that no two files are
    // alike.
    for (int k = 0; k < 5; ++k) {
        std::string name = "grid" + std::to_string(5 * k) + ".csv";
        // Only the file it writes is wanted here. The five arguments it returns are dropped, as
        // each grid is to be named once with its angle.
        FiveGrids(dir / name, std::to_string(k + 1));
        grids.push_back(Path(name));
    }
    // Starts with 20 so that the order given disagrees with the order of the bins, and writes one
    // angle as 5.0 to show that angles are compared as numbers and not as text.
    std::string pairs = " 20=" + grids[4] + " 0=" + grids[0] + " 15=" + grids[3] + " 5.0=" + grids[1] + " 10=" + grids[2];
    ProbeRun made = Probe("tables --out " + Path("set") + " --csv" + pairs);
    ASSERT_EQ(made.status, 0) << made.output;
    std::ifstream in(dir / "set" / "table-set.json");
    nlohmann::json record = nlohmann::json::parse(in);
    // The record lists the files by rising angle: grid20.csv was given first but must stand at
    // index 4.
    for (int k = 0; k < 5; ++k)
        EXPECT_EQ(record["source"]["files"][k]["path"], (dir / ("grid" + std::to_string(5 * k) + ".csv")).string());
    // A file whose own name holds '=' is still that file
    fs::copy_file(dir / "grid0.csv", dir / "5=grid.csv");
    std::string named = " " + Path("5=grid.csv");
    ProbeRun file = Probe("tables --out " + Path("set2") + " --csv" + named + named + named + named + named);
    EXPECT_EQ(file.status, 0) << file.output;

    // Each case spoils one thing in an otherwise complete list of five, in turn a bare file among
    // pairs, a repeated angle, an angle of no bin, a missing file and a pair with nothing after
    // '='.
    struct Case {
        std::string arguments, message;
    } cases[] = {
        {" 0=" + grids[0] + " 5=" + grids[1] + " " + grids[2] + " 15=" + grids[3] + " 20=" + grids[4],
         "grid10.csv is a file among ANGLE=FILE pairs; give every grid as ANGLE=FILE, or every one by position"},
        {" 0=" + grids[0] + " 5=" + grids[1] + " 5=" + grids[2] + " 15=" + grids[3] + " 20=" + grids[4],
         ": the grid for 5 deg is given twice; give each of 0, 5, 10, 15, 20 deg once"},
        {" 0=" + grids[0] + " 5=" + grids[1] + " 7.5=" + grids[2] + " 15=" + grids[3] + " 20=" + grids[4],
         ": 7.5 deg is no bin's angle; give one of 0, 5, 10, 15, 20 deg"},
        {" 0=" + grids[0] + " 5=" + grids[1] + " 10=" + Path("absent.csv") + " 15=" + grids[3] + " 20=" + grids[4],
         "absent.csv: does not exist"},
        {" 0=" + grids[0] + " 5=" + grids[1] + " 10= 15=" + grids[3] + " 20=" + grids[4], "10=: no file after '='"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        ProbeRun run = Probe("tables --out " + Path("refused") + " --csv" + c.arguments);
        EXPECT_EQ(run.status, 2) << run.output;
        EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
    }
    // All the cases share this folder, so one look at the end shows that none of them got as far
    // as making it.
    EXPECT_FALSE(fs::exists(dir / "refused"));
}

// One bin with 30 like faults shows how check shortens its list: 20 are printed by default and the
// rest are counted, --all prints every one, and the totals must not depend on how many are shown.
TEST_F(ProbeCli, CheckReportsAFaultySetBriefly) {
    fixture::WriteTableSet(dir / "set", [](int) { return fixture::EvenBin(); });
    fixture::BinValues values = fixture::EvenBin();
    // Spoils entry 100 in each of 30 successive runs of Levels values, from ConditionalOffset on.
    // One bad value to a run gives 30 separate faults.
    for (int i = 0; i < 30; ++i) values[mvt::ConditionalOffset + i * mvt::Levels + 100] = 1e170;
    fixture::WriteBinFile(dir / "set" / "KTZ" / fixture::BinFileName(201), values);
    std::ofstream(dir / "text.bin") << std::string(250000, 'x');
    struct Case {
        std::string arguments;
        std::vector<std::string> shown;
        // How many lines of the output report a value outside its range. For the text file it is
        // 0, since its one fault concerns the file as a whole.
        std::size_t faultLines;
    } cases[] = {
        {"check " + Path("set"), {"30 faults found", "10 more (scatter-probe check --all", "value 1e+170"}, 20},
        {"check --all " + Path("set"), {"30 faults found", "opens:"}, 30},
        {"check " + Path("set/KTZ/MVT93627201.bin"), {"bin 201 (5 deg): 30 faults,", "30 faults found"}, 20},
        {"check " + Path("set") + " --json " + Path("report.json"), {"the report as JSON:"}, 20},
        // A text file of a bin file's size or more is said to be text, not read as numbers
        {"check " + Path("text.bin"), {"text.bin: file: holds 250000 bytes beginning as text", "1 fault found"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        ProbeRun run = Probe(c.arguments);
        EXPECT_EQ(run.status, 1) << run.output;
        for (const std::string& s : c.shown) EXPECT_NE(run.output.find(s), std::string::npos) << s << "\n" << run.output;
        std::size_t lines = 0;
        // Counts occurrences of the phrase that every such fault line holds. Searching on from at
        // + 1 steps past the match just found; starting again at `at` would find it for ever.
        for (std::size_t at = run.output.find("is outside 0..127"); at != std::string::npos;
             at = run.output.find("is outside 0..127", at + 1))
            ++lines;
        EXPECT_EQ(lines, c.faultLines) << run.output;
    }
    // Written by the fourth case above. It gives all 30 faults as the count even though the
    // terminal listed 20, so the shortening applies to the display and not to the result.
    std::ifstream json(dir / "report.json");
    std::string text((std::istreambuf_iterator<char>(json)), {});
    EXPECT_NE(text.find("\"fault_count\": 30"), std::string::npos) << text;
}

// Without --out the demo makes a folder of its own in the temporary folder. The user can find it
// again only through what the demo prints, so its name has to appear both where it is introduced
// and at the end.
TEST_F(ProbeCli, TheDemoSaysWhereItsFolderIsAndThatItStays) {
    fs::create_directories(dir / "tmp");
    // An empty folder as TMPDIR, so that whatever turns up in it was made by this run.
    ProbeRun run = Probe("demo --threads 2", "TMPDIR='" + (dir / "tmp").string() + "'");
    ASSERT_EQ(run.status, 0) << run.output;
    std::vector<std::string> made = Entries(dir / "tmp");
    // Fatal because front() on an empty list is undefined.
    ASSERT_FALSE(made.empty());
    // The list is sorted and a folder sorts before its contents, so the first entry is the demo's
    // folder and not a file within it.
    std::string folder = (dir / "tmp" / made.front()).string();
    EXPECT_NE(run.output.find("The demo's folder: " + folder), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("it stays after the demo"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("Everything the demo wrote stays in " + folder), std::string::npos) << run.output;
}

TEST_F(ProbeCli, ACtrlCStopsTheDemoLeavingNothingHalfWritten) {
    // Ctrl-C as the demo shows each step begun: once it has named its folder (in its table write),
    // after its first and its fourth trace (among the traces) and after its last (in its figures and
    // page): exit 130, and no staging folder or partial file stays
    for (const char* shown : {"s folder: ", "   0.0\xC2\xB0", "  12.5\xC2\xB0", "  20.0\xC2\xB0"}) {
        SCOPED_TRACE(std::string("Ctrl-C once the demo shows '") + shown + "'");
        fs::path out = dir / "demo";
        // Every try starts without the folder, so that nothing left by the try before it is taken
        // for this one's.
        fs::remove_all(out);
        // The last try's log would be read before this one's replaces it
        fs::remove(dir / "demo.log");
        std::string log = Path("demo.log");
        // The demo runs in the background while the shell looks through its log every 5 ms for the
        // text, taken literally through -F. The kill -0 test ends the wait if the demo exits
        // without printing it, so the test cannot hang. wait then fetches the demo's own status,
        // which is saved before cat replaces it and handed on by exit.
        ProbeRun run = RunCommand(ProbeCommand() + " demo --threads 2 --out " + Path("demo") + " >" + log + " 2>&1 & " +
                                  "pid=$!; while ! grep -qF " + QuoteForShell(shown) + " " + log +
                                  " && kill -0 $pid 2>/dev/null; do sleep 0.005; done; " +
                                  "kill -INT $pid; wait $pid; status=$?; cat " + log + "; exit $status");
        // 130 is 128 plus 2, the number of SIGINT. The message checked next shows that the demo
        // handled the signal itself, as a process simply killed by it would print nothing.
        EXPECT_EQ(run.status, 130) << run.output;
        EXPECT_NE(run.output.find("scatter-probe demo: interrupted: "), std::string::npos) << run.output;
        // An early interrupt may leave no folder at all, which is fine here, but Entries would
        // throw on it.
        std::vector<std::string> left = fs::exists(out) ? Entries(out) : std::vector<std::string>();
        for (const std::string& name : left) {
            // The names are paths from the demo's folder down, so this finds a staging folder at
            // any depth, and any file still inside one.
            EXPECT_EQ(name.find(".tables-new-"), std::string::npos) << name;
            EXPECT_EQ(name.find(".partial-"), std::string::npos) << name;
        }
    }
}

// The record says which tool made the set, when and how, and names each input
// file as given and as an absolute path; SOURCE_DATE_EPOCH fixes the date.
TEST_F(ProbeCli, TheRecordSaysWhatMadeTheSetAndFromWhichFiles) {
    // The space in the name makes the recorded command line prove that it quotes its arguments.
    FiveGrids(dir / "grid one.csv", "1");
    std::string grids = "'grid one.csv' 'grid one.csv' 'grid one.csv' 'grid one.csv' 'grid one.csv'";
    // Run from within the folder with a bare file name, so that the path as given and the absolute
    // path differ and can be told apart in the record.
    ProbeRun made = RunCommand("cd " + QuoteForShell(dir.string()) + " && SOURCE_DATE_EPOCH=1700000000 " + ProbeCommand() +
                               " tables --out set --csv " + grids);
    ASSERT_EQ(made.status, 0) << made.output;
    std::ifstream in(dir / "set" / "table-set.json");
    nlohmann::json record = nlohmann::json::parse(in);
    const nlohmann::json& by = record["made_by"];
    // Compared with what the program prints for --version, newline included, so the test need not
    // change with each release.
    EXPECT_EQ("scatter-probe " + by["version"].get<std::string>() + "\n", Probe("--version").output);
    // The variable counts seconds since the Unix epoch, and the date is written in UTC, so the
    // result does not depend on the machine's time zone.
    EXPECT_EQ(by["date"], "2023-11-14T22:13:20Z");
    std::string line = by["command_line"];
    EXPECT_NE(line.find("tables --out set --csv 'grid one.csv' 'grid one.csv'"), std::string::npos) << line;
    for (const nlohmann::json& file : record["source"]["files"]) {
        EXPECT_EQ(file["path"], "grid one.csv");
        EXPECT_EQ(fs::path(file["absolute_path"].get<std::string>()), fs::absolute(dir / "grid one.csv").lexically_normal());
    }
    // Five entries for one file given five times: each stands for a bin, so repeats are not
    // merged. It also keeps the loop above from passing on an empty list.
    EXPECT_EQ(record["source"]["files"].size(), 5u);

    // Without it, today's date; a malformed one is ignored, not trusted
    for (const char* epoch : {"", "SOURCE_DATE_EPOCH=yesterday"}) {
        SCOPED_TRACE(epoch);
        // The second turn writes over the set of the first, so the record read below is always
        // that of the latest run.
        ASSERT_EQ(Probe("tables --out " + Path("today"), epoch).status, 0);
        std::ifstream again(dir / "today" / "table-set.json");
        std::string date = nlohmann::json::parse(again)["made_by"]["date"];
        // Dates in this form sort as text in the order of time, so a string comparison is enough.
        // Had the word been read as the number 0, the date would fall at the start of the epoch,
        // far below the bound.
        EXPECT_GE(date, "2026-01-01") << date;
    }
}

// --exclude-specular and --resolution are checked before any file is read, the
// same in tables and fit; what the file cannot give is refused naming it.
TEST_F(ProbeCli, ASpecularConeIsCheckedBeforeAnyWork) {
    // One lobe sampled in three ways: finely, coarsely, and finely with a narrow beam on top. They
    // give in turn a file without a peak, one with too few points near the centre, and one for
    // which the option is meant.
    fixture::GaussLobe lobe{0.0, 0.0, 0.004, 0.004, 1.0};
    fixture::WriteGonioText(dir / "lobe.txt", 10.0, 0.0, fixture::LobeSamples(lobe, 10.0, 0.0, false, 5e-4, 0.019), false);
    // Points 0.003 apart against 0.0005 above. The ring from 0.05 to 0.15 deg ends at about 0.0026
    // in radians, so it falls between the centre and the nearest points and holds none, as the
    // expected message says.
    fixture::WriteGonioText(dir / "sparse.txt", 10.0, 0.0, fixture::LobeSamples(lobe, 10.0, 0.0, false, 3e-3, 0.019), false);
    // The lobe under a beam of 100 times its power, 0.0003 wide
    std::vector<fixture::LobeSample> polished = fixture::LobeSamples(lobe, 10.0, 0.0, false, 5e-4, 0.019);
    // Power goes as the peak times both widths. The peak of 100 * 0.004² / 0.0003², about 17800,
    // makes up for the narrower beam and leaves it with 100 times the lobe's power.
    fixture::GaussLobe beam{0.0, 0.0, 3e-4, 3e-4, 100.0 * (0.004 * 0.004) / (3e-4 * 3e-4)};
    // Same angles, step and extent as `polished`, so that both lists hold the same directions in
    // the same order and can be added index by index.
    std::vector<fixture::LobeSample> peak = fixture::LobeSamples(beam, 10.0, 0.0, false, 5e-4, 0.019);
    // Both forms of the value are summed, so each sample stays consistent whichever of them the
    // file is written with.
    for (std::size_t i = 0; i < polished.size(); ++i) polished[i].bsdf += peak[i].bsdf, polished[i].dsf += peak[i].dsf;
    fixture::WriteGonioText(dir / "polished.txt", 10.0, 0.0, polished, false);
    // Ends in "--measured " so that each case adds its file name first and its options after it.
    std::string tables = "tables --out " + Path("out") + " --extend nearest --measured ";
    std::string fit = "fit --model gaussian --measured " + Path("lobe.txt");
    // Status 2 goes to values that are wrong whatever the file holds, such as a cone of 1 deg,
    // which is 0.0175 in radians and covers the 0.015 window. Status 1 goes to values that only
    // the file's points rule out: 0.8 deg needs points out to 2.4 deg, about 0.042, and those of
    // lobe.txt do not reach that far.
    ExpectOutcomes({
        {tables + Path("lobe.txt") + " --exclude-specular 0", 2, "--exclude-specular 0: the cone set aside about"},
        {tables + Path("lobe.txt") + " --exclude-specular -0.1", 2, "needs a finite half-angle above 0"},
        {tables + Path("lobe.txt") + " --exclude-specular inf", 2, "\"inf\" is not a finite number"},
        {tables + Path("lobe.txt") + " --exclude-specular 1", 2, "the cone would cover the whole +-0.015 window"},
        {tables + Path("lobe.txt") + " --exclude-specular 0.2 --resolution 0.2", 2,
         "--resolution 0.2: the instrument's resolution must be finite, above 0 and below --exclude-specular 0.2"},
        {tables + Path("lobe.txt") + " --resolution 0.01", 2, "--resolution requires --exclude-specular"},
        {tables + Path("lobe.txt") + " --exclude-specular 0.8", 1,
         "lobe.txt:3: --exclude-specular 0.8: the scatter under the peak is filled from the ring between 0.8 and 2.4 "
         "deg about the unscattered direction, but the points reach only"},
        {tables + Path("sparse.txt") + " --exclude-specular 0.05", 1,
         "sparse.txt:3: --exclude-specular 0.05: 0 points with a value above 0 lie on the ring between 0.05 and 0.15 "
         "deg about the unscattered direction (their distances from it span a factor 1); the power law that fills "
         "the cone needs at least 6, spanning a factor 1.5: give a larger --exclude-specular"},
        {tables + Path("lobe.txt") + " --exclude-specular 0.1", 1,
         "lobe.txt:3: --exclude-specular 0.1: the power law filled into the cone holds"},
        {fit + " --exclude-specular 0", 2, "--exclude-specular 0: the cone set aside about"},
        {fit + " --exclude-specular 90", 2, "--exclude-specular 90: the half-angle must be below 90 degrees"},
    });
    // Given sound, the record holds what was set aside
    ProbeRun made = Probe(tables + Path("polished.txt") + " --exclude-specular 0.1 --resolution 0.02");
    // Fatal, as the record and the report below are both read from this set.
    ASSERT_EQ(made.status, 0) << made.output;
    std::ifstream in(dir / "out" / "table-set.json");
    nlohmann::json record = nlohmann::json::parse(in);
    EXPECT_EQ(record["source"]["resolution_deg"], 0.02);
    for (const nlohmann::json& bin : record["bins"]) {
        // The power under the peak is filled in and not measured, so the record gives the window's
        // power as a lower and an upper end as well as a single value.
        EXPECT_EQ(bin["window_power_range"].size(), 2u) << bin.dump();
        EXPECT_NEAR(bin["specular_fill"][0]["resolution_deg"].get<double>(), 0.02, 1e-12);
        EXPECT_TRUE(bin["specular_power"].is_number());
    }
    // The report shows the bracket and the power set aside where it shows W
    ProbeRun report = Probe("report " + Path("out") + " --rays 1000 --threads 2 --out " + Path("page.html"));
    ASSERT_EQ(report.status, 0) << report.output;
    std::ifstream pageFile(dir / "page.html");
    std::string page((std::istreambuf_iterator<char>(pageFile)), std::istreambuf_iterator<char>());
    // The searches below start from this heading, so a match earlier in the page does not count.
    std::size_t table = page.find("<th>window power</th>");
    ASSERT_NE(table, std::string::npos);
    char range[120];
    // Prints the record's two numbers with six significant digits, as the page does, so the test
    // follows the values computed and not fixed ones. The longest text two doubles can give here
    // is under 100 characters, within the buffer.
    std::snprintf(range, sizeof range, "range of the scatter's W under the peak's fill: %.6g to %.6g (W is its upper end)",
                  record["bins"][0]["window_power_range"][0].get<double>(),
                  record["bins"][0]["window_power_range"][1].get<double>());
    EXPECT_NE(page.find(range, table), std::string::npos) << range;
    EXPECT_NE(page.find("specular power set aside: ", table), std::string::npos);
}
