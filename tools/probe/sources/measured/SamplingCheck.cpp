#include "tools/probe/sources/measured/SamplingCheck.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "tools/probe/geometry/Geometry.h"
#include "tools/probe/system/FormatNumbers.h"

namespace probe {

namespace {

// NaN compares false with every limit, so an unknown figure must be caught with isfinite and not
// by a threshold.
constexpr double Unknown = std::numeric_limits<double>::quiet_NaN();

// The sampling's figures against the stand-in's view of the lobe: the tables less what interpolation does to it.
void CompareWithStandIn(const Density& tables, const Density& error, SamplingRecord* s) {
    Density lobe = tables;
    for (std::size_t i = 0; i < lobe.values.size(); ++i) lobe.values[i] -= error.values[i];
    LobeMoments t = MomentsOfDensity(tables), l = MomentsOfDensity(lobe);
    s->lobeWidth[0] = l.sdAlpha, s->lobeWidth[1] = l.sdBeta;
    // Errors are relative and signed: a table width of 0.0105 against a lobe of 0.0100 gives
    // +0.05, tables 5 % too wide. A lobe of zero width gives a figure that is not finite, which
    // Severity counts as unknown.
    s->widthError[0] = t.sdAlpha / l.sdAlpha - 1.0, s->widthError[1] = t.sdBeta / l.sdBeta - 1.0;
    double own = WindowPowerOfGrid(lobe);
    // A lobe whose window power is not positive gives no meaningful ratio, so the power error
    // becomes unknown.
    s->powerError = own > 0.0 ? WindowPowerOfGrid(tables) / own - 1.0 : Unknown;
}

// How far the tables are off, as a share of the limits within which a bin is written: above 1 it is not
// written by default; infinite where a figure is unknown.
double Severity(const SamplingRecord& s) {
    // Each error is divided by its own refusal limit so that widths and W can be compared. A width
    // error of -0.10 and a power error of 0.03 give 0.4 and 0.6, so the severity is 0.6 and the
    // bin is adequate.
    double worst = std::fabs(s.powerError) / RefusedPowerError;
    for (int axis = 0; axis < 2; ++axis) worst = std::fmax(worst, std::fabs(s.widthError[axis]) / RefusedWidthError);
    // fmax drops a NaN argument, so worst alone would hide an unknown figure; this test brings it
    // back as infinity.
    bool known = std::isfinite(s.powerError) && std::isfinite(s.widthError[0]) && std::isfinite(s.widthError[1]);
    return known ? worst : INFINITY;
}

// One axis beyond the limit is enough, whether the tables are too wide or too narrow there.
bool WidthBeyond(const SamplingRecord& s, double limit) {
    return std::fabs(s.widthError[0]) > limit || std::fabs(s.widthError[1]) > limit;
}

std::string Spacing(const SamplingRecord& s) {
    return FormatNumbers("where the lobe's power lies the points are %.4f apart along alpha and %.4f along beta",
                         s.step[0], s.step[1]);
}

// A middle fragment: it starts with a comma and ends with one, so it must follow Spacing and be
// followed by a verb phrase such as "makes" or "lands".
std::string StandInLobeText(const SamplingRecord& s) {
    return FormatNumbers(", for a lobe %.4f by %.4f wide: ", s.lobeWidth[0], s.lobeWidth[1]) +
           (s.standIn == "abg" ? "an ABg-shaped" : "a Gaussian") +
           " lobe fitted to the points, sampled at them and interpolated as they are, ";
}

std::string WidthsOff(const SamplingRecord& s) {
    return FormatNumbers("makes the tables' widths %+.1f %% and %+.1f %% off", 100.0 * s.widthError[0],
                         100.0 * s.widthError[1]);
}

const char* const Serve = "; a finer scan near the specular direction would serve, or a model fitted to the points "
                          "(scatter-probe fit, then tables --fit)";

std::string UnjudgedWarning(const SamplingRecord& s, const std::string& why) {
    std::string reason = ": too few points hold the lobe's power, or they lie so that its shape is left free";
    // The text of why selects the wording by exact match: both axes named means a single point,
    // one axis means one line of points, and empty keeps the general reason above.
    if (why == "alpha and beta") {
        reason = " along alpha and beta: a single point holds the lobe's power";
    } else if (!why.empty()) {
        reason = " along " + why + ": the points holding the lobe's power lie at a single " + why +
                 " (one plane or ring of the scan), and the lobe between them and the next points out is unknown";
    }
    return Spacing(s) + ": the points do not determine the lobe's width" + reason +
           "; so how far the tables' widths and W are off cannot be judged from them" + Serve;
}

std::string UnderSampledWarning(const SamplingRecord& s) {
    return Spacing(s) + StandInLobeText(s) + WidthsOff(s) +
           FormatNumbers(" and lands %+.1f %% off in W, beyond the %g %% in a width and %g %% in W within which a bin "
                         "is written",
                         100.0 * s.powerError, 100.0 * RefusedWidthError, 100.0 * RefusedPowerError) +
           Serve;
}

std::string MovesWidthWarning(const SamplingRecord& s) {
    return Spacing(s) + StandInLobeText(s) + WidthsOff(s) +
           FormatNumbers(", so the tables' lobe is likely off in width by about as much (warned of beyond %g %%)",
                         100.0 * MaxWidthError) +
           Serve;
}

std::string MovesPowerWarning(const SamplingRecord& s) {
    return Spacing(s) + StandInLobeText(s) +
           FormatNumbers("lands %+.1f %% off in W, so the tables' W is likely off by about as much (warned of beyond "
                         "%g %%)",
                         100.0 * s.powerError, 100.0 * MaxPowerError) +
           Serve;
}

// "bin 501" or "bins 401, 501"
std::string BinsNamed(const std::string& list) {
    // The comma is the only sign of more than one bin, so lists passed in must be joined with
    // commas.
    return std::string(list.find(',') != std::string::npos ? "bins " : "bin ") + list;
}

// The bins' warnings of the kinds given, a line for each kind and message, with the bins that have it.
std::string WarningLines(const MadeSet& set, const std::vector<std::string>& kinds) {
    // The pointers refer to warnings inside the set, which must stay unchanged while this list is
    // in use.
    std::vector<std::pair<const BinWarning*, std::string>> said;
    for (const BinRecord& b : set.bins)
        for (const BinWarning& w : b.warnings) {
            if (std::find(kinds.begin(), kinds.end(), w.kind) == kinds.end()) continue;
            // Messages contain printed figures, so bins share a line only when kind and text agree
            // exactly. Bins 401 and 501 with the same message give one line, "bins 401, 501";
            // otherwise each gets its own.
            auto same = std::find_if(said.begin(), said.end(), [&](const auto& s) {
                return s.first->kind == w.kind && s.first->message == w.message;
            });
            if (same == said.end()) said.push_back({&w, std::to_string(*b.id)});
            else same->second += ", " + std::to_string(*b.id);
        }
    std::string lines;
    for (const auto& [w, bins] : said) lines += "\n  " + BinsNamed(bins) + " [" + w->kind + "]: " + w->message;
    return lines;
}

}  // namespace

void JudgeSampling(const std::vector<BinPoints>& points, const Density& tables, double spreadAlpha, double spreadBeta,
                   BinRecord* b) {
    SamplingRecord s;
    // A square lattice of spacing h cut along its diagonals has triangle edges (h, 0), (0, h) and
    // (h, -h), so the spread on each axis is 2 h^2 / 12 = h^2 / 6, and sqrt(6 D) gives back h.
    s.step[0] = std::sqrt(6.0 * spreadAlpha), s.step[1] = std::sqrt(6.0 * spreadBeta);
    std::string why;
    std::vector<StandInLobe> lobes = FitStandInLobes(points, &why);
    if (lobes.empty()) {
        // No stand-in the points determine: nothing is made up
        s.lobeWidth[0] = s.lobeWidth[1] = s.widthError[0] = s.widthError[1] = s.powerError = Unknown;
        s.adequate = false;
        b->sampling = s;
        b->Warn(warning_kind::UnderSampled, UnjudgedWarning(s, why));
        return;
    }
    // Of stand-ins that fit the points alike, the one that says the tables are further off
    std::optional<SamplingRecord> worst;
    for (const StandInLobe& lobe : lobes) {
        SamplingRecord judged = s;
        judged.standIn = lobe.Name();
        CompareWithStandIn(tables, InterpolationErrorOf(lobe, points), &judged);
        if (!worst || Severity(judged) > Severity(*worst)) worst = judged;
    }
    s = *worst;
    // The limit itself still passes: a width error of exactly 0.25 gives a severity of 1.
    s.adequate = Severity(s) <= 1.0;
    b->sampling = s;
    // One tier or the other: a bin not written by default, or one written and warned of
    if (!s.adequate) {
        b->Warn(warning_kind::UnderSampled, SamplingResolved(s) ? UnderSampledWarning(s) : UnjudgedWarning(s, ""));
        return;
    }
    // The two warnings are independent: an adequate bin off by 0.08 in a width and 0.02 in W gets
    // both.
    if (WidthBeyond(s, MaxWidthError)) b->Warn(warning_kind::SamplingMovesWidth, MovesWidthWarning(s));
    if (std::fabs(s.powerError) > MaxPowerError) b->Warn(warning_kind::SamplingMovesPower, MovesPowerWarning(s));
}

bool SamplingResolved(const SamplingRecord& s) {
    return std::isfinite(s.widthError[0]) && std::isfinite(s.widthError[1]);
}

std::string FindSamplingRefusal(const MadeSet& set, UnderSampledRule rule) {
    // An empty string means the set may be written. Accepting returns before any bin is looked at;
    // NoteAcceptedUnderSampled is what states the reservation.
    if (rule == UnderSampledRule::Accept) return std::string();
    if (rule == UnderSampledRule::Refuse) {
        std::string bins = UnderSampledBins(set);
        if (bins.empty()) return std::string();
        return "the points of " + BinsNamed(bins) +
               " sample the lobe too coarsely for W and the widths to be judged or trusted, and no table set was "
               "written:" +
               WarningLines(set, {warning_kind::UnderSampled}) +
               "\ngive --accept-under-sampled to write the set anyway: the record keeps sampling.adequate false for "
               "these bins, and the terminal, trace and report name the reservation";
    }
    // --strict: the bins warned of for their sampling too
    const std::vector<std::string> kinds = {warning_kind::UnderSampled, warning_kind::SamplingMovesWidth,
                                            warning_kind::SamplingMovesPower};
    std::string bins;
    for (const BinRecord& b : set.bins)
        if (std::any_of(b.warnings.begin(), b.warnings.end(), [&](const BinWarning& w) {
                // A bin with both milder warnings is named once in the headline, though
                // WarningLines then prints a line for each kind.
                return std::find(kinds.begin(), kinds.end(), w.kind) != kinds.end();
            }))
            bins += (bins.empty() ? "" : ", ") + std::to_string(*b.id);
    if (bins.empty()) return std::string();
    return "--strict: the points of " + BinsNamed(bins) +
           " sample the lobe coarsely enough to move the tables' widths or W, and no table set was written:" +
           WarningLines(set, kinds);
}

// Leaves the set alone when no bin is under-sampled. Each call appends, so it should run once for
// a set.
void NoteAcceptedUnderSampled(MadeSet* set) {
    std::string bins = UnderSampledBins(*set);
    if (bins.empty()) return;
    set->warnings.push_back(BinsNamed(bins) +
                            " written with --accept-under-sampled: the points sample the lobe too coarsely "
                            "(sampling.adequate false), so W and the widths are off by what the under-sampled warning "
                            "says, or by what cannot be judged; give the host this W only with that reservation");
}

}  // namespace probe
