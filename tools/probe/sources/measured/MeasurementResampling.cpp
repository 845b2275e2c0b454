#include "tools/probe/sources/measured/MeasurementResampling.h"

#include <cmath>
#include <stdexcept>

#include "tools/probe/system/FormatNumbers.h"
#include "tools/probe/system/Interrupts.h"

namespace probe::measured_import {

namespace {

// A measurement without a point in the window cannot make a bin.
void RefuseOutsideWindow(const Resampled& r) {
    throw std::runtime_error(r.where + ": no point lies within the +-0.015 window about the unscattered "
                             "direction (incidence " + FormatNumbers("%g, %g deg", r.incidentThetaDeg, r.phiDeg) +
                             "): the tables need the near-specular region");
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
    r.where = file.path + ":" + std::to_string(m.line);
    r.relative = file.relative;
    Incidence in = IncidenceFromAngles(m.thetaDeg, m.phiDeg);
    r.thetaDeg = in.thetaDeg, r.phiDeg = m.phiDeg, r.incidentThetaDeg = m.thetaDeg;
    RayFrameAxes frame = RayFrameOf(in, side);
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
        r.negatives += value < 0.0;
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
    if (!inWindow) RefuseOutsideWindow(r);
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
        if (inside == 0) RefuseOutsideWindow(*r);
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
