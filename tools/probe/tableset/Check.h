// Check.h - what `scatter-probe check` finds, for a person and for scripts.
//
// `check` accepts a base directory, its KTZ folder or one bin file. It reports
// each bin's size and median offsets, its faults by file, block, row and level,
// and what the plug-in would do with the base directory: the five paths it
// composes and opens, and whether the directory fits the 379 bytes it accepts
// (400 bytes for the composed path, less the 20 of "/KTZ/MVT93627N01.bin" and
// the terminating zero). Numbers read from a faulty file are printed in a
// bounded form ("%.4g"), so that a random value never prints hundreds of digits.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "tools/probe/bins/BinTables.h"
#include "tools/probe/tableset/SwapRecovery.h"

namespace probe {


// Faults shown unless all are asked for.
constexpr std::size_t FaultsShown = 20;

struct CheckTarget {
    fs::path base;                // the base directory, as the host would pass it
    std::optional<int> binIndex;  // one bin file alone, if that is what was given
    fs::path binFile;             // that file
    std::string note;             // how what was given was read, if not as a base directory
};

// Resolve what `check` was given; throws std::runtime_error if it does not exist.
CheckTarget ResolveCheckTarget(const fs::path& given);

struct PluginView {
    std::string baseDirectory;     // absolute, no trailing separator
    std::size_t bytes = 0;
    bool accepted = false;         // within MaxBaseDirectoryBytes
    std::vector<std::string> paths;  // the five files it opens, in bin order
};

// What the plug-in does with `base` as its base directory.
PluginView DescribePluginView(const fs::path& base);

// Beside the bins, everything else of the set a subcommand reads: the record
// (table-set.json: JSON, its format_version, and for version 2 each bin's
// sha256 against the file) and the source densities (source-density/, read
// by trace and report). Their faults are kept apart from the bins': a set
// with sound bins is usable by the plug-in whatever its record says.
struct CheckReport {
    CheckTarget target;
    CheckResult result;
    PluginView plugin;
    std::vector<Fault> setFaults;         // of the record and the densities
    std::optional<int> recordVersion;     // empty: no record
    std::vector<std::string> notes;       // what the record cannot tell, and the like
    std::vector<UnfinishedWrite> unfinished;  // writes of the set a stopped `tables` left behind
};

// With `files`, the bin files read on the way are kept there (where readable).
CheckReport RunCheck(const fs::path& given, std::array<BinFile, BinCount>* files = nullptr);

// The set's faults: the bins', the record's and the source densities', a
// base directory the plug-in refuses, and a replacement of the set cut
// short. The one list by which check, trace and report decide whether a set
// is sound (DescribeFault gives each as a line).
[[nodiscard]] std::vector<Fault> SetFaults(const CheckReport& report);

// What trace, report and demo do first: check the set at `base` as `check`
// does, and throw std::runtime_error naming the set, its fault count and its
// first faults (the tool's exit status 1) unless SetFaults finds none. With
// `files`, the five bin files it read are kept there, so that none is read twice.
void RequireSoundSet(const fs::path& base, std::array<BinFile, BinCount>* files = nullptr);

// `check`'s exit status: 0 when the set is sound and the plug-in can use it
// where it lies; 1 on any fault (SetFaults).
int CheckExitStatus(const CheckReport& report);

// The report for a person; every fault if `all`, else the first FaultsShown.
std::string FormatCheckText(const CheckReport& report, bool all);

// The same as one JSON object, every fault included.
std::string FormatCheckJson(const CheckReport& report);

// A number from a table file in a bounded form: "%+.5f" for an offset inside
// the grid, "%.4g" for anything else.
std::string FormatBounded(double value);

}  // namespace probe
