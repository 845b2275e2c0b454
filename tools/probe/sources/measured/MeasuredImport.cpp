#include "tools/probe/sources/measured/MeasuredImport.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <iostream>

#include "tools/probe/sources/measured/BinExtension.h"
#include "tools/probe/sources/measured/FileImport.h"
#include "tools/probe/sources/measured/MeasuredBins.h"
#include "tools/probe/sources/measured/MeasuredFileReading.h"
#include "tools/probe/sources/measured/MeasuredLobes.h"
#include "tools/probe/sources/measured/MeasuredPowers.h"
#include "tools/probe/sources/measured/MeasuredWarnings.h"
#include "tools/probe/sources/measured/ValueScale.h"
#include "tools/probe/system/FormatNumbers.h"
#include "tools/probe/system/Interrupts.h"
#include "tools/probe/system/OrderedTasks.h"

namespace probe {

namespace {

using measured_import::FileImport;
using measured_import::Lobe;
using measured_import::Resampled;

// Every file's placed measurements, in the order the files were given, taken from the files.
std::vector<Resampled> TakePlacedMeasurements(std::vector<FileImport>* imports) {
    std::vector<Resampled> placed;
    for (FileImport& f : *imports) {
        for (Resampled& r : f.measurements) placed.push_back(std::move(r));
        std::vector<Resampled>().swap(f.measurements);
    }
    return placed;
}

// The files' own warnings, and one for --wavelength where no file is spectral.
void WarnOfFiles(const std::vector<FileImport>& imports, const MeasuredOptions& options, MadeSet* set) {
    for (const FileImport& f : imports)
        set->warnings.insert(set->warnings.end(), f.file.warnings.begin(), f.file.warnings.end());
    // Only spectral files read --wavelength: given for others, it says nothing of the set
    if (options.wavelengthUm && std::none_of(imports.begin(), imports.end(),
                                             [](const FileImport& f) { return f.file.wavelengthNm.has_value(); }))
        set->warnings.push_back(FormatNumbers("--wavelength %g is unused: none of the measured files is spectral, and "
                                              "their values are taken as they are",
                                              *options.wavelengthUm));
}

// One flag per placed measurement: whether a bin is made from its lobe.
std::vector<char> UsedMeasurements(const std::vector<Lobe>& lobes, const std::array<AngleChoice, BinCount>& choices,
                                   const std::vector<Resampled>& placed) {
    std::vector<char> usedLobe(lobes.size(), 0), used(placed.size(), 0);
    for (const AngleChoice& c : choices) usedLobe[c.lower] = usedLobe[c.upper] = 1;
    for (std::size_t l = 0; l < lobes.size(); ++l)
        for (const Resampled* r : lobes[l].members) used[r - placed.data()] = usedLobe[l];
    return used;
}

// Each file's SHA-256, as it was read; throws where one could not be hashed.
std::vector<std::string> DigestsOf(const std::vector<FileImport>& imports) {
    std::vector<std::string> digests;
    for (const FileImport& f : imports) {
        if (f.hashFailure) std::rethrow_exception(f.hashFailure);
        digests.push_back(f.sha256);
    }
    return digests;
}

// The record of what the set was made from.
nlohmann::json SourceRecord(const std::vector<MeasuredFile>& files, const std::vector<std::string>& digests, Side side,
                            const MeasuredOptions& options,
                            const std::vector<double>& measuredDeg) {
    nlohmann::json list = nlohmann::json::array();
    for (std::size_t i = 0; i < files.size(); ++i) {
        const MeasuredFile& f = files[i];
        nlohmann::json j = InputFileRecord(f.path);
        j["sha256"] = digests[i];
        j["layout"] = f.layout;
        j["values"] = ValueKindName(f.kind);
        j["relative"] = f.relative;
        if (!f.detectorUnit.empty()) j["detector_unit"] = f.detectorUnit;
        if (f.wavelengthNm) j["wavelength_nm"] = *f.wavelengthNm, j["wavelengths_nm"] = f.wavelengthsNm;
        if (!f.sampleName.empty()) j["sample_name"] = f.sampleName;
        j["upphi_deg"] = f.upPhiDeg ? nlohmann::json(*f.upPhiDeg) : nlohmann::json(nullptr);
        if (!f.column.empty()) j["column"] = f.column;
        // The colorimetry used, and whether the file said it or it was assumed for want of a line
        if (f.layout == "goniophotometer text")
            j["colorimetry"] = f.colorimetry, j["colorimetry_assumed"] = f.colorimetryAssumed;
        nlohmann::json keywords = nlohmann::json::object();
        for (const auto& [key, value] : f.keywords) keywords[key] = value;
        if (!f.keywords.empty()) j["keywords"] = keywords;
        nlohmann::json incidences = nlohmann::json::array();
        for (const Measurement& m : f.measurements) incidences.push_back({m.thetaDeg, m.phiDeg});
        j["incidence_deg"] = incidences;
        list.push_back(j);
    }
    return {{"kind", "measured"}, {"side", SideName(side)}, {"files", list},
            {"units_override", options.units.empty() ? nlohmann::json(nullptr) : nlohmann::json(options.units)},
            {"extend", options.extend.empty() ? nlohmann::json(nullptr) : nlohmann::json(options.extend)},
            {"total_power_override",
             options.totalPower ? nlohmann::json(*options.totalPower) : nlohmann::json(nullptr)},
            {"measured_angles_deg", measuredDeg}};
}

}  // namespace

MadeSet MakeMeasuredSet(const MeasuredOptions& options) {
    using namespace measured_import;
    // Clear the progress line when done, or when refused
    struct ProgressLine {
        bool shown;
        ~ProgressLine() {
            if (shown) std::cerr << "\r" << std::string(40, ' ') << "\r" << std::flush;
        }
    } line{options.progress};

    // Read and place every measurement, gather them by incidence angle, then resample those a bin is made from
    ParseOptions parse = ParseOptionsOf(options);
    std::vector<FileImport> imports;
    Side side = ReadAndPlaceFiles(options, parse, &imports);
    // --total-power scales relative values; a calibrated file's powers are its own
    if (options.totalPower)
        for (const FileImport& f : imports) RefuseTotalPowerOfCalibrated(f.file, *options.totalPower);
    // Values near the ends of the double range are brought near 1 as they are resampled, and restored at the end
    double largest = 0.0;
    for (const FileImport& f : imports) largest = std::fmax(largest, f.largestValue);
    int scale = ScaleExponentOf(largest);
    std::vector<Resampled> placed = TakePlacedMeasurements(&imports);
    std::vector<Lobe> lobes = GatherLobes(placed);
    std::vector<double> measuredDeg;
    for (const Lobe& lobe : lobes) measuredDeg.push_back(lobe.thetaDeg);
    MadeSet set = EmptySet();
    WarnOfFiles(imports, options, &set);
    // The angle each bin takes names the measurements it is made from: only those are resampled
    std::array<AngleChoice, BinCount> choices = ChooseBinAngles(measuredDeg, options.extend);
    std::vector<char> used = UsedMeasurements(lobes, choices, placed);
    MeasuredOptions scaled = options;
    if (scaled.totalPower) scaled.totalPower = RestoreScale(*scaled.totalPower, -scale);
    ResampleFiles(scaled, parse, scale, used, &imports, &placed);
    std::vector<MeasuredFile> files;
    for (FileImport& f : imports) files.push_back(std::move(f.file));
    ResampleUsedLobes(lobes, choices);
    WarnOfAzimuths(lobes, &set);
    // Each bin on its own thread: each writes its own bin and density only
    std::vector<std::exception_ptr> failed = RunOrderedTasks(BinCount, options.threads, [&](std::size_t k) {
        MakeBin(static_cast<int>(k), choices[k], lobes, &set);
        WarnOfUnknowns(choices[k], lobes, &set.bins[k]);
    });
    StopIfInterrupted(StoppedImport);
    for (const std::exception_ptr& e : failed)
        if (e) std::rethrow_exception(e);
    // The values' own scale back, and the record of what the set was made from
    std::vector<std::string> digests = DigestsOf(imports);
    RestoreMeasuredScale(&set, scale);
    set.powerCause = MeasuredPowerCause;
    set.source = SourceRecord(files, digests, side, options, measuredDeg);
    // The cone set aside about the unscattered direction, and the resolution asked for
    set.source["exclude_specular_deg"] = options.excludeSpecularDeg > 0.0 ? nlohmann::json(options.excludeSpecularDeg)
                                                                          : nlohmann::json(nullptr);
    set.source["resolution_deg"] = std::isnan(options.resolutionDeg) ? nlohmann::json(nullptr)
                                                                     : nlohmann::json(options.resolutionDeg);
    return set;
}

}  // namespace probe
