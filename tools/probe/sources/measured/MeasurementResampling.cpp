#include "tools/probe/sources/measured/MeasurementResampling.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "tools/probe/sources/measured/TotalPowerError.h"
#include "tools/probe/system/FormatNumbers.h"
#include "tools/probe/system/Interrupts.h"

namespace probe::measured_import {

namespace {

// The points of `m` on `side` whose offsets about the unscattered direction of `in` lie in the window.
std::size_t PointsInWindow(const Measurement& m, const Incidence& in, Side side) {
    RayFrameAxes frame = RayFrameOf(in, side);
    std::size_t inside = 0;
    for (const MeasuredPoint& p : m.points) {
        Vec3 fileDirection = DirectionFromAngles(p.thetaDeg, p.phiDeg);
        if (SideOf(in, fileDirection) != side && std::fabs(fileDirection.z) >= 1e-12) continue;
        Vec3 d = ExitDirection(in, side, fileDirection);
        DirectionOffsets o = OffsetsOf(frame, d);
        inside += Dot(d, frame.k) > 0.0 && std::fabs(o.alpha) <= WindowHalfWidth &&
                  std::fabs(o.beta) <= WindowHalfWidth;
    }
    return inside;
}

// A measurement without a point in the window cannot make a bin. Where the incidence's azimuth half a
// turn away would put points there, the file most likely gives the azimuth of the light's travel (or of the
// specular direction) where this tool takes the azimuth towards the source: say so.
[[noreturn]] void RefuseOutsideWindow(const Resampled& r, std::size_t mirroredInside) {
    std::string mirrored;
    if (mirroredInside > 0)
        mirrored = FormatNumbers("; with the incidence's azimuth at %g deg instead, %.0f points would lie in it: the "
                                 "file seems to give the azimuth of the light's travel (or of the specular "
                                 "direction), where this tool takes phi_i as the azimuth towards the source, the "
                                 "specular lobe at phi_i + 180 deg; give the incidence's azimuth as %g deg",
                                 std::remainder(r.phiDeg + 180.0, 360.0), static_cast<double>(mirroredInside),
                                 std::remainder(r.phiDeg + 180.0, 360.0));
    throw std::runtime_error(r.where +
                             ": no point lies within the +-0.015 window about the unscattered "
                             "direction (incidence " +
                             FormatNumbers("%g, %g deg", r.incidentThetaDeg, r.phiDeg) +
                             "): the tables need the near-specular region" + mirrored);
}

}  // namespace

void ReleasePlacedPoints(Resampled* r) {
    std::vector<PlanePoint>().swap(r->projected);
    std::vector<PlanePoint>().swap(r->offsets);
}

void FreeGridIfSmall(Resampled* r) {
    std::size_t held = r->vertices.size() * sizeof(PlanePoint) + r->corners.size() * sizeof(r->corners[0]);
    if (held < r->grid.density.values.size() * sizeof(double)) std::vector<double>().swap(r->grid.density.values);
}

Density GridDensity(const Resampled& r) {
    if (!r.grid.density.values.empty()) return r.grid.density;
    return InterpolateOntoGrid(r.corners, r.vertices).density;
}

Resampled PlaceMeasurement(const MeasuredFile& file, const Measurement& m, Side side) {
    Resampled r;
    r.path = file.path, r.where = file.path + ":" + std::to_string(m.line);
    r.relative = file.relative;
    for (const MeasuredPoint& p : m.points) {
        r.firstLine = r.firstLine == 0 ? p.line : std::min(r.firstLine, p.line);
        r.lastLine = std::max(r.lastLine, p.line);
    }
    Incidence in = IncidenceFromAngles(m.thetaDeg, m.phiDeg);
    r.thetaDeg = in.thetaDeg, r.phiDeg = m.phiDeg, r.incidentThetaDeg = m.thetaDeg;
    RayFrameAxes frame = RayFrameOf(in, side);
    r.frame = frame;
    r.projected.reserve(m.points.size());
    r.offsets.reserve(m.points.size());
    bool inWindow = false;
    for (std::size_t i = 0; i < m.points.size(); ++i) {
        if (i % (1 << 16) == 0) StopIfInterrupted(StoppedImport);
        const MeasuredPoint& p = m.points[i];
        Vec3 fileDirection = DirectionFromAngles(p.thetaDeg, p.phiDeg);
        if (SideOf(in, fileDirection) != side && std::fabs(fileDirection.z) >= 1e-12) continue;
        Vec3 d = ExitDirection(in, side, fileDirection);
        // Signed values, noise below zero included: clipped only for the tables, once on the grid's vertices
        double value = p.value;
        if (value < 0.0) r.firstNegativeLine = r.negatives++ == 0 ? p.line : std::min(r.firstNegativeLine, p.line);
        double dz = std::fmax(0.0, d.z);
        double bsdf = file.kind == ValueKind::Dsf ? (dz > 1e-9 ? value / dz : 0.0) : value;
        r.projected.push_back({d.x, d.y, bsdf});
        // Offsets only for directions on k's side, where they are one-to-one
        DirectionOffsets o = OffsetsOf(frame, d);
        double gamma = Dot(d, frame.k);
        if (!(gamma > 0.0)) {
            r.offsets.push_back({NAN, NAN, 0.0});
            continue;
        }
        double density = file.kind == ValueKind::Dsf ? DensityFromDsf(value, gamma) : DensityFromBsdf(value, dz, gamma);
        r.offsets.push_back({o.alpha, o.beta, density});
        inWindow |= std::fabs(o.alpha) <= WindowHalfWidth && std::fabs(o.beta) <= WindowHalfWidth;
    }
    // Without points in the window a measurement cannot make a bin
    if (!inWindow) RefuseOutsideWindow(r, PointsInWindow(m, IncidenceFromAngles(m.thetaDeg, m.phiDeg + 180.0), side));
    return r;
}

void ResampleMeasurement(Resampled* r) {
    // One triangulation, of the projected directions: for the powers, and placed at the offsets for the grid;
    // each site's offsets are known before the sweep, which then runs with the placed points freed
    Triangles t = PlaceOnLattice(r->projected);
    r->vertices.assign(t.points.size(), PlanePoint{0.0, 0.0, 0.0});
    std::vector<int> shared(t.points.size(), 0);
    for (std::size_t i = 0; i < r->offsets.size(); ++i) {
        if (i % (1 << 16) == 0) StopIfInterrupted(StoppedImport);
        if (t.siteOfInput[i] < 0) continue;
        PlanePoint& v = r->vertices[t.siteOfInput[i]];
        v.x += r->offsets[i].x, v.y += r->offsets[i].y, v.value += r->offsets[i].value;
        ++shared[t.siteOfInput[i]];
    }
    for (std::size_t i = 0; i < r->vertices.size(); ++i)
        r->vertices[i].x /= shared[i], r->vertices[i].y /= shared[i], r->vertices[i].value /= shared[i];
    ReleasePlacedPoints(r);
    std::vector<int>().swap(shared);
    std::vector<int>().swap(t.siteOfInput);
    TriangulateSites(&t);
    AreaIntegral disc = IntegrateOverTriangles(t);
    r->discShare = disc.area / mvt::Pi, r->measuredPower = disc.integral;
    // Whether a core about k would be a beam to set aside, as --exclude-specular's checks at 0.25 deg judge
    if (!r->specular) r->core = JudgeSpecularCore(t, r->frame, SpecularCoreDeg);
    if (r->specular) {
        r->specularPower = FillSpecularSites(*r->specular, &t, &r->vertices);
        // The points in the cone measured the scatter there and any beam: a fill holding more is not the scatter
        if (!(r->specularPower >= 0.0))
            throw std::runtime_error(
                r->where + FormatNumbers(": --exclude-specular %g: the power law filled into the cone holds %.4g more "
                                         "power than the points in it measured (scatter and beam together), so it is "
                                         "not the scatter there: ",
                                         mvt::DegreesFromRadians(std::asin(r->specular->radius)), -r->specularPower) +
                "either no beam lies in the cone to set aside (leave --exclude-specular out), or the ring holds the "
                "beam's flank (give a larger --exclude-specular, just wider than the beam)");
        r->measuredPower -= r->specularPower;
    }
    // The gaps and the error of T from the values as filled: T is the scatter's
    AreaIntegral filled = r->specular ? IntegrateOverTriangles(t) : disc;
    r->spannedShare = (disc.area + disc.gapArea) / mvt::Pi, r->gapPower = filled.gapIntegral;
    TotalPowerEstimate estimate = EstimateTotalPowerError(t, r->frame.k.x, r->frame.k.y);
    r->totalPowerError = estimate.error * (filled.integral + filled.gapIntegral);
    r->coreFall = estimate.core.fall, r->coreReach = estimate.core.reach;
    r->corners = std::move(t.corners);
    std::vector<PlanePoint>().swap(t.points);
    // The window first: without grid points in the triangles it cannot make a bin
    GridResampling signedGrid;
    if (r->negatives > 0) signedGrid = InterpolateOntoGrid(r->corners, r->vertices);
    // Noise below zero counts as no light in the tables, which hold a density
    for (PlanePoint& v : r->vertices) v.value = std::fmax(0.0, v.value);
    r->grid = InterpolateOntoGrid(r->corners, r->vertices);
    if (r->grid.coverage <= 0.0) {
        // Points in the window that make no triangle over a grid point: too few, in a line, or all but coincident
        std::size_t inside = 0;
        for (const PlanePoint& v : r->vertices)
            inside += std::isfinite(v.x) && std::fabs(v.x) <= WindowHalfWidth && std::fabs(v.y) <= WindowHalfWidth;
        if (inside == 0) RefuseOutsideWindow(*r, 0);
        throw std::runtime_error(r->where + ": " + std::to_string(inside) + (inside == 1 ? " distinct point lies" :
                                 " distinct points lie") + " within the +-0.015 window about the unscattered direction "
                                 "(incidence " + FormatNumbers("%g, %g deg", r->incidentThetaDeg, r->phiDeg) +
                                 "), but they make no triangle that covers a grid point (too few, in one line, or "
                                 "too close together): the tables need points around the near-specular region");
    }
    if (r->specular) {
        r->specularFillRange = FillSpecularGrid(*r->specular, &r->grid.density);
        if (r->negatives > 0) FillSpecularGrid(*r->specular, &signedGrid.density);
    }
    r->signedWindowPower = WindowPowerOfGrid(r->negatives > 0 ? signedGrid.density : r->grid.density);
    r->clippingAdded = WindowPowerOfGrid(r->grid.density) - r->signedWindowPower;
    r->moments = MomentsOfDensity(r->grid.density);
}

}  // namespace probe::measured_import
