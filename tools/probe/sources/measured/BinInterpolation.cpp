/*
 * Chooses which measured angles serve a bin and moves lobe points to the bin's angle.
 * ChooseMeasuredAngles gives indices and a weight; for a bin between two angles, BlendMoments
 * gives the target moments and MovePoints fits points to them, while ShiftPoints carries points
 * over from a single angle. Both movers return one point per input point, in the same order.
 */
#include "tools/probe/sources/measured/BinInterpolation.h"

#include <cmath>

#include "tools/probe/geometry/Geometry.h"

namespace probe {

Extension ExtensionNamed(const std::string& name) {
    return name == "nearest" ? Extension::Nearest : name == "shift-invariant" ? Extension::ShiftInvariant
                                                                              : Extension::None;
}

const char* ExtensionName(Extension extension) {
    return extension == Extension::Nearest ? "nearest" : extension == Extension::ShiftInvariant ? "shift-invariant" : "";
}

AngleChoice ChooseMeasuredAngles(const std::vector<double>& measured, double angle, Extension extension) {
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
            // For 5 degrees between 0 and 8, w = 0.625: the nearer angle weighs more.
            c.w = (angle - measured[i]) / (measured[i + 1] - measured[i]);
            return c;
        }
    if (extension != Extension::None && count > 0) {
        // Only angles outside the measured range get here, so the nearest is the first or the
        // last. With no measurements the choice stays Missing.
        int nearest = angle < measured.front() ? 0 : count - 1;
        c.kind = extension == Extension::Nearest ? AngleChoice::Nearest : AngleChoice::Shifted;
        c.lower = c.upper = nearest;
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
    // Stretching by 2 and 1.5 spreads the lobe over 3 times the area, so values drop to a third
    // and the integral is kept.
    double jacobian = 1.0 / (scaleAlpha * scaleBeta);
    std::vector<PlanePoint> moved;
    moved.reserve(points.size());
    for (const PlanePoint& p : points)
        moved.push_back({to.centreAlpha + (p.x - from.centreAlpha) * scaleAlpha,
                         to.centreBeta + (p.y - from.centreBeta) * scaleBeta, p.value * jacobian});
    return moved;
}

std::vector<PlanePoint> ShiftPoints(const std::vector<PlanePoint>& points, double fromDeg, double toDeg) {
    // Below the plug-in's snap angle the incidence is normal, k = (0, 0, 1)
    auto radians = [](double deg) { return deg < NormalIncidenceDeg ? 0.0 : mvt::RadiansFromDegrees(deg); };
    double s0 = std::sin(radians(fromDeg)), c0 = std::cos(radians(fromDeg));
    double s1 = std::sin(radians(toDeg)), c1 = std::cos(radians(toDeg));
    const PlanePoint none{NAN, NAN, 0.0};
    std::vector<PlanePoint> moved;
    moved.reserve(points.size());
    for (const PlanePoint& p : points) {
        // The direction in the frame turned into the plane of incidence: k = (s0, 0, c0), e1 = (c0, 0, -s0), e2 = (0, -1, 0)
        double alpha = p.x, beta = p.y, gammaSquared = 1.0 - alpha * alpha - beta * beta;
        // NaN offsets mark a point without a place. The negated comparison also catches a NaN
        // beta, which a plain <= 0 would let through.
        if (!std::isfinite(alpha) || !(gammaSquared > 0.0)) {
            moved.push_back(none);
            continue;
        }
        double gamma = std::sqrt(gammaSquared);
        double dx = gamma * s0 + beta * c0, dz = gamma * c0 - beta * s0;
        // The same b - b0 about the bin's b0 = (s1, 0); d_y = -alpha stays
        double nx = dx - s0 + s1, rest = 1.0 - nx * nx - alpha * alpha;
        // Both the measured and the moved direction must lie above the surface; this also keeps
        // the division by dz below finite.
        if (!(dz > 0.0) || !(rest > 0.0)) {
            moved.push_back(none);
            continue;
        }
        // From 0 to 30 degrees, a point at alpha 0, beta 0.1 has nx = 0.6, nz = 0.8 and newGamma =
        // 0.993, and lands at beta 0.12. The lobe's centre stays at 0 and its density takes the
        // factor cos 30 = 0.866.
        double nz = std::sqrt(rest), newGamma = nx * s1 + nz * c1;
        if (!(newGamma > 0.0)) {
            moved.push_back(none);
            continue;
        }
        // p = BSDF d_z / gamma with the BSDF held fixed
        moved.push_back({alpha, nx * c1 - nz * s1, p.value * (gamma / dz) * (nz / newGamma)});
    }
    return moved;
}

}  // namespace probe
