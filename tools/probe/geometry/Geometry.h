// Geometry.h - the one definition of directions, frames, offsets and powers
// that every source of tables uses.
//
// Angles are in degrees. (theta, phi) is the unit vector
// (sin theta cos phi, sin theta sin phi, cos theta): theta from the sample's
// front normal (0 to 180), phi counter-clockwise seen from the front. The
// incident angles name u, the direction towards the source. Incidence from
// the back (theta above 90) is first turned to the front by the half turn
// about x, (x, y, z) -> (x, -y, -z), which is applied to the scattered
// directions too. A scattered direction on the source's side is reflection,
// one on the other side transmission.
//
// The exit frame, in which the light leaves towards +z, is the file's frame
// for reflection and the half turn of it for transmission (a rotation, not a
// mirror, so a lobe keeps its handedness). In it the unscattered direction is
// k = (-u_x, -u_y, u_z) for reflection and k = (-u_x, u_y, u_z) for
// transmission: the direction the host hands to the plug-in.
//
// With k = (rho cos phi_k, rho sin phi_k, n), the plug-in's ray frame is
// e1 = (n cos phi_k, n sin phi_k, -rho) and e2 = (sin phi_k, -cos phi_k, 0);
// a direction d = gamma k + beta e1 + alpha e2, gamma = sqrt(1 - alpha^2 - beta^2),
// so beta = d.e1 and alpha = d.e2. Below NormalIncidenceDeg the incidence is
// normal: k = (0, 0, 1) and phi_k = 0, whatever the signs of zeros.
//
// The tables are made from p(alpha, beta) = BSDF(d) d_z / gamma, the power per
// unit incident power per unit offset area (d Omega = d alpha d beta / gamma);
// a DSF value, BSDF times the cosine, stands for BSDF d_z. The window power W
// is the integral of p over the +-0.015 square the tables hold; the total
// power T is the integral of BSDF cos theta over the exit hemisphere, which is
// the integral of BSDF over the unit disc of projected directions (d_x, d_y).
#pragma once

#include <cmath>

#include "sampling/BinChoice.h"
#include "tables/ModelConstants.h"
#include "tables/ModelFacts.h"
#include "tools/probe/bins/BinTables.h"

namespace probe {

// Below this incidence angle the plug-in treats a ray as normal.
constexpr double NormalIncidenceDeg = mvt::SnapAngleDeg;
// Half the side of the square of offsets the tables hold.
constexpr double WindowHalfWidth = mvt::HalfWidth;

struct Vec3 {
    double x, y, z;
};
inline double Dot(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

enum class Side { Reflection, Transmission };
const char* SideName(Side side);

// The unit vector of (theta, phi) in degrees, and back (phi in -180..180).
Vec3 DirectionFromAngles(double thetaDeg, double phiDeg);
void AnglesFromDirection(const Vec3& d, double* thetaDeg, double* phiDeg);
// Its z alone, cos theta: all that decides the side of a direction.
double HeightFromTheta(double thetaDeg);

// The half turn about x: (x, y, z) -> (x, -y, -z).
inline Vec3 HalfTurn(const Vec3& v) { return {v.x, -v.y, -v.z}; }

// One incident direction as a source file gives it, turned to the front.
struct Incidence {
    Vec3 u;         // towards the source, on the front (u.z >= 0)
    bool fromBack;  // the file's incidence was from the back and was turned
    bool normal;    // theta below NormalIncidenceDeg
    double thetaDeg;  // from the front normal after turning, 0..90
};
Incidence IncidenceFromAngles(double thetaDeg, double phiDeg);

// The plug-in's ray frame about k, as its three axes in the exit frame. Not the
// plug-in's own form of it (sampling/RayFrame.h), which keeps the ray, rho and the
// azimuth's cosine and sine and turns offsets into a direction in one formula: the
// tool needs the axes themselves, to take offsets of a direction as well as the
// direction of offsets, so each keeps its own.
struct RayFrameAxes {
    Vec3 k, e1, e2;
};

// Where a scattered direction of the file's frame leaves, and its direction
// in the exit frame.
Side SideOf(const Incidence& incidence, const Vec3& fileDirection);
Vec3 ExitDirection(const Incidence& incidence, Side side, const Vec3& fileDirection);

// The unscattered direction k in the exit frame, and the ray frame about it.
Vec3 UnscatteredDirection(const Incidence& incidence, Side side);
RayFrameAxes RayFrameOf(const Incidence& incidence, Side side);
// The ray frame about an exit-frame k; `normal` forces k = (0, 0, 1), phi_k = 0.
RayFrameAxes RayFrameAbout(const Vec3& k, bool normal);

// Offsets of an exit-frame direction, and the direction of offsets. Not the
// sampler's mvt::Offsets, one draw with its sum of squares for the acceptance
// test: these are a direction's two components alone.
struct DirectionOffsets {
    double alpha, beta;
};
inline DirectionOffsets OffsetsOf(const RayFrameAxes& f, const Vec3& d) { return {Dot(d, f.e2), Dot(d, f.e1)}; }
Vec3 DirectionOf(const RayFrameAxes& frame, double alpha, double beta);

// The density p from a BSDF value at exit-frame cosine dz, or from a DSF value.
inline double DensityFromBsdf(double bsdf, double dz, double gamma) { return bsdf * dz / gamma; }
inline double DensityFromDsf(double dsf, double gamma) { return dsf / gamma; }

// The trapezoid rule's weight of grid point (x, y): half on each axis's edges.
inline double TrapezoidWeight(int x, int y) {
    return (x == 0 || x == Grid - 1 ? 0.5 : 1.0) * (y == 0 || y == Grid - 1 ? 0.5 : 1.0);
}

// The window power of a density held on the grid (trapezoid rule), and the
// power within `radius` of the unscattered direction; each sum is taken at
// the grid's scale (GridScaleExponent), so that it is infinite only where the
// true figure lies beyond the largest double.
double WindowPowerOfGrid(const Density& density);
double PowerOfGridWithin(const Density& density, double radius);

}  // namespace probe
