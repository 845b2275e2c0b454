#include "tools/probe/sources/measured/FileImport.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <stdexcept>

#include "tools/probe/sources/measured/BinInterpolation.h"
#include "tools/probe/sources/measured/MeasuredFileReading.h"
#include "tools/probe/sources/measured/MeasuredPowers.h"
#include "tools/probe/sources/measured/MeasuredWarnings.h"
#include "tools/probe/sources/measured/SpecularExclusion.h"
#include "tools/probe/sources/measured/ValueScale.h"
#include "tools/probe/system/Interrupts.h"
#include "tools/probe/system/OrderedTasks.h"
#include "tools/probe/system/Sha256.h"
#include "tools/probe/system/Utf8Path.h"

namespace probe::measured_import {

namespace {

// The most points all files keep between reading and resampling (of 32 bytes each, 512 MB
// in all): 14 files of a million points are read once. Beyond it a file's points are read
// again when it is resampled. The test hook SCATTER_PROBE_TEST_KEPT_POINTS=N sets another,
// so that files are read again.
long long KeptPointsLimit() {
    static const long long limit = [] {
        const char* hook = std::getenv("SCATTER_PROBE_TEST_KEPT_POINTS");
        return hook ? std::atoll(hook) : 1LL << 24;
    }();
    return limit;
}

// Keep what `throw;` rethrows in `slot`, unless it is an interrupt.
void KeepFailure(std::exception_ptr* slot) {
    try {
        throw;
    } catch (const Interrupted&) {
        throw;
    } catch (...) {
        *slot = std::current_exception();
    }
}

// Read one file and place its measurements; `side` is --side, or the side its points hold.
// `kept` counts the points all files keep.
void ReadAndPlaceFile(const std::string& path, const ParseOptions& parse, std::optional<Side> side,
                      std::atomic<long long>* kept, FileImport* f) {
    *f = FileImport();
    try {
        f->file = ReadMeasuredFile(path, parse);
        RequireLight(f->file);
        f->largestValue = LargestValue(f->file);
    } catch (...) {
        KeepFailure(&f->readFailure);
        return;
    }
    try {
        f->sha256 = Sha256OfFile(PathFromUtf8(path));
    } catch (...) {
        KeepFailure(&f->hashFailure);
    }
    try {
        if (!side) f->sides = SidesHeld(f->file);
    } catch (...) {
        KeepFailure(&f->sideFailure);
        return;
    }
    f->placedOn = side ? *side : f->sides[1] ? Side::Transmission : Side::Reflection;
    // A file of the other side alone has no point in any window of this one: say which side it holds
    if (side) {
        std::array<bool, 2> held = SidesOf(f->file);
        bool transmission = *side == Side::Transmission;
        if (!held[transmission] && held[!transmission]) {
            Side other = transmission ? Side::Reflection : Side::Transmission;
            f->placeFailure = std::make_exception_ptr(std::runtime_error(
                path + ": holds no point on the " + SideName(*side) + " side (--side " + SideName(*side) +
                "), only " + SideName(other) + " points: leave --side out, or give --side " + SideName(other)));
            return;
        }
    }
    long long points = 0;
    for (const Measurement& m : f->file.measurements) {
        points += static_cast<long long>(m.points.size());
        // A measurement that cannot be placed refuses the run, but the others are placed first, so that the
        // refusal can name one a bin is made from
        try {
            f->measurements.push_back(PlaceMeasurement(f->file, m, *f->placedOn));
        } catch (...) {
            f->measurementFailures.push_back({f->measurements.size(), nullptr});
            KeepFailure(&f->measurementFailures.back().second);
            f->measurements.emplace_back();
            continue;
        }
        Resampled& r = f->measurements.back();
        ReleasePlacedPoints(&r);
        std::vector<double>().swap(r.grid.density.values);
    }
    for (long long now = *kept; now + points <= KeptPointsLimit();)
        if (kept->compare_exchange_weak(now, now + points)) {
            f->pointsKept = true;
            return;
        }
    for (Measurement& m : f->file.measurements) std::vector<MeasuredPoint>().swap(m.points);
}

// Place and resample the measurements of a read file that `used` names, into `slots`.
void ResampleFile(const std::string& path, const ParseOptions& parse, const MeasuredOptions& options, int scale,
                  const std::vector<char>& used, FileImport* f, Resampled* slots) {
    if (!f->pointsKept) {
        MeasuredFile again = ReadMeasuredFile(path, parse);
        if (Sha256OfFile(PathFromUtf8(path)) != f->sha256 || again.measurements.size() != f->file.measurements.size())
            throw std::runtime_error(path + ": changed while it was read; run again once nothing writes it");
        for (std::size_t m = 0; m < again.measurements.size(); ++m)
            f->file.measurements[m].points = std::move(again.measurements[m].points);
    }
    for (std::size_t m = 0; m < f->file.measurements.size(); ++m) {
        std::vector<MeasuredPoint> points = std::move(f->file.measurements[m].points);
        if (!used[m]) continue;
        Measurement placing = f->file.measurements[m];
        placing.points = std::move(points);
        ScaleValues(&placing, scale);
        Resampled r = PlaceMeasurement(f->file, placing, *f->placedOn);
        std::vector<MeasuredPoint>().swap(placing.points);
        try {
            if (options.excludeSpecularDeg > 0.0)
                r.specular = FitSpecularFill(
                    r.projected, RayFrameOf(IncidenceFromAngles(placing.thetaDeg, placing.phiDeg), *f->placedOn),
                    options.excludeSpecularDeg, options.resolutionDeg, r.where);
            ResampleMeasurement(&r);
            if (r.relative && options.totalPower) ScaleToTotalPower(&r, *options.totalPower);
            else FreeGridIfSmall(&r);
        } catch (...) {
            KeepFailure(&r.failure);
            ReleasePlacedPoints(&r);
            std::vector<double>().swap(r.grid.density.values);
        }
        slots[m] = std::move(r);
    }
}

// The bins' angles a measurement at `deg` serves, where the files' incidence angles are `all`
// (ascending, distinct).
std::vector<double> BinAnglesServed(double deg, const std::vector<double>& all, Extension extension) {
    std::vector<double> served;
    for (int k = 0; k < BinCount; ++k) {
        AngleChoice c = ChooseMeasuredAngles(all, BinAngleDeg(k), extension);
        bool serves = c.kind == AngleChoice::Measured
                          ? std::fabs(deg - BinAngleDeg(k)) <= MatchDeg
                          : c.kind != AngleChoice::Missing && (all[c.lower] == deg || all[c.upper] == deg);
        if (serves) served.push_back(BinAngleDeg(k));
    }
    return served;
}

// Throw the first measurement that could not be placed of those a bin would be made from, naming the bins'
// angles it serves; where none serves a bin, the first, saying so.
[[noreturn]] void ThrowPlaceFailure(const std::vector<FileImport>& imports, const std::string& extend) {
    std::vector<double> all;
    for (const FileImport& f : imports)
        for (const Measurement& m : f.file.measurements)
            all.push_back(IncidenceFromAngles(m.thetaDeg, m.phiDeg).thetaDeg);
    std::sort(all.begin(), all.end());
    all.erase(std::unique(all.begin(), all.end()), all.end());
    std::vector<double> bins;
    for (int k = 0; k < BinCount; ++k) bins.push_back(BinAngleDeg(k));
    std::exception_ptr first;
    std::string firstSays;
    for (const FileImport& f : imports)
        for (const auto& [index, failure] : f.measurementFailures) {
            const Measurement& m = f.file.measurements[index];
            std::vector<double> served = BinAnglesServed(IncidenceFromAngles(m.thetaDeg, m.phiDeg).thetaDeg, all,
                                                         ExtensionNamed(extend));
            std::string says = served.empty()
                                   ? "; no bin is made from this measurement (the bins are at " + AngleList(bins) +
                                         " deg): leave it out, or measure near its specular direction too"
                                   : std::string(served.size() > 1 ? "; the bins at " : "; the bin at ") +
                                         AngleList(served) + (served.size() > 1 ? " deg are" : " deg is") +
                                         " made from this measurement";
            if (!served.empty() || !first) {
                try {
                    std::rethrow_exception(failure);
                } catch (const std::runtime_error& e) {
                    if (!served.empty()) throw std::runtime_error(e.what() + says);
                    first = failure, firstSays = says;
                }
            }
        }
    try {
        std::rethrow_exception(first);
    } catch (const std::runtime_error& e) {
        throw std::runtime_error(e.what() + firstSays);
    }
}

}  // namespace

Side ReadAndPlaceFiles(const MeasuredOptions& options, const ParseOptions& parse, std::vector<FileImport>* imports) {
    std::optional<Side> requested;
    if (options.side == "reflection") requested = Side::Reflection;
    if (options.side == "transmission") requested = Side::Transmission;
    imports->assign(options.files.size(), FileImport());
    // Once a file cannot be read the files after it decide nothing
    std::atomic<std::size_t> firstUnread{options.files.size()};
    std::atomic<long long> kept{0};
    std::atomic<int> done{0};
    std::mutex progress;
    std::vector<std::exception_ptr> stopped = RunOrderedTasks(
        options.files.size(), options.threads,
        [&](std::size_t i) {
            ReadAndPlaceFile(options.files[i], parse, requested, &kept, &(*imports)[i]);
            if ((*imports)[i].readFailure)
                for (std::size_t first = firstUnread; i < first && !firstUnread.compare_exchange_weak(first, i);) {
                }
            if (options.progress) {
                std::lock_guard<std::mutex> hold(progress);
                std::cerr << "\rread " << ++done << " of " << options.files.size() << " files" << std::flush;
            }
        },
        [&](std::size_t i) { return i > firstUnread; });
    StopIfInterrupted(StoppedImport);
    for (const std::exception_ptr& e : stopped)
        if (e) std::rethrow_exception(e);
    for (const FileImport& f : *imports)
        if (f.readFailure) std::rethrow_exception(f.readFailure);
    Side side = requested ? *requested : Side::Reflection;
    if (!requested) {
        std::vector<std::array<bool, 2>> held;
        for (const FileImport& f : *imports) {
            if (f.sideFailure) std::rethrow_exception(f.sideFailure);
            held.push_back(f.sides);
        }
        side = SideOfFiles(held);
        // A file of grazing points alone was placed on reflection; on transmission it is placed again
        for (std::size_t i = 0; i < imports->size(); ++i)
            if ((*imports)[i].placedOn != side) ReadAndPlaceFile(options.files[i], parse, side, &kept, &(*imports)[i]);
    }
    for (const FileImport& f : *imports)
        if (f.placeFailure) std::rethrow_exception(f.placeFailure);
    for (const FileImport& f : *imports)
        if (!f.measurementFailures.empty()) ThrowPlaceFailure(*imports, options.extend);
    return side;
}

void ResampleFiles(const MeasuredOptions& options, const ParseOptions& parse, int scale, const std::vector<char>& used,
                   std::vector<FileImport>* imports, std::vector<Resampled>* placed) {
    std::vector<std::size_t> first(imports->size() + 1, 0);
    for (std::size_t i = 0; i < imports->size(); ++i) first[i + 1] = first[i] + (*imports)[i].file.measurements.size();
    std::atomic<int> done{0};
    std::mutex progress;
    std::vector<std::exception_ptr> failed = RunOrderedTasks(imports->size(), options.threads, [&](std::size_t i) {
        std::vector<char> mine(used.begin() + first[i], used.begin() + first[i + 1]);
        if (std::find(mine.begin(), mine.end(), 1) == mine.end()) {
            for (Measurement& m : (*imports)[i].file.measurements) std::vector<MeasuredPoint>().swap(m.points);
            return;
        }
        ResampleFile(options.files[i], parse, options, scale, mine, &(*imports)[i], placed->data() + first[i]);
        if (options.progress) {
            std::lock_guard<std::mutex> hold(progress);
            std::cerr << "\rresampled the measurements of " << ++done << " files" << std::flush;
        }
    });
    StopIfInterrupted(StoppedImport);
    for (const std::exception_ptr& e : failed)
        if (e) std::rethrow_exception(e);
}

}  // namespace probe::measured_import
