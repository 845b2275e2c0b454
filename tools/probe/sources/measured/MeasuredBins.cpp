#include "tools/probe/sources/measured/MeasuredBins.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <iterator>

#include "tools/probe/sources/measured/BinExtension.h"
#include "tools/probe/sources/measured/MeasuredPowers.h"
#include "tools/probe/sources/measured/MeasuredWarnings.h"
#include "tools/probe/sources/measured/SamplingCheck.h"
#include "tools/probe/system/FormatNumbers.h"

namespace probe::measured_import {

namespace {

// Where a bin moves a measurement's points to; none leaves them in place.
using PointMove = std::function<std::vector<PlanePoint>(const Resampled&)>;

// A lobe's measurements as a bin uses them: in place, or moved by `move`.
std::vector<BinMember> MembersOf(const Lobe& lobe, double weight, const PointMove& move) {
    std::vector<BinMember> members;
    double share = weight / lobe.members.size();
    for (const Resampled* r : lobe.members) {
        if (!move) {
            // A measurement smaller than its grid keeps no grid of its own: it is made again here
            GridResampling grid = r->grid;
            if (grid.density.values.empty()) grid.density = GridDensity(*r);
            members.push_back({r, {}, share, std::move(grid)});
            continue;
        }
        std::vector<PlanePoint> moved = move(*r);
        GridResampling grid = InterpolateOntoGrid(r->corners, moved);
        members.push_back({r, std::move(moved), share, std::move(grid)});
    }
    return members;
}

// The members' grids blended by their weights into `density`; their coverage so blended.
double BlendMembers(const std::vector<BinMember>& members, Density* density) {
    double coverage = 0.0;
    for (const BinMember& m : members) {
        for (std::size_t i = 0; i < density->values.size(); ++i)
            density->values[i] += m.weight * m.grid.density.values[i];
        coverage += m.weight * m.grid.coverage;
    }
    return coverage;
}

// Judge how well the members sample the bin's lobe, and warn where they do not.
void JudgeBinSampling(const std::vector<BinMember>& members, const Density& density, BinRecord* b) {
    double spreadAlpha = 0.0, spreadBeta = 0.0;
    std::vector<BinPoints> points;
    for (const BinMember& m : members) {
        spreadAlpha += m.weight * m.grid.spreadAlpha, spreadBeta += m.weight * m.grid.spreadBeta;
        // Points moved are interpolated again, the fill's cone too; those in place keep the fill's grid
        const SpecularFill* fill = m.moved.empty() && m.from->specular ? &*m.from->specular : nullptr;
        points.push_back({&m.from->corners, &m.Vertices(), m.weight, fill});
    }
    JudgeSampling(points, density, spreadAlpha, spreadBeta, b);
}

}  // namespace

void MakeBin(int k, const AngleChoice& c, const std::vector<Lobe>& lobes, MadeSet* set) {
    BinRecord& b = set->bins[k];
    const Lobe& lower = lobes[c.lower];
    const Lobe& upper = lobes[c.upper];
    std::vector<BinMember> members;
    Density& density = set->densities[k];
    if (c.kind == AngleChoice::Between) {
        // Move both neighbours to the blended centre and width, then blend them
        LobeMoments target = BlendMoments(MomentsOfDensity(lower.density), MomentsOfDensity(upper.density), c.w);
        PointMove toTarget = [&](const Resampled& r) { return MovePoints(r.vertices, r.moments, target); };
        members = MembersOf(lower, 1.0 - c.w, toTarget);
        std::vector<BinMember> high = MembersOf(upper, c.w, toTarget);
        members.insert(members.end(), std::make_move_iterator(high.begin()), std::make_move_iterator(high.end()));
        b.coverage = BlendMembers(members, &density);
        b.measuredPower = (1.0 - c.w) * lower.measuredPower + c.w * upper.measuredPower;
        if (lower.totalPower && upper.totalPower)
            b.totalPower = (1.0 - c.w) * *lower.totalPower + c.w * *upper.totalPower;
        b.madeFrom = FormatNumbers("displacement interpolation between %g and %g deg", lower.thetaDeg, upper.thetaDeg);
        NoteRepeatedIncidences(lower, &b), NoteRepeatedIncidences(upper, &b);
    } else if (c.kind == AngleChoice::Shifted) {
        members = MembersOf(lower, 1.0,
                            [&](const Resampled& r) { return ShiftPoints(r.vertices, r.thetaDeg, BinAngleDeg(k)); });
        b.coverage = BlendMembers(members, &density);
        RecordAzimuthSpread(lower, &b);
        NoteRepeatedIncidences(lower, &b);
        NoteShiftInvariant(lower.thetaDeg, &b);
    } else {
        members = MembersOf(lower, 1.0, nullptr);
        RecordAzimuthSpread(lower, &b);
        NoteRepeatedIncidences(lower, &b);
        density = lower.density;
        b.coverage = lower.coverage, b.measuredPower = lower.measuredPower, b.totalPower = lower.totalPower;
        b.madeFrom = FormatNumbers("measured at %g deg", lower.thetaDeg);
        if (c.kind == AngleChoice::Measured) NoteNearAngles(lower, &b);
        if (c.kind == AngleChoice::Nearest) NoteNearestAngle(BinAngleDeg(k), lower.thetaDeg, &b);
    }
    RecordTotalPowerFigures(c, lobes, &b);
    RecordSignedWindowPower(members, density, &b);
    RefuseWindowPowerFromGaps(members, b);
    JudgeBinSampling(members, density, &b);
    // A beam in any member's core is one; a core none judged is unjudged
    SpecularCore core = SpecularCore::Scatter;
    for (const BinMember& m : members)
        if (m.from->core == SpecularCore::Beam ||
            (m.from->core == SpecularCore::Unjudged && core == SpecularCore::Scatter))
            core = m.from->core;
    WarnOfSpecularCore(members.front().from->specular, core, density, &b);
    // Relative values give the shape and, where the points give T, the kept share; not the powers
    if (std::any_of(members.begin(), members.end(), [](const BinMember& m) { return m.from->relative; }))
        b.MakeRelative(std::string("the values are relative (a detector's unit, or --units relative): the tables' "
                                   "shape is exact") +
                       (b.totalPower ? " and the kept share W / T is known, but W and T are unknown"
                                     : ", but W, T and the kept share are unknown (the points leave T unknown, see "
                                       "total-power-unknown)") +
                       "; give the host a scatter fraction from a calibrated figure, or scale the file with "
                       "--total-power T from a calibrated total integrated scatter");
    RecordSpecularAside(members, &b);
}

}  // namespace probe::measured_import
