// MeasuredLobes.h - the import's measurements (MeasuredImport.h) gathered by
// incidence angle into lobes, and each lobe averaged from them.
//
// GatherLobes orders the lobes by angle whatever order the files came in:
// measurements within MatchDeg of a bin's angle all serve that bin (19.96 and
// 20.04 deg both serve 20 deg), the others join the first angle below them
// within MatchDeg, and a lobe's angle is its members' mean. A lobe points at
// its members; they must outlive it. ResampleUsedLobes averages the members'
// densities, coverage, measured power and disc share in the ray frame, only
// for the lobes a bin is made from (the others change nothing in the set),
// and throws the failure kept by a member that could not be resampled. The
// total power is known as KnownTotalPower says.
// The rest says how a lobe's members differ: in angle, in azimuth (whole turns
// apart being one, and every azimuth one at normal incidence), and in the
// centre and width of what they resampled.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <vector>

#include "tools/probe/bins/BinTables.h"
#include "tools/probe/sources/measured/BinInterpolation.h"
#include "tools/probe/sources/measured/MeasurementResampling.h"

namespace probe::measured_import {

// The measurements at one incidence angle, averaged.
struct Lobe {
    double thetaDeg;
    std::vector<Resampled*> members;
    Density density;
    double coverage = 0.0, measuredPower = 0.0, discShare = 0.0;
    double spannedShare = 0.0, gapPower = 0.0, totalPowerError = 0.0;  // as Resampled's, averaged
    std::optional<double> totalPower;
};

// The share of T = measured + gap power that the triangles longer than MaxCoveringEdge interpolate
// across gaps between the points (0 where T is not above 0).
double GapPowerShare(double measuredPower, double gapPower);

// T is known where the triangles span at least KnownTotalShare of the disc and the gaps between the points
// hold less than MaxGapPowerShare of it: then it is the measured power and the gaps' together.
std::optional<double> KnownTotalPower(double spannedShare, double measuredPower, double gapPower);

// The placed measurements gathered by incidence angle, in ascending order.
std::vector<Lobe> GatherLobes(std::vector<Resampled>& placed);

// Average the resampled measurements at each angle a bin is made from; the others change nothing.
void ResampleUsedLobes(std::vector<Lobe>& lobes, const std::array<AngleChoice, BinCount>& choices);

// A lobe's measurements gathered into groups of those that `same` says are alike, in the order first met.
using SameMeasurement = std::function<bool(const Resampled&, const Resampled&)>;
std::vector<std::vector<const Resampled*>> GroupsOf(const Lobe& lobe, const SameMeasurement& same);

// One incidence angle.
bool SameAngle(const Resampled& a, const Resampled& b);
// One azimuth where they differ by whole turns.
bool SameAzimuth(const Resampled& a, const Resampled& b);

// The distinct incidence angles of a lobe's measurements, ascending.
std::vector<double> DistinctAngles(const Lobe& lobe);

// The distinct azimuths of a lobe's measurements: one where they differ by
// whole turns, and one at normal incidence, where every azimuth is one.
std::vector<double> DistinctAzimuths(const Lobe& lobe);

// How far apart the resampled measurements of one lobe are: the largest
// difference of centres and of widths, per axis [alpha, beta].
struct MemberSpread {
    double centre[2], width[2];
};

// Empty when fewer than two were resampled.
std::optional<MemberSpread> SpreadOf(const Lobe& lobe);

}  // namespace probe::measured_import
