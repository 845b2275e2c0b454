#include "tools/probe/sources/measured/MeasuredPowers.h"

#include <cmath>
#include <stdexcept>

#include "tools/probe/sources/measured/MeasuredImport.h"
#include "tools/probe/system/FormatNumbers.h"

namespace probe::measured_import {

namespace {

// How much a member's window power grew as its points were moved (1 where they were not).
double MovedPowerScale(const BinMember& m) {
    if (m.moved.empty()) return 1.0;
    double before = WindowPowerOfGrid(GridDensity(*m.from));
    return before > 0.0 ? WindowPowerOfGrid(m.grid.density) / before : 1.0;
}

}  // namespace

void RefuseTotalPowerOfCalibrated(const MeasuredFile& file, double totalPower) {
    if (!file.relative)
        throw std::runtime_error(FormatNumbers("--total-power %g: ", totalPower) + file.path +
                                 " holds calibrated values (" + ValueKindName(file.kind) +
                                 "), whose powers are their own; --total-power applies to relative files only "
                                 "(a detector's unit, or --units relative): leave it out, or give --units "
                                 "relative to keep the file's shape alone");
}

void ScaleToTotalPower(Resampled* r, double total) {
    if (r->discShare < KnownTotalShare || !(r->measuredPower > 0.0))
        throw std::runtime_error(r->where + FormatNumbers(": --total-power needs the total power of the points, but "
                                                          "they cover %.3g %% of the exit hemisphere (at least %g %% "
                                                          "is needed)",
                                                          100.0 * r->discShare, 100.0 * KnownTotalShare));
    double scale = total / r->measuredPower;
    for (PlanePoint& v : r->vertices) v.value *= scale;
    r->clippingAdded *= scale, r->signedWindowPower *= scale;
    r->specularPower *= scale, r->specularFillRange *= scale;
    if (r->specular) r->specular->a *= scale, r->specular->edgeBsdf *= scale;
    for (double& value : r->grid.density.values) value *= scale;
    r->measuredPower = total;
    r->relative = false;
}

void RecordSignedWindowPower(const std::vector<BinMember>& members, const Density& density, BinRecord* b) {
    double added = 0.0, signedPower = 0.0;
    for (const BinMember& m : members) {
        // Points moved carry the clipping's share of their window power with them
        double scale = MovedPowerScale(m);
        added += m.weight * scale * m.from->clippingAdded, signedPower += m.weight * scale * m.from->signedWindowPower;
    }
    b->windowPower = WindowPowerOfGrid(density) - added;
    if (added > 0.0)
        b->Warn(warning_kind::Noise,
                FormatNumbers("values below zero (instrument noise) were set to 0 for the tables, which adds %.3g %% "
                              "to their window power; W, T and measured_power are those of the signed values",
                              signedPower > 0.0 ? 100.0 * added / signedPower : 0.0));
}

void RecordSpecularAside(const std::vector<BinMember>& members, BinRecord* b) {
    if (!members.front().from->specular) return;
    double aside = 0.0, range = 0.0;
    nlohmann::json fills = nlohmann::json::array();
    for (const BinMember& m : members) {
        aside += m.weight * m.from->specularPower, range += m.weight * m.from->specularFillRange;
        fills.push_back(SpecularFillJson(*m.from->specular, m.from->where));
    }
    b->figures["specular_power"] = b->windowPower ? nlohmann::json(aside) : nlohmann::json(nullptr);
    b->figures["window_power_range"] = nullptr;
    b->figures["specular_fill"] = fills;
    if (!b->windowPower) return;
    double w = *b->windowPower;
    b->figures["window_power_range"] = {std::fmin(w, w - range), std::fmax(w, w - range)};
    // W is an estimate of what lay under the peak: say of what, and how far it may be off
    b->Warn("specular-fill", FormatNumbers("W = %.4g is the scatter's with the power law under the peak set aside "
                                           "(--exclude-specular) continued to the resolution; with the flat fill at "
                                           "the cone's edge it is %.4g (window_power_range); the peak held %.4g "
                                           "(specular_power)",
                                           w, w - range, aside));
}

void WarnOfUnknowns(const AngleChoice& c, const std::vector<Lobe>& lobes, BinRecord* b) {
    for (int n = 0; n < (c.lower == c.upper ? 1 : 2); ++n) {
        const Lobe& lobe = lobes[n == 0 ? c.lower : c.upper];
        // A shifted lobe's T is unknown whatever the measured one's (NoteShiftInvariant)
        bool shifted = c.kind == AngleChoice::Shifted;
        if (!shifted && lobe.totalPower && lobe.discShare < CompleteShare) {
            b->totalPowerIsLowerBound = true;
            b->Warn(warning_kind::PartialHemisphere,
                    FormatNumbers("the points at %g deg miss %.2g %% of the exit hemisphere's unit disc: the total "
                                  "power T is a lower bound (total_power_is_lower_bound), and the kept share an upper "
                                  "one",
                                  lobe.thetaDeg, 100.0 * (1.0 - lobe.discShare)));
        }
        if (!shifted && !lobe.totalPower)
            b->Warn("total-power-unknown",
                    FormatNumbers("the points at %g deg cover %.3g %% of the exit hemisphere: the total power is "
                                  "unknown, measured_power is the integral over the covered part only",
                                  lobe.thetaDeg, 100.0 * lobe.discShare));
        for (const Resampled* r : lobe.members)
            if (r->negatives > 0)
                b->Warn(warning_kind::Noise, r->where + FormatNumbers(": %.0f negative values (instrument noise) were "
                                                                      "set to 0 for the tables",
                                                                      r->negatives));
    }
}

void WarnOfPowersAboveOne(MadeSet* set) {
    // Powers above 1 are a scale gone wrong, most often a detector's unit read as calibrated
    for (BinRecord& b : set->bins)
        WarnOfPowerAboveOne(&b, "the values are likely not in the units read (a detector's scale, a wrong --units, or "
                                "a spectral column at another wavelength): if they are a detector's, give --units "
                                "relative, and --total-power T from a calibrated total integrated scatter");
}

}  // namespace probe::measured_import
