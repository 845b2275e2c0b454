/*
 * Checks a set of table files and renders what it finds as text, JSON or an exit status. RunCheck
 * turns a path into a target, then fills one CheckReport: faults of the bins go to result.faults,
 * those of the record and the source densities to setFaults, and leftover writes to unfinished.
 * The Format functions and SetFaults read that finished report and do no checking of their own. An
 * empty target.base means no base directory could be told from the path, so readers test it before
 * they use the plug-in view. RequireSoundSet runs the same check and turns its faults into an
 * exception.
 */
#include "tools/probe/tableset/Check.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "tools/probe/system/FormatNumbers.h"
#include "tools/probe/system/InputFile.h"
#include "tools/probe/system/Interrupts.h"
#include "tools/probe/system/Sha256.h"
#include "tools/probe/tableset/DensityCsv.h"
#include "tools/probe/tableset/SwapRecovery.h"
#include "tools/probe/tableset/TableSetRecord.h"
#include "tools/probe/tableset/TableSetWriter.h"

namespace probe {

// The bin index whose file is named `name`, if it is one of the five.
static std::optional<int> BinIndexOfName(const std::string& name) {
    // Compares the file name alone, exactly and case-sensitively, against the names BinFilePath
    // composes, so the folder plays no part here. A renamed copy of a bin gives nullopt.
    for (int k = 0; k < BinCount; ++k)
        if (BinFilePath("", k).filename().string() == name) return k;
    return std::nullopt;
}

// Sorts the path by file type: a regular file becomes binFile, a directory becomes base, and
// anything else throws. The error_code overload of status keeps a missing path from throwing a
// filesystem error, so the message can say what to give instead.
CheckTarget ResolveCheckTarget(const fs::path& given) {
    std::error_code error;
    fs::file_status status = fs::status(given, error);
    CheckTarget target;
    fs::path absolute = fs::absolute(given).lexically_normal();
    // Normalising "sets/a/" keeps the trailing separator, which leaves an empty filename. Taking
    // the parent drops it and gives "sets/a"; without this the separator would count towards the
    // plug-in's byte limit and be doubled in the composed paths.
    if (absolute.has_parent_path() && !absolute.has_filename()) absolute = absolute.parent_path();
    if (status.type() == fs::file_type::regular) {
        // One bin file: checked alone, its base directory read from where it lies
        target.binFile = given;
        // The index comes from the name and the base from the folder, each on its own. With a
        // known name in a folder called KTZ, "/d/KTZ/<bin name>" gives base "/d"; otherwise base
        // stays empty, and the file is still checked.
        target.binIndex = BinIndexOfName(given.filename().string());
        if (target.binIndex && absolute.parent_path().filename() == "KTZ")
            target.base = absolute.parent_path().parent_path();
        return target;
    }
    if (status.type() != fs::file_type::directory) {
        // The type is asked before the error code because a missing path may set both, and "no
        // such file or folder" is the clearer answer.
        std::string why = status.type() == fs::file_type::not_found ? "no such file or folder"
                          : error ? "cannot be examined (" + error.message() + ")"
                                  : "is neither a folder nor a regular file";
        throw std::runtime_error(given.string() + ": " + why + "; give the base directory that holds "
                                 "KTZ/, its KTZ folder or one bin file");
    }
    // If the base differs from what was given, the note says so. Otherwise the initialiser of the
    // else-if sets base to the absolute form, and it does so whether or not its condition then
    // holds. A missing KTZ folder adds a note but does not throw, so the check goes on to the
    // bins.
    target.base = ResolveBaseDirectory(given);
    if (target.base != given)
        target.note = given.string() + " is a KTZ folder; checking the base directory that holds it, " +
                      target.base.string();
    else if (target.base = absolute; !fs::exists(absolute / "KTZ", error))
        target.note = given.string() + " holds no KTZ folder; give the base directory whose KTZ/ holds the five "
                      "bin files";
    return target;
}

PluginView DescribePluginView(const fs::path& base) {
    PluginView view;
    view.baseDirectory = base.string();
    view.bytes = view.baseDirectory.size();
    // The limit is inclusive: a base directory of exactly MaxBaseDirectoryBytes is accepted, one
    // byte more is not. Bytes are counted, not characters, so a non-ASCII letter in UTF-8 takes
    // two or more.
    view.accepted = view.bytes <= MaxBaseDirectoryBytes;
    // Compose each path as the plug-in does: the base, the fixed part, the three-digit id
    for (int k = 0; k < BinCount; ++k) {
        // The suffix "/KTZ/MVT93627101.bin" has 20 characters and a terminating zero, so 32 bytes
        // hold it. snprintf would cut a longer one short without an error, so a longer name format
        // needs a larger buffer.
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, mvt::BinFileNameFormat, mvt::BinFilePart, BinId(k));
        view.paths.push_back(view.baseDirectory + suffix);
    }
    return view;
}

// The record: JSON, a known format, and (version 2) each bin's hash against its file.
static void CheckRecord(const fs::path& base, CheckReport* report) {
    fs::path path = base / TableSetRecord;
    std::error_code error;
    // symlink_status does not follow links, so a dangling link counts as present and goes on to
    // the file check. A record that is truly absent is a note, not a fault: the set stays sound
    // without one.
    if (fs::symlink_status(path, error).type() == fs::file_type::not_found) {
        report->notes.push_back(std::string("no ") + TableSetRecord + ": nothing records what the set was made from");
        return;
    }
    // Returns void, so "return fault(...)" below both records the fault and ends the check. Where
    // it is called without return, checking goes on and further faults can be added.
    auto fault = [&](const std::string& where, const std::string& problem) {
        report->setFaults.push_back({TableSetRecord, where, problem});
    };
    if (std::string problem = DescribeInputFileProblem(path); !problem.empty()) return fault("file", problem);
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    nlohmann::json record;
    try {
        record = nlohmann::json::parse(text.str());
    } catch (const nlohmann::json::exception& e) {
        return fault("file", std::string("is not JSON (") + e.what() + "); remake the set with 'scatter-probe tables'");
    }
    if (!record.is_object()) return fault("file", "is not a JSON object; remake the set with 'scatter-probe tables'");
    // Every record this tool wrote, of either format, names its source and its bins by id and angle:
    // other JSON under this name is not one to be read as a record of format 1
    bool binNamed = false;
    if (auto bins = record.find("bins"); bins != record.end() && bins->is_array())
        for (const nlohmann::json& entry : *bins)
            binNamed = binNamed || (entry.is_object() && (entry.contains("id") || entry.contains("angle_deg")));
    // Any one of the three signs is enough to go on. An object such as {"a": 1} has none and stops
    // here, since without a format_version it would otherwise be taken for format 1 below.
    if (!record.contains("format_version") && !record.contains("source") && !binNamed)
        return fault("file", "is not a table-set record of scatter-probe (it has no format_version, no source and "
                             "no bin with an id or angle_deg); remove it or remake the set with 'scatter-probe tables'");
    int version = 1;
    if (record.contains("format_version")) {
        const nlohmann::json& v = record["format_version"];
        // The range is tested as long long before the value is narrowed to int. Narrowed first,
        // 4294967297 would typically become 1 and pass as a known format.
        if (!v.is_number_integer() || v.get<long long>() < 1 || v.get<long long>() > TableSetFormatVersion)
            return fault("format_version", v.dump() + " is not a format this scatter-probe reads (1 to " +
                                               std::to_string(TableSetFormatVersion) + "); a newer version may read it");
        version = v.get<int>();
    }
    // Set once the version has passed its tests. A record that failed earlier leaves it empty,
    // just as an absent one does, and the JSON report then gives null.
    report->recordVersion = version;
    if (!record.contains("bins") || !record["bins"].is_array())
        return fault("bins", "is missing or not an array; remake the set with 'scatter-probe tables'");
    // This pass must finish before the loops below, which read entry["id"] as an integer without
    // asking again; on a const json object, operator[] with a missing key is undefined behaviour.
    // One bad entry ends the record's check, while a power above tolerance, tested next, is
    // reported for each entry that has it.
    for (const nlohmann::json& entry : record["bins"])
        if (!entry.is_object() || !entry.contains("id") || !entry["id"].is_number_integer())
            return fault("bins", "holds an entry that is not an object with a whole-number id");
    // A W or T no passive surface has, beyond a calibration's error, whatever made the set
    for (const nlohmann::json& entry : record["bins"])
        if (std::string above = FindPowerAboveTolerance(BinRecordFromJson(entry)); !above.empty())
            fault("bin " + std::to_string(entry["id"].get<long long>()),
                  above + FormatNumbers(" lies above 1 by more than the %g %% a calibration carries: a passive "
                                        "surface scatters at most what it receives, and the host would be handed "
                                        "that scatter fraction; remake the set (tables refuses such figures, "
                                        "naming their likely cause)",
                                        100.0 * PowerTolerance));
    if (version < 2) {
        report->notes.push_back(std::string(TableSetRecord) + " is format 1 (written by scatter-probe 1.0.0): it "
                                "records no SHA-256 of the bins, so whether they are the files it describes cannot be told");
        return;
    }
    // Walks the expected bins, not the record's entries, so a bin the record leaves out is a
    // fault, and an entry with some other id is not compared with a file.
    for (int k = 0; k < BinCount; ++k) {
        std::string where = "bin " + std::to_string(BinId(k));
        const nlohmann::json* entry = nullptr;
        // The search does not stop at a match, so if an id occurs twice the last entry counts. The
        // pointer leads into record, which must stay unchanged while it is in use.
        for (const nlohmann::json& e : record["bins"])
            if (e["id"].get<long long>() == BinId(k)) entry = &e;
        if (!entry || !entry->contains("sha256") || !(*entry)["sha256"].is_string()) {
            fault(where, "has no sha256 in a format-2 record");
            continue;
        }
        fs::path bin = BinFilePath(base, k);
        if (!DescribeInputFileProblem(bin).empty()) continue;  // the bin's own fault, reported with the bins
        // The hashes are compared as text, so a difference in letter case alone would count as a
        // mismatch.
        std::string recorded = (*entry)["sha256"].get<std::string>(), actual = Sha256OfFile(bin);
        if (recorded != actual)
            fault(where, "KTZ/" + bin.filename().string() + " has SHA-256 " + actual + ", not the " + recorded +
                             " the record names: the bin is not the one this set was made with (from another run?); "
                             "remake the set, or put its own bin back");
    }
}

// The kept source densities, as trace and report read them.
static void CheckDensities(const fs::path& base, CheckReport* report) {
    std::error_code error;
    // The densities are optional as a whole: with no source folder nothing is reported. Once the
    // folder exists, each missing file is a fault of its own.
    if (!fs::exists(base / SourceFolder, error)) return;
    for (int k = 0; k < BinCount; ++k) {
        fs::path path = SourceDensityPath(base, k);
        std::string name = (fs::path(SourceFolder) / path.filename()).string();
        if (fs::symlink_status(path, error).type() == fs::file_type::not_found) {
            report->setFaults.push_back({name, "file", "is missing; trace and report compare with the source only "
                                                       "when all five are there"});
            continue;
        }
        try {
            Density d = ReadDensityCsv(path.string());
            if (std::string problem = FindDensityValueProblem(d); !problem.empty())
                report->setFaults.push_back({name, "values", problem});
        } catch (const Interrupted&) {
            throw;  // Ctrl-C while a density is read stops the command; it is no fault of the file
        } catch (const std::exception& e) {
            // The reader names the file by its path and the line; the fault names the file by the set's own name
            std::string message = e.what(), where = "file";
            if (message.rfind(path.string(), 0) == 0) message = message.substr(path.string().size());
            std::size_t digits = message.find_first_not_of("0123456789", 1);
            if (message.size() > 1 && message[0] == ':' && digits != 1 && digits != std::string::npos &&
                message[digits] == ':')
                where = "line " + message.substr(1, digits - 1), message = message.substr(digits);
            if (message.rfind(": ", 0) == 0) message = message.substr(2);
            report->setFaults.push_back({name, where, message});
        }
    }
}

// Chooses between one bin file and a whole set. For one file the record and densities are not
// checked and files is left as it was, so a caller that needs the bins must give a directory.
CheckReport RunCheck(const fs::path& given, std::array<BinFile, BinCount>* files) {
    CheckReport report;
    report.target = ResolveCheckTarget(given);
    if (!report.target.binFile.empty()) {
        // 0 stands for a file whose name is not one of the five. The formatters test for it: the
        // text then shows the path in place of an angle, and the JSON leaves angle_deg out.
        int id = report.target.binIndex ? BinId(*report.target.binIndex) : 0;
        report.result.bins.push_back(
            CheckBinFile(report.target.binFile, report.target.binFile.string(), id, &report.result.faults));
    } else {
        report.result = CheckTableSet(report.target.base, files);
        CheckRecord(report.target.base, &report);
        CheckDensities(report.target.base, &report);
    }
    // The base can also be known for one bin file, if it lies in a KTZ folder. When it is empty,
    // plugin keeps its defaults, with accepted false, which must not be read as a refusal.
    if (!report.target.base.empty()) {
        report.plugin = DescribePluginView(report.target.base);
        report.unfinished = FindUnfinishedWrites(report.target.base);
    }
    return report;
}

// Joins the faults in a fixed order: bins, record and densities, base directory, unfinished
// writes. RequireSoundSet prints the first five, so this order decides which ones a user sees
// there.
std::vector<Fault> SetFaults(const CheckReport& report) {
    std::vector<Fault> faults = report.result.faults;
    faults.insert(faults.end(), report.setFaults.begin(), report.setFaults.end());
    const PluginView& view = report.plugin;
    if (!report.target.base.empty() && !view.accepted)
        faults.push_back({view.baseDirectory, "base directory",
                          "is " + std::to_string(view.bytes) + " bytes, more than the " +
                              std::to_string(MaxBaseDirectoryBytes) +
                              " the plug-in accepts, so it would refuse every ray; move the set to a shorter path"});
    // A leftover write counts as a fault only if its swap had begun, since the set may then mix
    // old and new files. One stopped earlier is shown as a note and does not change the exit
    // status.
    for (const UnfinishedWrite& w : report.unfinished)
        if (w.swapping) faults.push_back({w.stage.string(), "unfinished write", w.description});
    return faults;
}

void RequireSoundSet(const fs::path& base, std::array<BinFile, BinCount>* files) {
    std::error_code error;
    // Stricter than RunCheck, which would take one bin file: the commands that call this need a
    // folder.
    if (!fs::is_directory(base, error))
        throw std::runtime_error(base.string() + ": no such folder (give the folder that holds KTZ/)");
    // The bins are read into files during this call, before the verdict, so after a throw the
    // array may already have been written to.
    std::vector<Fault> faults = SetFaults(RunCheck(base, files));
    if (faults.empty()) return;
    throw std::runtime_error(base.string() + ": the table set has " + std::to_string(faults.size()) +
                             (faults.size() == 1 ? " fault" : " faults") + "; nothing was done with it:\n" +
                             DescribeFaults(faults, 5) + "Run scatter-probe check " + base.string() +
                             " for the full report, and remake or replace the set.");
}

int CheckExitStatus(const CheckReport& report) { return SetFaults(report).empty() ? 0 : 1; }

std::string FormatBounded(double value) {
    // A NaN, an infinity or a magnitude of 1 and above takes the "%.4g" form. So 0.25 gives
    // "+0.25000", while 1e300 gives "1e+300" and not some three hundred digits.
    return FormatNumbers(std::isfinite(value) && std::fabs(value) < 1.0 ? "%+.5f" : "%.4g", value);
}

static std::string CountOf(std::size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Builds the report from top to bottom: how the path was read, leftover writes, one line for each
// bin, the faults, a verdict, notes, and last the plug-in's view. Each early return below ends the
// text at the plug-in part, so lines meant for all reports belong before it.
std::string FormatCheckText(const CheckReport& report, bool all) {
    const CheckResult& result = report.result;
    std::string text;
    if (!report.target.note.empty()) text += report.target.note + "\n";
    for (const UnfinishedWrite& w : report.unfinished) text += (w.swapping ? "fault: " : "note: ") + w.description + "\n";
    for (const BinSummary& b : result.bins) {
        // The angle comes from the hundreds digit of the id, as integer division drops the rest:
        // 301 / 100 is 3, less 1 is 2, times 5 gives 10 degrees.
        if (b.id == 0) text += report.target.binFile.string() + ": ";
        else text += "bin " + std::to_string(b.id) + " (" + std::to_string((b.id / 100 - 1) * 5) + " deg): ";
        if (!b.readable) {
            text += "unreadable\n";
            continue;
        }
        text += (b.faults == 0 ? std::string("ok") : CountOf(b.faults, "fault", "faults")) + ", " +
                std::to_string(b.bytes) + " bytes, median offsets alpha " + FormatBounded(b.medianAlpha) +
                " beta " + FormatBounded(b.medianBeta) + "\n";
    }
    text += DescribeFaults(result.faults, all ? result.faults.size() : FaultsShown);
    bool one = !report.target.binFile.empty();
    // A replacement cut short mixes two sets, however sound each file
    bool cutShort = std::any_of(report.unfinished.begin(), report.unfinished.end(),
                                [](const UnfinishedWrite& w) { return w.swapping; });
    // The cut-short case is tested first, as the sound files it leaves would otherwise be called a
    // sound set. If the record or the densities alone have faults, no branch prints, and the block
    // below gives the verdict.
    if (result.faults.empty() && report.setFaults.empty() && cutShort)
        text += "the table set is not sound: its replacement was cut short (the fault above)\n";
    else if (result.faults.empty() && report.setFaults.empty())
        text += one ? "the bin file is sound\n" : "the table set is sound\n";
    else if (!result.faults.empty())
        text += CountOf(result.faults.size(), "fault", "faults") + " found in the bins\n";
    // The record and the densities apart from the bins
    if (!report.setFaults.empty()) {
        text += DescribeFaults(report.setFaults, all ? report.setFaults.size() : FaultsShown);
        text += CountOf(report.setFaults.size(), "fault", "faults") + " found in the record and the source densities" +
                (result.faults.empty() ? "; the bins are sound, and the plug-in can use them, but trace and report "
                                         "cannot rely on the rest of the set\n"
                                       : "\n");
    }
    for (const std::string& note : report.notes) text += note + "\n";

    // What the plug-in would do with this base directory
    const PluginView& view = report.plugin;
    if (report.target.base.empty()) {
        text += "The plug-in reads only MVT93627101.bin to MVT93627501.bin in the KTZ folder below its base "
                "directory; it would never open this file where it lies, under this name.\n";
        return text;
    }
    if (!view.accepted) {
        text += "The plug-in would refuse every ray (return -1) with this base directory: " + view.baseDirectory +
                " is " + std::to_string(view.bytes) + " bytes, over the " + std::to_string(MaxBaseDirectoryBytes) +
                " it accepts. Move the set to a shorter path.\n";
        return text;
    }
    text += "The plug-in, given the base directory " + view.baseDirectory + " (" + std::to_string(view.bytes) +
            " bytes, within its limit of " + std::to_string(MaxBaseDirectoryBytes) + "), opens:\n";
    for (const std::string& p : view.paths) text += "  " + p + "\n";
    // When one bin file was checked, result.bins holds that file alone, so the other four do not
    // affect this line.
    bool unreadable = false;
    for (const BinSummary& b : result.bins) unreadable = unreadable || !b.readable;
    if (unreadable)
        text += "With a file missing or short it refuses every ray (returns -1), and tries again on later calls.\n";
    return text;
}

std::string FormatCheckJson(const CheckReport& report) {
    using nlohmann::json;
    json bins = json::array();
    for (const BinSummary& b : report.result.bins) {
        // For an unknown file name the id is written as 0 and angle_deg is left out, so a script
        // should test for the key before reading it.
        json bin = {{"id", b.id}, {"readable", b.readable}, {"bytes", b.bytes}, {"faults", b.faults}};
        if (b.id != 0) bin["angle_deg"] = (b.id / 100 - 1) * 5;
        // Medians from an unreadable file do not exist; non-finite ones are written as null
        bin["median_alpha"] = b.readable ? json(b.medianAlpha) : json(nullptr);
        bin["median_beta"] = b.readable ? json(b.medianBeta) : json(nullptr);
        bins.push_back(bin);
    }
    json faults = json::array();
    for (const Fault& f : report.result.faults) faults.push_back({{"file", f.file}, {"where", f.where}, {"problem", f.problem}});
    // A replacement cut short is a fault of the set, however sound each file (its own entry in unfinished_writes)
    std::size_t cutShort = std::count_if(report.unfinished.begin(), report.unfinished.end(),
                                         [](const UnfinishedWrite& w) { return w.swapping; });
    // Both arms of each conditional are wrapped in json(...), since nullptr and a string have no
    // common type the operator could choose.
    json out = {
        {"base_directory", report.target.base.empty() ? json(nullptr) : json(report.target.base.string())},
        {"bin_file", report.target.binFile.empty() ? json(nullptr) : json(report.target.binFile.string())},
        {"note", report.target.note},
        {"sound", report.result.faults.empty() && report.setFaults.empty() && cutShort == 0},
        {"bins_sound", report.result.faults.empty()},
        {"record_format_version", report.recordVersion ? json(*report.recordVersion) : json(nullptr)},
        {"set_faults", [&] {
             json list = json::array();
             for (const Fault& f : report.setFaults)
                 list.push_back({{"file", f.file}, {"where", f.where}, {"problem", f.problem}});
             return list;
         }()},
        {"notes", report.notes},
        {"fault_count", report.result.faults.size() + report.setFaults.size() + cutShort},
        {"bins", bins},
        {"faults", faults},
    };
    // Writes a stopped `tables` left; a begun swap means a mixed set
    json unfinished = json::array();
    for (const UnfinishedWrite& w : report.unfinished)
        unfinished.push_back({{"staging_folder", w.stage.string()},
                              {"swap_begun", w.swapping},
                              {"recoverable", w.recoverable},
                              {"what", w.description}});
    out["unfinished_writes"] = unfinished;
    // What the plug-in would open; null where it would never open the file given
    out["plugin"] = nullptr;
    if (!report.target.base.empty())
        out["plugin"] = {{"base_directory", report.plugin.baseDirectory},
                         {"bytes", report.plugin.bytes},
                         {"max_bytes", MaxBaseDirectoryBytes},
                         {"accepted", report.plugin.accepted},
                         {"opens", report.plugin.paths}};
    // The replace handler writes U+FFFD for bytes that are not valid UTF-8. Paths on Linux may
    // hold such bytes, and with the default handler dump would throw and the whole report would be
    // lost.
    return out.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

}  // namespace probe
