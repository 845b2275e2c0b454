// TableSetRecord.h - what a table set keeps and loses, per bin: the record
// written beside the set as table-set.json and the table shown on the terminal.
//
// Every source fills a MadeSet: five densities, its own figures per bin
// (powers and coverage where it has them, null where it has none), the
// description of what it was made from, and warnings of its own. The centres,
// widths and the warnings that follow from them are added here, the same for
// every source. A bin's record is one struct, BinRecord, written and read by
// the one pair BinRecordJson and BinRecordFromJson (BinRecordJson.cpp, where
// each key is named once): source, warnings, bins[] { id, angle_deg,
// window_power, total_power, measured_power, kept_share, coverage,
// centre [alpha, beta], width [alpha, beta], sampling, warnings } and a
// source's own figures (a surface spectrum's total_integrated_scatter and
// smooth_surface_tis).
#pragma once

#include <array>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tools/probe/bins/BinTables.h"

namespace probe {

// Centre and standard deviations of a density over the grid, by the trapezoid rule as the window power.
struct LobeMoments {
    double centreAlpha = 0.0, centreBeta = 0.0;
    double sdAlpha = 0.0, sdBeta = 0.0;
};
LobeMoments MomentsOfDensity(const Density& density);

// How well the points a bin was made from sample its lobe, per axis [alpha,
// beta] (SamplingCheck.h): their spacing where the lobe's power lies, the
// lobe's width as exact tables of it would hold it, how far the tables' width
// is off from it, how far their W is off, whether the bin is adequately sampled
// to be written, and the shape of the stand-in lobe the errors were found with
// ("gaussian", "abg"; empty where none, or read from a set made by 1.1.0).
struct SamplingRecord {
    double step[2] = {0.0, 0.0}, lobeWidth[2] = {0.0, 0.0}, widthError[2] = {0.0, 0.0};
    double powerError = 0.0;
    bool adequate = true;
    std::string standIn;
};

// A warning's kind: what it is about, for scripts that read the record.
namespace warning_kind {
// Not adequately sampled: written only with --accept-under-sampled
constexpr const char* UnderSampled = "under-sampled";
// Adequately sampled, but the sampling moves a width or W by more than is warned of (SamplingCheck.h)
constexpr const char* SamplingMovesWidth = "sampling-moves-width";
constexpr const char* SamplingMovesPower = "sampling-moves-power";
constexpr const char* Relative = "relative";
constexpr const char* Noise = "noise";
constexpr const char* Specular = "specular";
constexpr const char* PartialHemisphere = "partial-hemisphere";
// The tables built from the density lie beyond the stated tolerances from it
constexpr const char* DepartsFromSource = "departs-from-source";
// A fit's tables: W and T of a model accepted as a misfit, or resting on a parameter held by --fix
constexpr const char* FitMisfit = "fit-misfit";
constexpr const char* FixedParameter = "fixed-parameter";
}

// A bin's warning: a short kebab-case kind, the same for every bin it
// applies to (so that the terminal, the page and the verdict group by it),
// and its message for that bin.
struct BinWarning {
    std::string kind, message;
};

// A bin's record. A set made here fills every field a source has; read from a
// stored file, a field the file lacks (or holds as another type) is empty.
struct BinRecord {
    std::optional<int> id;
    std::optional<double> angleDeg;
    std::optional<double> windowPower, totalPower, measuredPower, keptShare, coverage;
    std::optional<LobeMoments> moments;  // written as centre and width; read only where both are there
    std::optional<SamplingRecord> sampling;  // measured sources only
    bool relative = false;               // values of an unknown scale: W, T and measured power are null
    bool totalPowerIsLowerBound = false;  // the points miss part of the hemisphere
    std::string madeFrom;  // how the bin was made from the source, where it is not plain
    nlohmann::json figures = nlohmann::json::object();  // a source's own figures, added to the bin's record;
                                                        // on reading, every key not of the record itself
    std::vector<BinWarning> warnings;

    void Warn(const std::string& kind, std::string message) { warnings.push_back({kind, std::move(message)}); }
    // Values of an unknown scale: the kept share (a ratio) is kept, W, T and the
    // measured power become unknown, and a warning of kind `relative` says why.
    void MakeRelative(std::string message) {
        if (totalPower && *totalPower > 0.0 && windowPower) keptShare = *windowPower / *totalPower;
        windowPower.reset(), totalPower.reset(), measuredPower.reset();
        relative = true;
        Warn(warning_kind::Relative, std::move(message));
    }
};

// The bin's entry in table-set.json, and the record read from one (any JSON:
// what is not an object gives an empty record). Text read is cut to
// MaxRecordTextBytes (TableSetFacts.h).
nlohmann::json BinRecordJson(const BinRecord& bin);
BinRecord BinRecordFromJson(const nlohmann::json& entry);

struct MadeSet {
    std::array<Density, BinCount> densities;
    std::array<BinRecord, BinCount> bins;
    nlohmann::json source;              // model and parameters, or files with digests
    std::vector<std::string> warnings;  // about the set as a whole
    nlohmann::json madeBy;              // MadeByRecord(); null: not recorded
    // What most likely made a W or T above 1, and what to do, as the source knows it (PowerAboveOne)
    std::string powerCause = "check the source's scale";
};

// The tool that makes a set: its version, the date (ISO 8601, UTC; see
// StampTime.h for SOURCE_DATE_EPOCH) and the command line as typed.
nlohmann::json MadeByRecord(const std::string& commandLine);

// A file's path as given and as an absolute path, for a source's record.
nlohmann::json InputFileRecord(const std::string& path);

// The bins whose sampling is not adequate, as "101, 201"; empty when none.
std::string UnderSampledBins(const MadeSet& set);

// A passive surface scatters at most the power it receives: W and T are at
// most 1. Measured figures carry their calibration's error, 1-2 % for a good
// instrument, and so a W or T up to 1 + PowerTolerance is warned about
// (power-above-one, in CompleteRecord), and one beyond it is refused by every
// source (RefusePowersAboveTolerance) and is a fault of any set's record (check).
constexpr double PowerTolerance = 0.02;
constexpr const char* PowerAboveOne = "power-above-one";

// The bin's W or T above 1 + PowerTolerance, as "the window power W = 9.47e+09"; empty where neither is.
[[nodiscard]] std::string FindPowerAboveTolerance(const BinRecord& bin);

// Warn (power-above-one) where the bin's W or T exceeds 1 but not 1 + PowerTolerance.
// likelyCause says what probably happened, and what to do.
void WarnOfPowerAboveOne(BinRecord* bin, const std::string& likelyCause);

// Throw std::runtime_error naming each bin whose W or T exceeds 1 + PowerTolerance, with the set's powerCause.
void RefusePowersAboveTolerance(const MadeSet& set);

// A set with ids and angles filled in and nothing else.
MadeSet EmptySet();

// Fill each bin's moments and kept share, then add the warnings every source
// shares: W or T above 1 within the tolerance, kept share below 50 %,
// neighbours further apart than their mean width, an asymmetric 0 deg bin,
// coverage below 95 %, a centroid more than half the window from k.
void CompleteRecord(MadeSet* set);

// The JSON record and the terminal table. Below the table the bins' warnings
// are printed one line per kind and per group of bins whose messages read the
// same but for figures within a tenth of each other (a bin's own angle and id
// counting as alike), the group's first message standing for the others.
std::string TableSetJson(const MadeSet& set);
void PrintTableSet(std::ostream& out, const MadeSet& set);

}  // namespace probe
