// Report.h - one self-contained HTML page about a table set, for a design
// review: what `check` finds and what the plug-in would open; the record
// the set was made with (table-set.json); per bin, the density the tables
// imply as heat maps and as profiles through its centre beside the source
// density; traces through the plug-in at every bin angle and between them, at
// two azimuths;
// and the module, tool version, date and command line that made the page.
//
// On a faulty set the page holds the check alone. The page is written whole
// or not at all.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace probe {

// The angles traced besides the bin angles: the middle of each band.
constexpr double MidBandAnglesDeg[] = {2.5, 7.5, 12.5, 17.5};

struct ReportOptions {
    std::filesystem::path tables;   // base directory of the set
    std::filesystem::path out;      // the page to write
    std::filesystem::path plugin;   // the module traced through
    std::int64_t rays = 200000;     // per trace
    double azimuthDeg = 0.0;        // of the traces at every angle
    double secondAzimuthDeg = 30.0;  // of the traces again at the mid-band angles (ReportTraces.h)
    std::uint64_t seed = 1;          // the page's: its traces' seeds follow from it (ReportTraceSeed)
    int threads = 1;
    std::string commandLine;        // as the user typed it, for the record
    std::function<void(const std::string&)> progress;  // told of each step; may be empty
};

struct ReportResult {
    bool sound = false;  // false: the set has faults (SetFaults), and the page shows the check alone
    int faults = 0;
    std::vector<std::string> faultList;  // check's, as the page lists them
    bool verdictFails = false;           // the set faulty or the plug-in disagreeing
    std::string verdictText;             // the verdict as the terminal shows it (WriteVerdict)
};

// Make the page's HTML.
std::string BuildReport(const ReportOptions& options, ReportResult* result);

// Build the page and write it to options.out; throws std::runtime_error
// with a message for the user.
ReportResult WriteReport(const ReportOptions& options);

}  // namespace probe
