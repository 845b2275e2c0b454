/*
 * Turns what is known of a bin's measurements into warnings, and for two of the notes also into
 * figures, on the bin's record. The notes on angles, repeats and azimuths work from a lobe, whose
 * members are first reduced to distinct angles, distinct azimuths or groups of one incidence; the
 * specular note works from the bin's gridded density instead. The azimuth warning goes to the set,
 * while the matching figures go to the bin. No state is shared between the functions, so they do
 * not depend on being called in a given order.
 */
#include "tools/probe/sources/measured/MeasuredWarnings.h"

#include <cmath>

#include "tools/probe/geometry/Geometry.h"
#include "tools/probe/sources/measured/BinInterpolation.h"
#include "tools/probe/system/FormatNumbers.h"

namespace probe::measured_import {

namespace {

// A core this close to the unscattered direction (0.25 deg) holding more than
// half the window's power is a specular beam, or a very narrow diffuser.
constexpr double SpecularCoreRadius = mvt::RadiansFromDegrees(SpecularCoreDeg);
constexpr double SpecularCoreShare = 0.5;

// The largest differences of centre and width between a lobe's measurements, for a message; empty for fewer than two.
std::string AzimuthSpread(const Lobe& lobe) {
    std::optional<MemberSpread> spread = SpreadOf(lobe);
    // The empty string lets WarnOfAzimuths append the result unconditionally; the text below opens
    // with a semicolon because it continues that sentence.
    if (!spread) return std::string();
    return FormatNumbers("; between them the centre differs by up to %.5f in alpha and %.5f in beta, ",
                         spread->centre[0], spread->centre[1]) +
           FormatNumbers("the width by up to %.5f and %.5f", spread->width[0], spread->width[1]);
}

}  // namespace

std::string AngleList(const std::vector<double>& angles) {
    std::string list;
    // %g keeps six significant digits, so 10.00001 and 10.00002 both read "10" in a message; the
    // figures store the unrounded values.
    for (double a : angles) list += (list.empty() ? "" : ", ") + FormatNumbers("%g", a);
    return list;
}

void NoteNearAngles(const Lobe& lobe, BinRecord* b) {
    std::vector<double> angles = DistinctAngles(lobe);
    // One distinct angle is not noted, even where it differs from the bin's own. Past this point
    // the message dereferences angleDeg, so the bin must have its angle set.
    if (angles.size() < 2) return;
    b->figures["measured_at_deg"] = angles;
    b->Warn("near-angles", "measurements at " + AngleList(angles) +
                               FormatNumbers(" deg all lie within %g deg of the bin's %g deg: each serves it, averaged "
                                             "in the ray frame (as several azimuths are)",
                                             MatchDeg, *b->angleDeg));
}

void NoteRepeatedIncidences(const Lobe& lobe, BinRecord* b) {
    // With azimuths 0, 0 and 90 at one oblique angle, the two at 0 form a group and are warned of;
    // below NormalIncidenceDeg all three form one group.
    for (const auto& group : GroupsOf(lobe, [](const Resampled& x, const Resampled& y) {
             // At normal incidence every azimuth is one
             return SameAngle(x, y) && (x.thetaDeg < NormalIncidenceDeg || SameAzimuth(x, y));
         })) {
        if (group.size() < 2) continue;
        std::string where;
        for (const Resampled* r : group) where += (where.empty() ? "" : ", ") + r->where;
        // Angle and azimuth are the first member's, so for a group near normal incidence the
        // azimuth shown may not be that of the others.
        b->Warn("repeated-incidence",
                FormatNumbers("incidence %g, %g deg was measured %.0f times (", group.front()->incidentThetaDeg,
                              group.front()->phiDeg, static_cast<double>(group.size())) +
                    where +
                    "): they are averaged into this bin; if one measurement was given under two names, or two "
                    "samples were given by mistake, give each measurement once");
    }
}

void WarnOfAzimuths(const std::vector<Lobe>& lobes, MadeSet* set) {
    for (const Lobe& lobe : lobes) {
        std::vector<double> phis = DistinctAzimuths(lobe);
        if (phis.size() > 1)
            set->warnings.push_back(
                FormatNumbers("incidence %g deg was measured at several azimuths (", lobe.thetaDeg) + AngleList(phis) +
                " deg): they are averaged in the ray frame, as the tables follow the plane of incidence; an "
                "anisotropic sample's differences are lost" +
                AzimuthSpread(lobe));
    }
}

void RecordAzimuthSpread(const Lobe& lobe, BinRecord* b) {
    std::vector<double> phis = DistinctAzimuths(lobe);
    std::optional<MemberSpread> spread = SpreadOf(lobe);
    // Both tests are needed: two repeats at one azimuth can have a spread but only one distinct
    // azimuth, and the spread is dereferenced below.
    if (phis.size() < 2 || !spread) return;
    b->figures["azimuths_deg"] = phis;
    b->figures["azimuth_spread"] = {{"centre", {spread->centre[0], spread->centre[1]}},
                                    {"width", {spread->width[0], spread->width[1]}}};
}

void WarnOfSpecularCore(const std::optional<SpecularFill>& fill, SpecularCore kind, const Density& density,
                        BinRecord* b) {
    // With --exclude-specular the fill's own core is no beam: only the measured scatter outside the cone is judged
    double window = WindowPowerOfGrid(density), within = PowerOfGridWithin(density, SpecularCoreRadius);
    // Leaves the ring between the cone and 0.25 deg: with 0.6 within the core and 0.1 of it inside
    // a narrower cone, 0.5 is judged. A cone at least as wide as the core leaves nothing, so no
    // warning follows.
    if (fill) within = fill->radius < SpecularCoreRadius ? within - PowerOfGridWithin(density, fill->radius) : 0.0;
    // Written as a negation so that NaN powers return too; an empty window also stops here, before
    // the division by it below.
    if (!(window > 0.0 && within > SpecularCoreShare * window)) return;
    // Without it, a core that does not stand above the ring's fall-off, as --exclude-specular would judge, is scatter
    if (!fill && kind == SpecularCore::Scatter) return;
    // Both formats take the same two numbers in the same order, percentage then power. A window of
    // 0.8 with 0.5 within gives 62.5 %.
    std::string share = FormatNumbers(fill ? "%.1f %% of the window's power (%.4g) lies between the cone "
                                             "--exclude-specular set aside and 0.25 deg of the unscattered direction: "
                                           : "%.1f %% of the window's power (%.4g) lies within 0.25 deg of the "
                                             "unscattered direction: ",
                                      100.0 * within / window, within);
    // The fill decides first, whatever the kind. Without one, Scatter has already returned, so the
    // last branch takes every kind but Beam; a new enumerator would get its message about too few
    // points.
    if (fill)
        b->Warn(warning_kind::Specular, share + "such a core is the specular beam of a polished sample, or the scatter "
                                                "of a very narrow diffuser; if it is the beam, the cone is narrower "
                                                "than the beam: widen it");
    else if (kind == SpecularCore::Beam)
        b->Warn(warning_kind::Specular,
                share + "it stands above the fall-off of the ring around it (0.25 to 0.75 deg), as a specular beam "
                        "does (a polished sample's; or the scatter of a very narrow diffuser): if it is the beam, it "
                        "is not scatter and W holds it: set it aside with --exclude-specular DEG, DEG just wider "
                        "than the beam, which fills the scatter under it from the points around it");
    else
        b->Warn(warning_kind::Specular,
                share + "such a core is the specular beam of a polished sample, or the scatter of a very narrow "
                        "diffuser, and the points on the ring around it (0.25 to 0.75 deg) are too few to tell which "
                        "(as --exclude-specular would need them); measure that ring, and if the core is the beam, "
                        "set it aside with --exclude-specular DEG, DEG just wider than the beam");
}

}  // namespace probe::measured_import
