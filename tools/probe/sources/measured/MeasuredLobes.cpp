/*
 * Sorts placed measurements into lobes by incidence angle, averages the lobes that bins are made
 * from, and decides when a total power counts as known. Lobes point into the caller's vector of
 * measurements, which must be neither resized nor freed while they are in use. Gathering needs
 * only the angles and comes first; averaging needs the grids, so it must wait until the
 * measurements are resampled.
 */
#include "tools/probe/sources/measured/MeasuredLobes.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include "tools/probe/sources/measured/MeasuredImport.h"

namespace probe::measured_import {

// The placed measurements gathered by incidence angle, in ascending order,
// whatever order the files came in: those within MatchDeg of a bin's angle
// serve that bin together (19.96 and 20.04 deg both serve 20 deg); the others
// join the first angle below them within MatchDeg. A lobe's angle is its members' mean.
std::vector<Lobe> GatherLobes(std::vector<Resampled>& placed) {
    std::vector<Resampled*> order;
    for (Resampled& r : placed) order.push_back(&r);
    // A stable sort keeps measurements at equal angles in the order the files were given, and
    // ascending order means only the last lobe has to be tried for the next one.
    std::stable_sort(order.begin(), order.end(),
                     [](const Resampled* a, const Resampled* b) { return a->thetaDeg < b->thetaDeg; });
    auto binOf = [](double deg) {
        for (int k = 0; k < BinCount; ++k)
            if (std::fabs(deg - BinAngleDeg(k)) <= MatchDeg) return k;
        return -1;
    };
    std::vector<Lobe> lobes;
    double first = 0.0;  // the lowest angle of the last lobe
    for (Resampled* r : order) {
        int bin = binOf(r->thetaDeg);
        // Outside the bins, the distance is taken from the lobe's lowest angle, not its latest
        // member, so a run of closely spaced angles cannot stretch a lobe beyond MatchDeg.
        bool joins = !lobes.empty() &&
                     (bin >= 0 ? binOf(first) == bin : binOf(first) < 0 && r->thetaDeg - first <= MatchDeg);
        if (!joins) lobes.push_back(Lobe{r->thetaDeg, {}, Density(), 0, 0, 0, 0, 0, 0, {}}), first = r->thetaDeg;
        lobes.back().members.push_back(r);
    }
    for (Lobe& lobe : lobes) {
        double sum = 0.0;
        for (const Resampled* r : lobe.members) sum += r->thetaDeg;
        lobe.thetaDeg = sum / lobe.members.size();
    }
    return lobes;
}

std::vector<std::vector<const Resampled*>> GroupsOf(const Lobe& lobe, const SameMeasurement& same) {
    std::vector<std::vector<const Resampled*>> groups;
    for (const Resampled* r : lobe.members) {
        // Only a group's first member is compared, so where likeness is a tolerance the groups
        // depend on the order of the members.
        auto group = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return same(*g.front(), *r); });
        if (group == groups.end()) groups.push_back({r});
        else group->push_back(r);
    }
    return groups;
}

bool SameAngle(const Resampled& a, const Resampled& b) { return std::fabs(a.thetaDeg - b.thetaDeg) <= 1e-9; }

bool SameAzimuth(const Resampled& a, const Resampled& b) {
    // The remainder is the shortest way round: 359.99 and 0.01 deg differ by 359.98, which becomes
    // -0.02.
    return std::fabs(std::remainder(a.phiDeg - b.phiDeg, 360.0)) <= MatchDeg;
}

std::vector<double> DistinctAngles(const Lobe& lobe) {
    std::vector<double> angles;
    for (const auto& group : GroupsOf(lobe, SameAngle)) angles.push_back(group.front()->thetaDeg);
    std::sort(angles.begin(), angles.end());
    return angles;
}

std::optional<MemberSpread> SpreadOf(const Lobe& lobe) {
    std::vector<const Resampled*> done;
    for (const Resampled* r : lobe.members)
        if (r->grid.coverage > 0.0) done.push_back(r);
    if (done.size() < 2) return std::nullopt;
    double low[4], high[4];
    for (std::size_t i = 0; i < done.size(); ++i) {
        const LobeMoments& m = done[i]->moments;
        double v[4] = {m.centreAlpha, m.centreBeta, m.sdAlpha, m.sdBeta};
        for (int a = 0; a < 4; ++a)
            low[a] = i == 0 ? v[a] : std::fmin(low[a], v[a]), high[a] = i == 0 ? v[a] : std::fmax(high[a], v[a]);
    }
    return MemberSpread{{high[0] - low[0], high[1] - low[1]}, {high[2] - low[2], high[3] - low[3]}};
}

std::vector<double> DistinctAzimuths(const Lobe& lobe) {
    std::vector<double> phis;
    for (const auto& group : GroupsOf(lobe, SameAzimuth)) phis.push_back(group.front()->phiDeg);
    if (lobe.thetaDeg < NormalIncidenceDeg) phis.resize(std::min<std::size_t>(phis.size(), 1));
    return phis;
}

void ResampleUsedLobes(std::vector<Lobe>& lobes, const std::array<AngleChoice, BinCount>& choices) {
    std::vector<char> used(lobes.size(), 0);
    for (const AngleChoice& c : choices) used[c.lower] = used[c.upper] = 1;
    for (std::size_t l = 0; l < lobes.size(); ++l) {
        Lobe& lobe = lobes[l];
        double n = static_cast<double>(lobe.members.size());
        for (Resampled* r : lobe.members) {
            // No bin is made from the others: they change nothing in the set
            if (!used[l]) continue;
            // A kept failure is thrown only for a lobe that a bin uses; one in an unused lobe is
            // passed over.
            if (r->failure) std::rethrow_exception(r->failure);
            Density grid = GridDensity(*r);
            // Each member adds its nth part to what the lobe already holds, so a second call on
            // the same lobes would count everything twice.
            for (std::size_t i = 0; i < lobe.density.values.size(); ++i) lobe.density.values[i] += grid.values[i] / n;
            lobe.coverage += r->grid.coverage / n;
            lobe.measuredPower += r->measuredPower / n;
            lobe.discShare += r->discShare / n;
            lobe.spannedShare += r->spannedShare / n, lobe.gapPower += r->gapPower / n;
            lobe.totalPowerError += r->totalPowerError / n;
        }
        // T is judged on the averages, not member by member: spans of 0.96 and 0.86 average 0.91,
        // which passes KnownTotalShare although the second alone would not.
        lobe.totalPower = KnownTotalPower(lobe.spannedShare, lobe.measuredPower, lobe.gapPower);
    }
}

double GapPowerShare(double measuredPower, double gapPower) {
    double total = measuredPower + gapPower;
    return total > 0.0 ? gapPower / total : 0.0;
}

std::optional<double> KnownTotalPower(double spannedShare, double measuredPower, double gapPower) {
    // With 0.5 measured, 0.02 across gaps is 3.8 % of the total and T is 0.52; 0.03 is 5.7 % and T
    // is unknown. The negated test also refuses a share that is NaN.
    if (spannedShare < KnownTotalShare || !(GapPowerShare(measuredPower, gapPower) < MaxGapPowerShare))
        return std::nullopt;
    return measuredPower + gapPower;
}

}  // namespace probe::measured_import
