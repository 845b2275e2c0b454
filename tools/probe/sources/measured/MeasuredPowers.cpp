/*
 * Scales relative measurements to a given total power, writes window and total power figures into
 * a bin's record, and turns doubtful ones into warnings or refusals. The figures pass through that
 * record, so order matters: the window power must be stored before it is checked against the
 * measured power or given a range, and the total power's error before the warnings read it. The
 * per-bin functions only read lobes and members, so bins can be made on several threads, each with
 * its own record.
 */
#include "tools/probe/sources/measured/MeasuredPowers.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <string>

#include "tools/probe/sources/measured/MeasuredImport.h"
#include "tools/probe/system/FormatNumbers.h"

namespace probe::measured_import {

namespace {

// The kind of the warnings of T's interpolation error.
constexpr const char* TotalPowerErrorKind = "total-power-error";

// A total_power_error within this of 0 is rounding: linear interpolation leaves T as it is.
constexpr double RoundingError = 1e-9;

// How much a member's window power grew as its points were moved (1 where they were not).
double MovedPowerScale(const BinMember& m) {
    // The ratio of the moved grid's power to the original's, say 0.45 / 0.50 = 0.9, carries
    // amounts stored for the original points over to the moved ones. An original power of 0 gives
    // no ratio, so 1 is used.
    if (m.moved.empty()) return 1.0;
    double before = WindowPowerOfGrid(GridDensity(*m.from));
    return before > 0.0 ? WindowPowerOfGrid(m.grid.density) / before : 1.0;
}

}  // namespace

// Stops the import where a total power is asked of calibrated values. MakeMeasuredSet asks this of
// each file once the files are placed and before any measurement is resampled.
void RefuseTotalPowerOfCalibrated(const MeasuredFile& file, double totalPower) {
    if (!file.relative)
        throw std::runtime_error(FormatNumbers("--total-power %g: ", totalPower) + file.path +
                                 " holds calibrated values (" + ValueKindName(file.kind) +
                                 "), whose powers are their own; --total-power applies to relative files only "
                                 "(a detector's unit, or --units relative): leave it out, or give --units "
                                 "relative to keep the file's shape alone");
}

// Scales one resampled measurement so that its T, measured and gap power together, equals `total`.
// What is proportional to the values takes one common factor; the shares of the disc are geometry
// and stay as they are. A T of 0 is refused like an unknown one, since no factor could bring it to
// the total.
void ScaleToTotalPower(Resampled* r, double total) {
    std::optional<double> own = KnownTotalPower(r->spannedShare, r->measuredPower, r->gapPower);
    if (!own || !(*own > 0.0))
        throw std::runtime_error(
            r->path + ":" + std::to_string(r->firstLine) +
            FormatNumbers(": --total-power needs the total power of the points, but these (lines %.0f to %.0f, "
                          "incidence %g, %g deg) ",
                          r->firstLine, r->lastLine, r->incidentThetaDeg, r->phiDeg) +
            UnknownTotalPowerReason(r->spannedShare, r->discShare, r->measuredPower, r->gapPower) +
            FormatNumbers(" (T needs at least %g %% of the hemisphere spanned, and less than %g %% of its power across "
                          "gaps)",
                          100.0 * KnownTotalShare, 100.0 * MaxGapPowerShare));
    // With 1.95 measured, 0.05 across gaps and a total of 0.5, the factor is 0.25: the gap power
    // becomes 0.0125 and the measured power 0.4875.
    double scale = total / *own;
    for (PlanePoint& v : r->vertices) v.value *= scale;
    r->clippingAdded *= scale, r->signedWindowPower *= scale;
    r->specularPower *= scale, r->specularFillRange *= scale;
    if (r->specular) r->specular->a *= scale, r->specular->edgeBsdf *= scale;
    for (double& value : r->grid.density.values) value *= scale;
    // The error is an amount of power here, not a fraction, so it scales too;
    // RecordTotalPowerFigures divides a lobe's averaged error by T.
    r->gapPower *= scale, r->totalPowerError *= scale;
    r->measuredPower = total - r->gapPower;
    r->relative = false;
}

// Gives the part of a sentence that follows its subject, the points, which the caller supplies.
// The tests keep the order of KnownTotalPower: too small a span is named first, and otherwise the
// gaps are taken as the cause, so it fits only where T is unknown.
std::string UnknownTotalPowerReason(double spannedShare, double discShare, double measuredPower, double gapPower) {
    if (spannedShare < KnownTotalShare)
        return FormatNumbers("span %.3g %% of the exit hemisphere", 100.0 * spannedShare);
    return FormatNumbers("leave gaps, spanned by triangles longer than %g, that hold %.3g %% of the power interpolated "
                         "over the exit hemisphere (the shorter triangles cover %.3g %% of its unit disc)",
                         MaxCoveringEdge, 100.0 * GapPowerShare(measuredPower, gapPower), 100.0 * discShare);
}

void RecordTotalPowerFigures(const AngleChoice& c, const std::vector<Lobe>& lobes, BinRecord* b) {
    // A shifted lobe's T is unknown whatever the measured one's (NoteShiftInvariant)
    if (c.kind == AngleChoice::Shifted) return;
    const Lobe &lower = lobes[c.lower], &upper = lobes[c.upper];
    // A bin made from a single lobe takes that lobe whole, whatever weight the choice carries;
    // otherwise w is the upper lobe's weight.
    double w = c.lower == c.upper ? 0.0 : c.w;
    auto blend = [&](double Lobe::*figure) { return (1.0 - w) * lower.*figure + w * upper.*figure; };
    b->figures["measured_disc_share"] = blend(&Lobe::discShare);
    // Powers are blended before the share is taken, so a brighter lobe counts for more. At w =
    // 0.5, a lobe with 0.9 measured and no gap power and one with 0.09 measured and 0.01 in gaps
    // give 0.005 / 0.5 = 1 %, where averaging their shares would give 5 %.
    b->figures["gap_power_share"] = GapPowerShare(blend(&Lobe::measuredPower), blend(&Lobe::gapPower));
    // Null stays where either lobe's T is unknown or the error is not finite, which keeps an error
    // that cannot be told apart from an error of 0.
    b->figures["total_power_error"] = nullptr;
    if (lower.totalPower && upper.totalPower) {
        double t = (1.0 - w) * *lower.totalPower + w * *upper.totalPower;
        // The figure is relative to T: an error of 0.01 on a T of 0.5 is recorded as 0.02.
        double error = blend(&Lobe::totalPowerError) / t;
        if (t > 0.0 && std::isfinite(error)) b->figures["total_power_error"] = error;
    }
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

// Throws when W exceeds the measured power by more than MeasuredPowerMargin. Both figures must be
// in the record already; where either is missing, nothing is judged. The search through the
// triangles comes after that decision and only finds the gap width that the message quotes.
void RefuseWindowPowerFromGaps(const std::vector<BinMember>& members, const BinRecord& b) {
    if (!b.windowPower || !b.measuredPower) return;
    if (!(*b.windowPower > (1.0 + MeasuredPowerMargin) * *b.measuredPower)) return;
    // The longest edge, in offsets, of the window's triangles that hold light
    auto length = [](const PlanePoint& p, const PlanePoint& q) { return std::hypot(p.x - q.x, p.y - q.y); };
    double widest = 0.0;
    for (const BinMember& m : members) {
        const std::vector<PlanePoint>& v = m.Vertices();
        for (const std::array<int, 3>& corner : m.from->corners) {
            const PlanePoint &p = v[corner[0]], &q = v[corner[1]], &r = v[corner[2]];
            // A vertex with no finite x has no place in offsets; testing this first keeps its
            // triangles out of the window test and the lengths.
            bool placed = std::isfinite(p.x) && std::isfinite(q.x) && std::isfinite(r.x);
            if (placed && p.value + q.value + r.value > 0.0 && TriangleReachesWindow(p, q, r))
                widest = std::fmax(widest, std::max({length(p, q), length(q, r), length(r, p)}));
        }
    }
    std::string from = members.front().from->where;
    if (members.size() > 1) from += FormatNumbers(" and %.0f more", static_cast<double>(members.size() - 1));
    throw std::runtime_error(
        FormatNumbers("bin %.0f (%g deg, from ", static_cast<double>(*b.id), *b.angleDeg) + from +
        FormatNumbers("): its W, %.4g, exceeds the power its points measured, %.4g (measured_power, over the "
                      "triangles no longer than %g in projected direction cosines): ",
                      *b.windowPower, *b.measuredPower, MaxCoveringEdge) +
        FormatNumbers("the window's triangles span gaps between the points, up to %.3g across in offsets, and W is "
                      "the interpolation across them, not the lobe; ",
                      widest) +
        "no option writes such a bin: scan near the specular direction finely along both axes (at 20 deg, azimuth "
        "planes 30 deg apart lie 0.17 apart there), or fit a model to the points (scatter-probe fit, then tables "
        "--fit)");
}

// Records the power of the peak set aside and how far W depends on the fill under it. The first
// member decides whether there is anything to record, so the members must all have a specular fill
// or all have none: the loop reads each one's. W comes from the record and must be stored before.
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
    // The range is signed, since the flat fill may hold less or more than the power law: W = 0.30
    // with a range of 0.04 gives 0.26 to 0.30, and with -0.02 it gives 0.30 to 0.32.
    b->figures["window_power_range"] = {std::fmin(w, w - range), std::fmax(w, w - range)};
    // W is an estimate of what lay under the peak: say of what, and how far it may be off
    b->Warn("specular-fill", FormatNumbers("W = %.4g is the scatter's with the power law under the peak set aside "
                                           "(--exclude-specular) continued to the resolution; with the flat fill at "
                                           "the cone's edge it is %.4g (window_power_range); the peak held %.4g "
                                           "(specular_power)",
                                           w, w - range, aside));
}

// Adds the bin's warnings about T and about noise. MakeMeasuredSet calls it right after MakeBin on
// the same record, because it reads the total power and the error figure stored there.
void WarnOfUnknowns(const AngleChoice& c, const std::vector<Lobe>& lobes, BinRecord* b) {
    // T's interpolation error, and whether T may be called a lower bound, are the bin's
    auto error = b->figures.find("total_power_error");
    // Stays empty both where the figure is absent, as RecordTotalPowerFigures leaves it for a
    // shifted bin, and where it is null; the two are treated alike from here on.
    std::optional<double> e;
    if (error != b->figures.end() && error->is_number()) e = error->get<double>();
    if (e && std::fabs(*e) > MaxTotalPowerError)
        b->Warn(TotalPowerErrorKind,
                FormatNumbers("T is likely about %+.1f %% off (total_power_error), the kept share about as much the "
                              "other way: linear interpolation between the points runs ",
                              100.0 * *e) +
                    (*e > 0.0 ? "above the lobe where it falls off faster than the points follow"
                              : "below the lobe where it curves down between them") +
                    " (an estimate, not a bound: that of a lobe symmetric about the unscattered direction that falls "
                    "off as the points do); a finer scan where the lobe falls off would serve, or a model fitted "
                    "to the points");
    // T known, its error not: a core the points do not resolve, said of the first measurement that shows it
    const Resampled* unresolved = nullptr;
    for (int n = 0; n < 2 && b->totalPower && !e; ++n)
        for (const Resampled* r : lobes[n == 0 ? c.lower : c.upper].members)
            if (r->coreFall > 0.0 && !unresolved) unresolved = r;
    if (unresolved)
        b->Warn(TotalPowerErrorKind,
                unresolved->where + FormatNumbers(": how far linear interpolation moves T cannot be judged "
                                                  "(total_power_error null): from the point at the unscattered "
                                                  "direction to the nearest others, %.3g away, the BSDF falls "
                                                  "%.3g-fold, a core these points do not resolve; a finer scan "
                                                  "near the specular direction would serve",
                                                  unresolved->coreReach, unresolved->coreFall));
    // One pass where both indices name the same lobe, so that its warnings are not given twice.
    for (int n = 0; n < (c.lower == c.upper ? 1 : 2); ++n) {
        const Lobe& lobe = lobes[n == 0 ? c.lower : c.upper];
        // A shifted lobe's T is unknown whatever the measured one's (NoteShiftInvariant)
        bool shifted = c.kind == AngleChoice::Shifted;
        // A known T already means a span of at least KnownTotalShare, so this catches spans from
        // 0.9 up to 0.995: one of 0.96 is reported as missing 4 %.
        if (!shifted && lobe.totalPower && lobe.spannedShare < CompleteShare) {
            // T counts what the points span: a lower bound only where interpolation does not raise it
            bool lowerBound = e && *e <= RoundingError;
            // At an error of -0.02 interpolation already puts T low, so T is a lower bound; at
            // 0.02 it may lie above the lobe, and the flag is not raised. One lobe that qualifies
            // marks the whole bin.
            b->totalPowerIsLowerBound = b->totalPowerIsLowerBound || lowerBound;
            std::string missed = FormatNumbers("the points at %g deg miss %.2g %% of the exit hemisphere's unit disc, "
                                               "which T does not count: ",
                                               lobe.thetaDeg, 100.0 * (1.0 - lobe.spannedShare));
            b->Warn(warning_kind::PartialHemisphere,
                    missed + (lowerBound ? std::string("T is a lower bound (total_power_is_lower_bound), and the "
                                                       "kept share an upper one")
                              : e ? FormatNumbers("but linear interpolation puts T about %+.2g %% above the lobe over "
                                                  "what they span (total_power_error), so T is a lower bound, and the "
                                                  "kept share an upper one, only if the part missed holds more than "
                                                  "that",
                                                  100.0 * *e)
                                  : std::string("T is a lower bound, and the kept share an upper one, only as far as "
                                                "linear interpolation between the points does not raise T")));
        }
        if (!shifted && !lobe.totalPower)
            b->Warn("total-power-unknown",
                    FormatNumbers("the points at %g deg ", lobe.thetaDeg) +
                        UnknownTotalPowerReason(lobe.spannedShare, lobe.discShare, lobe.measuredPower, lobe.gapPower) +
                        FormatNumbers(": the total power is unknown, measured_power is the integral over the "
                                      "triangles no longer than %g only",
                                      MaxCoveringEdge));
        // Unlike the two warnings above, this one is given for shifted bins too.
        for (const Resampled* r : lobe.members)
            if (r->negatives > 0)
                b->Warn(warning_kind::Noise,
                        r->path + FormatNumbers(":%.0f: %.0f negative values (instrument noise) were set to 0 for "
                                                "the tables, the first on this line",
                                                r->firstNegativeLine, r->negatives));
    }
}

// Powers above 1 are a scale gone wrong, most often a detector's unit read as calibrated
const char* const MeasuredPowerCause =
    "the values are likely not in the units read (a detector's scale, a wrong --units, or a spectral column at "
    "another wavelength): if they are a detector's, give --units relative, and --total-power T from a calibrated "
    "total integrated scatter";

}  // namespace probe::measured_import
