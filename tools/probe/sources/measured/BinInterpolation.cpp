#include "tools/probe/sources/measured/BinInterpolation.h"

#include <cmath>

namespace probe {

AngleChoice ChooseMeasuredAngles(const std::vector<double>& measured, double angle, bool extendNearest) {
    AngleChoice c;
    int count = static_cast<int>(measured.size());
    for (int i = 0; i < count; ++i)
        if (std::fabs(measured[i] - angle) <= MatchDeg) {
            c.kind = AngleChoice::Measured, c.lower = c.upper = i;
            return c;
        }
    for (int i = 0; i + 1 < count; ++i)
        if (measured[i] < angle && angle < measured[i + 1]) {
            c.kind = AngleChoice::Between, c.lower = i, c.upper = i + 1;
            c.w = (angle - measured[i]) / (measured[i + 1] - measured[i]);
            return c;
        }
    if (extendNearest && count > 0) {
        int nearest = angle < measured.front() ? 0 : count - 1;
        c.kind = AngleChoice::Nearest, c.lower = c.upper = nearest;
    }
    return c;
}

LobeMoments BlendMoments(const LobeMoments& a, const LobeMoments& b, double w) {
    LobeMoments m;
    m.centreAlpha = (1.0 - w) * a.centreAlpha + w * b.centreAlpha;
    m.centreBeta = (1.0 - w) * a.centreBeta + w * b.centreBeta;
    m.sdAlpha = (1.0 - w) * a.sdAlpha + w * b.sdAlpha;
    m.sdBeta = (1.0 - w) * a.sdBeta + w * b.sdBeta;
    return m;
}

std::vector<PlanePoint> MovePoints(const std::vector<PlanePoint>& points, const LobeMoments& from,
                                   const LobeMoments& to) {
    // A lobe with no width on an axis is moved but not scaled on it
    double scaleAlpha = from.sdAlpha > 0.0 && to.sdAlpha > 0.0 ? to.sdAlpha / from.sdAlpha : 1.0;
    double scaleBeta = from.sdBeta > 0.0 && to.sdBeta > 0.0 ? to.sdBeta / from.sdBeta : 1.0;
    double jacobian = 1.0 / (scaleAlpha * scaleBeta);
    std::vector<PlanePoint> moved;
    moved.reserve(points.size());
    for (const PlanePoint& p : points)
        moved.push_back({to.centreAlpha + (p.x - from.centreAlpha) * scaleAlpha,
                         to.centreBeta + (p.y - from.centreBeta) * scaleBeta, p.value * jacobian});
    return moved;
}

}  // namespace probe
