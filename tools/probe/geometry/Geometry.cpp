/*
 * Converts between angles, file directions, exit-frame directions and offsets, and sums the power
 * of a gridded density. IncidenceFromAngles comes first: the Incidence it returns carries the turn
 * to the front and the normal-incidence decision that SideOf, ExitDirection and RayFrameOf rely
 * on, so that all of them treat one ray alike.
 */
#include "tools/probe/geometry/Geometry.h"

namespace probe {

const char* SideName(Side side) { return side == Side::Reflection ? "reflection" : "transmission"; }

Vec3 DirectionFromAngles(double thetaDeg, double phiDeg) {
    double t = thetaDeg * mvt::RadiansPerDegree, p = phiDeg * mvt::RadiansPerDegree;
    return {std::sin(t) * std::cos(p), std::sin(t) * std::sin(p), HeightFromTheta(thetaDeg)};
}

double HeightFromTheta(double thetaDeg) { return std::cos(thetaDeg * mvt::RadiansPerDegree); }

void AnglesFromDirection(const Vec3& d, double* thetaDeg, double* phiDeg) {
    // Rounding can leave z just outside -1..1, where acos would return NaN.
    double z = std::fmax(-1.0, std::fmin(1.0, d.z));
    *thetaDeg = std::acos(z) / mvt::RadiansPerDegree;
    *phiDeg = std::atan2(d.y, d.x) / mvt::RadiansPerDegree;
}

// A theta of 150 at phi 0 gives (0.5, 0, -0.866), which the half turn makes (0.5, 0, 0.866) with
// thetaDeg 30. Exactly 90 counts as the front.
Incidence IncidenceFromAngles(double thetaDeg, double phiDeg) {
    Incidence in;
    in.u = DirectionFromAngles(thetaDeg, phiDeg);
    in.fromBack = thetaDeg > 90.0;
    if (in.fromBack) in.u = HalfTurn(in.u);
    in.thetaDeg = in.fromBack ? 180.0 - thetaDeg : thetaDeg;
    // Decide normal incidence from the angle, never from the signs of zeros
    in.normal = in.thetaDeg < NormalIncidenceDeg;
    if (in.normal) in.u = {0.0, 0.0, 1.0};
    return in;
}

Side SideOf(const Incidence& incidence, const Vec3& d) {
    double z = incidence.fromBack ? -d.z : d.z;
    return z >= 0.0 ? Side::Reflection : Side::Transmission;
}

Vec3 ExitDirection(const Incidence& incidence, Side side, const Vec3& d) {
    // Turn to the front with the incidence, then into the exit frame
    Vec3 front = incidence.fromBack ? HalfTurn(d) : d;
    // For incidence from the back and transmission the two half turns cancel, and d comes out
    // unchanged.
    return side == Side::Reflection ? front : HalfTurn(front);
}

Vec3 UnscatteredDirection(const Incidence& incidence, Side side) {
    const Vec3& u = incidence.u;
    return side == Side::Reflection ? Vec3{-u.x, -u.y, u.z} : Vec3{-u.x, u.y, u.z};
}

RayFrameAxes RayFrameAbout(const Vec3& k, bool normal) {
    RayFrameAxes f;
    // Negating a zero x and y gives negative zeros, for which atan2 returns -180 degrees and both
    // transverse axes would flip. Fixed axes avoid this.
    if (normal) {
        f.k = {0.0, 0.0, 1.0};
        f.e1 = {1.0, 0.0, 0.0};
        f.e2 = {0.0, -1.0, 0.0};
        return f;
    }
    double rho = std::hypot(k.x, k.y), phi = std::atan2(k.y, k.x);
    double c = std::cos(phi), s = std::sin(phi);
    f.k = k;
    f.e1 = {k.z * c, k.z * s, -rho};
    f.e2 = {s, -c, 0.0};
    return f;
}

RayFrameAxes RayFrameOf(const Incidence& incidence, Side side) {
    return RayFrameAbout(UnscatteredDirection(incidence, side), incidence.normal);
}

Vec3 DirectionOf(const RayFrameAxes& f, double alpha, double beta) {
    // Offsets outside the unit disc get gamma 0 instead of a NaN; the result is then longer than a
    // unit vector.
    double gamma = std::sqrt(std::fmax(0.0, 1.0 - alpha * alpha - beta * beta));
    return {gamma * f.k.x + beta * f.e1.x + alpha * f.e2.x, gamma * f.k.y + beta * f.e1.y + alpha * f.e2.y,
            gamma * f.k.z + beta * f.e1.z + alpha * f.e2.z};
}

double PowerOfGridWithin(const Density& density, double radius) {
    double step = mvt::GridStep, sum = 0.0;
    // Values are summed after division by a power of two and scaled back once at the end, so that
    // partial sums do not overflow when the result itself would fit.
    int exponent = GridScaleExponent(density);
    for (int x = 0; x < Grid; ++x)
        for (int y = 0; y < Grid; ++y)
            if (std::hypot(AlphaFromCoordinate(x), BetaFromCoordinate(y)) <= radius)
                sum += TrapezoidWeight(x, y) * std::scalbn(density.at(x, y), -exponent);
    return std::scalbn(sum * step * step, exponent);
}

// An infinite radius admits every grid point.
double WindowPowerOfGrid(const Density& density) { return PowerOfGridWithin(density, INFINITY); }

}  // namespace probe
