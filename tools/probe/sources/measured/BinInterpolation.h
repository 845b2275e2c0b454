// BinInterpolation.h - a bin's lobe from the measured angles around it.
//
// A bin whose angle was measured (within MatchDeg) uses that measurement. A
// bin between measured angles theta1 < theta < theta2 is made by
// displacement interpolation with w = (theta - theta1) / (theta2 - theta1):
// each neighbour's points are moved so that their centroid lies at
// c = (1 - w) c1 + w c2 and scaled about it, axis by axis, to the standard
// deviation s = (1 - w) s1 + w s2 (values scaled so the power is kept), and
// the two resampled lobes are blended with weights 1 - w and w. One lobe
// moves and widens, where a plain blend would show two; for Gaussian lobes
// the result is exact. Outside the measured range a bin is missing unless the
// nearest measured angle may serve it.
#pragma once

#include <vector>

#include "tools/probe/tableset/TableSetRecord.h"
#include "tools/probe/sources/measured/Triangulation.h"

namespace probe {

// Angles closer than this are the same angle.
constexpr double MatchDeg = 0.05;

struct AngleChoice {
    enum Kind { Measured, Between, Nearest, Missing } kind = Missing;
    int lower = -1, upper = -1;  // indices into the measured angles
    double w = 0.0;              // weight of `upper`
};

// How to make a bin at `angleDeg` from the ascending `measuredDeg`.
AngleChoice ChooseMeasuredAngles(const std::vector<double>& measuredDeg, double angleDeg, bool extendNearest);

// The moments between two lobes at weight w of the second.
LobeMoments BlendMoments(const LobeMoments& first, const LobeMoments& second, double w);

// Points of a lobe with moments `from` moved and scaled to moments `to`.
std::vector<PlanePoint> MovePoints(const std::vector<PlanePoint>& points, const LobeMoments& from,
                                   const LobeMoments& to);

}  // namespace probe
