#include "tools/probe/sources/measured/MeasuredImport.h"
#include "tools/probe/system/FormatNumbers.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iostream>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <optional>

#include "tools/probe/sources/measured/BinInterpolation.h"
#include "tools/probe/geometry/Geometry.h"
#include "tools/probe/system/InputFile.h"
#include "tools/probe/system/Interrupts.h"
#include "tools/probe/system/OrderedTasks.h"
#include "tools/probe/system/Sha256.h"
#include "tools/probe/sources/measured/Triangulation.h"
#include "tools/probe/system/Utf8Path.h"
#include "tools/probe/sources/measured/AngleTableReader.h"
#include "tools/probe/sources/measured/GonioTextReader.h"
#include "tools/probe/sources/measured/SamplingCheck.h"
#include "tools/probe/sources/measured/SpecularExclusion.h"
#include "tools/probe/sources/measured/ValueScale.h"

namespace probe {

namespace {

const std::string StoppedImport = "the import of measured files was stopped; no table set was written";

// One measurement turned into offsets and resampled onto the grid.
struct Resampled {
    std::string where;  // file:line of its incidence
    double thetaDeg, phiDeg;  // theta turned to the front; phi as given
    double incidentThetaDeg;  // theta as given
    // Each point's projected direction with its BSDF, and its offsets with their density, until resampled
    std::vector<PlanePoint> projected, offsets;
    // Triangles over the projected directions, their vertices at the offsets
    std::vector<std::array<int, 3>> corners;
    std::vector<PlanePoint> vertices;
    // Its density on the grid; for a measurement whose grid is larger than its triangles, the
    // density's values are freed once resampled and made again from the triangles when its lobe
    // is averaged (GridDensity), so that thousands of small measurements do not hold a grid each
    GridResampling grid;
    LobeMoments moments;
    double discShare = 0.0, measuredPower = 0.0;
    int negatives = 0;
    // The window power that setting negative values to 0 added, and the signed window power
    double clippingAdded = 0.0, signedWindowPower = 0.0;
    bool relative = false;  // values in an unknown scale, not yet scaled by --total-power
    // With --exclude-specular: the fill, the power set aside, and the window power the power law adds over the flat fill
    std::optional<SpecularFill> specular;
    double specularPower = 0.0, specularFillRange = 0.0;
    std::exception_ptr failure;  // why it could not be resampled, thrown only if a bin uses it
};

void RefuseOutsideWindow(const Resampled& r) {
    throw std::runtime_error(r.where + ": no point lies within the +-0.015 window about the unscattered "
                             "direction (incidence " + FormatNumbers("%g, %g deg", r.incidentThetaDeg, r.phiDeg) +
                             "): the tables need the near-specular region");
}

void ReleasePlacedPoints(Resampled* r) {
    std::vector<PlanePoint>().swap(r->projected);
    std::vector<PlanePoint>().swap(r->offsets);
}

// Free the grid's values of a measurement whose triangles are smaller than its grid; GridDensity
// makes them again from the triangles, exactly as they were. (Not for values scaled after the
// interpolation, by --total-power: made again, they would differ in their last bits.)
void FreeGridIfSmall(Resampled* r) {
    std::size_t held = r->vertices.size() * sizeof(PlanePoint) + r->corners.size() * sizeof(r->corners[0]);
    if (held < r->grid.density.values.size() * sizeof(double)) std::vector<double>().swap(r->grid.density.values);
}

// A measurement's density on the grid: kept, or made again from its triangles.
Density GridDensity(const Resampled& r) {
    if (!r.grid.density.values.empty()) return r.grid.density;
    return InterpolateOntoGrid(r.corners, r.vertices).density;
}

// The measurements at one incidence angle, averaged.
struct Lobe {
    double thetaDeg;
    std::vector<Resampled*> members;
    Density density;
    double coverage = 0.0, measuredPower = 0.0, discShare = 0.0;
    std::optional<double> totalPower;
};

// Place each point of a measurement: its projected direction with its BSDF, and its offsets with their density.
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

// Triangulate a placed measurement and interpolate it onto the grid.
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

// Scale a relative measurement so that its total power is `total`; it then
// has a known scale. Throws where the points leave the total unknown.
void ScaleToTotalPower(Resampled* r, double total) {
    if (r->discShare < KnownTotalShare || !(r->measuredPower > 0.0))
        throw std::runtime_error(r->where + FormatNumbers(": --total-power needs the total power of the points, but "
                                                          "they cover %.3g %% of the exit hemisphere (at least %g %% "
                                                          "is needed)",
                                                          100.0 * r->discShare, 100.0 * KnownTotalShare));
    double scale = total / r->measuredPower;
    for (PlanePoint& v : r->vertices) v.value *= scale;
    r->clippingAdded *= scale, r->signedWindowPower *= scale;
    r->specularPower *= scale, r->specularFillRange *= scale;
    if (r->specular) r->specular->a *= scale, r->specular->edgeBsdf *= scale;
    for (double& value : r->grid.density.values) value *= scale;
    r->measuredPower = total;
    r->relative = false;
}

// A core this close to the unscattered direction (0.25 deg) holding more than
// half the window's power is a specular beam, or a very narrow diffuser.
constexpr double SpecularCoreRadius = mvt::RadiansFromDegrees(0.25);
constexpr double SpecularCoreShare = 0.5;

// One measurement's points as a bin uses them, moved or where they were, with
// their weight in the bin and what their grid holds.
struct BinMember {
    const Resampled* from;
    std::vector<PlanePoint> moved;  // empty where the points are not moved
    double weight;
    GridResampling grid;
    const std::vector<PlanePoint>& Vertices() const { return moved.empty() ? from->vertices : moved; }
};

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
        for (std::size_t i = 0; i < density->values.size(); ++i) density->values[i] += m.weight * m.grid.density.values[i];
        coverage += m.weight * m.grid.coverage;
    }
    return coverage;
}

std::string AngleList(const std::vector<double>& angles) {
    std::string list;
    for (double a : angles) list += (list.empty() ? "" : ", ") + FormatNumbers("%g", a);
    return list;
}

}  // namespace

namespace {

// Which sides the points of `f` hold (reflection, transmission); grazing points count for neither.
std::array<bool, 2> SidesOf(const MeasuredFile& f) {
    std::array<bool, 2> here = {false, false};
    for (const Measurement& m : f.measurements) {
        Incidence in = IncidenceFromAngles(m.thetaDeg, m.phiDeg);
        for (const MeasuredPoint& p : m.points) {
            // The side depends on the direction's z alone
            Vec3 d{0.0, 0.0, HeightFromTheta(p.thetaDeg)};
            if (std::fabs(d.z) < 1e-12) continue;
            here[SideOf(in, d) == Side::Transmission] = true;
        }
    }
    return here;
}

// Which sides the points of `f` hold, as SidesOf; throws naming the file when it holds both.
std::array<bool, 2> SidesHeld(const MeasuredFile& f) {
    std::array<bool, 2> here = SidesOf(f);
    if (here[0] && here[1])
        throw std::runtime_error(f.path + ": holds both reflection and transmission points: choose one with "
                                          "--side reflection or --side transmission");
    return here;
}

// The one side that the files' sides held name; throws when they name both.
Side SideOfFiles(const std::vector<std::array<bool, 2>>& held) {
    bool seen[2] = {false, false};
    for (const std::array<bool, 2>& here : held) seen[0] |= here[0], seen[1] |= here[1];
    if (seen[0] && seen[1])
        throw std::runtime_error("the files hold reflection and transmission: choose one with --side");
    return seen[1] ? Side::Transmission : Side::Reflection;
}

}  // namespace

Side ChooseSide(const std::vector<MeasuredFile>& files, const std::string& requested) {
    if (requested == "reflection") return Side::Reflection;
    if (requested == "transmission") return Side::Transmission;
    // Without --side the data must hold one side only
    std::vector<std::array<bool, 2>> held;
    for (const MeasuredFile& f : files) held.push_back(SidesHeld(f));
    return SideOfFiles(held);
}


// The layout named by the first non-blank line of `in`; throws naming the file and line.
static std::string RecogniseFileLayout(std::istream& in, const std::string& path) {
    std::string line, layout;
    LineReader reader(in, path);
    while (reader.Next(&line))
        if (!TrimBlanks(line).empty()) {
            layout = RecogniseLayout(line);
            if (layout.empty())
                throw ParseError(path, reader.LineNumber(),
                                 "neither a goniophotometer text file (header lines starting with #) nor an angle "
                                 "table (keyword lines, then VARS)");
            break;
        }
    if (layout.empty()) throw ParseError(path, 0, "the file is empty");
    return layout;
}

MeasuredFile ReadMeasuredFile(const std::string& path, const ParseOptions& options) {
    // Only regular files: a pipe or a device could block or never end
    fs::path file = PathFromUtf8(path);
    RequireInputFile(file);
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error(path + ": cannot be opened");
    std::string layout = RecogniseFileLayout(in, path);
    in.clear();
    in.seekg(0);
    return layout == "angle table" ? ParseAngleTable(in, path, options) : ParseGonioText(in, path, options);
}

// The two arguments that name one file, if any: first by size, then by identity,
// so that a thousand files cost a thousand look-ups.
static std::optional<std::pair<std::size_t, std::size_t>> FindRepeatedFile(const std::vector<std::string>& files) {
    std::map<std::uintmax_t, std::vector<std::size_t>> bySize;
    for (std::size_t i = 0; i < files.size(); ++i) {
        std::error_code error;
        std::uintmax_t size = fs::file_size(PathFromUtf8(files[i]), error);
        if (error) continue;  // refused with its reason when it is read
        for (std::size_t earlier : bySize[size])
            if (fs::equivalent(PathFromUtf8(files[earlier]), PathFromUtf8(files[i]), error)) return std::pair(earlier, i);
        bySize[size].push_back(i);
    }
    return std::nullopt;
}

static std::string Ordinal(std::size_t index) {
    std::size_t n = index + 1;
    const char* suffix = n % 100 / 10 == 1 ? "th" : n % 10 == 1 ? "st" : n % 10 == 2 ? "nd" : n % 10 == 3 ? "rd" : "th";
    return std::to_string(n) + suffix;
}

std::string FindMeasuredUsageProblem(const MeasuredOptions& options) {
    // One file given twice would be averaged with itself
    if (auto repeated = FindRepeatedFile(options.files))
        return "--measured: the " + Ordinal(repeated->first) + " file, " + options.files[repeated->first] +
               ", and the " + Ordinal(repeated->second) + ", " + options.files[repeated->second] +
               ", are the same file; give each measured file once";
    // Options of angle tables need one among the files
    if (options.column.empty() && !options.degrees) return std::string();
    std::vector<std::string> gonio;
    for (const std::string& path : options.files) {
        std::ifstream in(PathFromUtf8(path), std::ios::binary);
        try {
            if (RecogniseFileLayout(in, path) != "goniophotometer text") return std::string();
            gonio.push_back(path);
        } catch (const std::runtime_error&) {
            return std::string();  // refused with its line when it is read
        }
    }
    if (gonio.empty()) return std::string();
    std::size_t others = gonio.size() - 1;
    std::string named = gonio.front() + (others > 0 ? " (and " + std::to_string(others) +
                                                          (others == 1 ? " other file)" : " other files)")
                                                    : std::string());
    std::string what = gonio.size() > 1 ? " are goniophotometer text files" : " is a goniophotometer text file";
    if (!options.column.empty())
        return "--column " + options.column + ": " + named + what +
               ", with one value column named by its #format line; --column chooses among the value columns of "
               "angle tables (VARS ...) only: leave it out";
    if (options.degrees)
        return "--degrees: " + named + what + ", whose angles are always in degrees; --degrees is for angle "
               "tables (VARS ...) in degrees only: leave it out";
    return std::string();
}

namespace {

// What the command line says about every file, as the readers take it.
ParseOptions ParseOptionsOf(const MeasuredOptions& options) {
    ParseOptions parse;
    if (options.units == "bsdf") parse.units = ValueKind::Bsdf;
    if (options.units == "dsf") parse.units = ValueKind::Dsf;
    parse.relative = options.units == "relative";
    parse.wavelengthUm = options.wavelengthUm;
    parse.degrees = options.degrees, parse.column = options.column;
    return parse;
}

// Refuse data that hold no light.
void RequireLight(const MeasuredFile& file) {
    bool lit = false;
    for (const Measurement& m : file.measurements)
        for (const MeasuredPoint& p : m.points) lit |= p.value != 0.0;
    if (!lit)
        throw ParseError(file.path, file.measurements.front().line, "every value is zero: there is no lobe to tabulate");
}

// One file's share of the import. A first task reads the file and places
// each measurement (to check it, and to learn its angle), keeping the file's
// points only while the points kept by all files stay below KeptPointsLimit;
// once every file is read, the bins' angles say which measurements a bin is
// made from, and a second task places and resamples those alone, reading the
// file again where its points were not kept (and refusing it if it changed
// meanwhile). Failures are kept, not thrown, so that the import throws the one
// a lone thread would have met first: every file read, then placed, then
// resampled; a measurement no bin is made from is never resampled.
struct FileImport {
    MeasuredFile file;
    bool pointsKept = false;
    std::string sha256;
    std::array<bool, 2> sides = {false, false};  // reflection, transmission
    std::optional<Side> placedOn;                // empty until read and its side known
    double largestValue = 0.0;                   // the largest finite magnitude of its values
    std::vector<Resampled> measurements;         // placed and their points freed, until resampled
    std::exception_ptr readFailure, sideFailure, placeFailure, hashFailure;
};

// The most points all files keep between reading and resampling (of 32 bytes each, 512 MB
// in all): 14 files of a million points are read once. Beyond it a file's points are read
// again when it is resampled. The test hook SCATTER_PROBE_TEST_KEPT_POINTS=N sets another,
// so that files are read again.
long long KeptPointsLimit() {
    static const long long limit = [] {
        const char* hook = std::getenv("SCATTER_PROBE_TEST_KEPT_POINTS");
        return hook ? std::atoll(hook) : 1LL << 24;
    }();
    return limit;
}

// Keep what `throw;` rethrows in `slot`, unless it is an interrupt.
void KeepFailure(std::exception_ptr* slot) {
    try {
        throw;
    } catch (const Interrupted&) {
        throw;
    } catch (...) {
        *slot = std::current_exception();
    }
}

// Read one file and place its measurements; `side` is --side, or the side its points hold.
// `kept` counts the points all files keep.
void ReadAndPlaceFile(const std::string& path, const ParseOptions& parse, std::optional<Side> side,
                      std::atomic<long long>* kept, FileImport* f) {
    *f = FileImport();
    try {
        f->file = ReadMeasuredFile(path, parse);
        RequireLight(f->file);
        f->largestValue = LargestValue(f->file);
    } catch (...) {
        KeepFailure(&f->readFailure);
        return;
    }
    try {
        f->sha256 = Sha256OfFile(PathFromUtf8(path));
    } catch (...) {
        KeepFailure(&f->hashFailure);
    }
    try {
        if (!side) f->sides = SidesHeld(f->file);
    } catch (...) {
        KeepFailure(&f->sideFailure);
        return;
    }
    f->placedOn = side ? *side : f->sides[1] ? Side::Transmission : Side::Reflection;
    // A file of the other side alone has no point in any window of this one: say which side it holds
    if (side) {
        std::array<bool, 2> held = SidesOf(f->file);
        bool transmission = *side == Side::Transmission;
        if (!held[transmission] && held[!transmission]) {
            Side other = transmission ? Side::Reflection : Side::Transmission;
            f->placeFailure = std::make_exception_ptr(std::runtime_error(
                path + ": holds no point on the " + SideName(*side) + " side (--side " + SideName(*side) +
                "), only " + SideName(other) + " points: leave --side out, or give --side " + SideName(other)));
            return;
        }
    }
    long long points = 0;
    for (const Measurement& m : f->file.measurements) {
        points += static_cast<long long>(m.points.size());
        try {
            f->measurements.push_back(PlaceMeasurement(f->file, m, *f->placedOn));
        } catch (...) {
            KeepFailure(&f->placeFailure);
            return;
        }
        Resampled& r = f->measurements.back();
        ReleasePlacedPoints(&r);
        std::vector<double>().swap(r.grid.density.values);
    }
    for (long long now = *kept; now + points <= KeptPointsLimit();)
        if (kept->compare_exchange_weak(now, now + points)) {
            f->pointsKept = true;
            return;
        }
    for (Measurement& m : f->file.measurements) std::vector<MeasuredPoint>().swap(m.points);
}

// Place and resample the measurements of a read file that `used` names, into `slots`.
void ResampleFile(const std::string& path, const ParseOptions& parse, const MeasuredOptions& options, int scale,
                  const std::vector<char>& used, FileImport* f, Resampled* slots) {
    if (!f->pointsKept) {
        MeasuredFile again = ReadMeasuredFile(path, parse);
        if (Sha256OfFile(PathFromUtf8(path)) != f->sha256 || again.measurements.size() != f->file.measurements.size())
            throw std::runtime_error(path + ": changed while it was read; run again once nothing writes it");
        for (std::size_t m = 0; m < again.measurements.size(); ++m)
            f->file.measurements[m].points = std::move(again.measurements[m].points);
    }
    for (std::size_t m = 0; m < f->file.measurements.size(); ++m) {
        std::vector<MeasuredPoint> points = std::move(f->file.measurements[m].points);
        if (!used[m]) continue;
        Measurement placing = f->file.measurements[m];
        placing.points = std::move(points);
        ScaleValues(&placing, scale);
        Resampled r = PlaceMeasurement(f->file, placing, *f->placedOn);
        std::vector<MeasuredPoint>().swap(placing.points);
        try {
            if (options.excludeSpecularDeg > 0.0)
                r.specular = FitSpecularFill(r.projected,
                                             RayFrameOf(IncidenceFromAngles(placing.thetaDeg, placing.phiDeg), *f->placedOn),
                                             options.excludeSpecularDeg, options.resolutionDeg, r.where);
            ResampleMeasurement(&r);
            if (r.relative && options.totalPower) ScaleToTotalPower(&r, *options.totalPower);
            else FreeGridIfSmall(&r);
        } catch (...) {
            KeepFailure(&r.failure);
            ReleasePlacedPoints(&r);
            std::vector<double>().swap(r.grid.density.values);
        }
        slots[m] = std::move(r);
    }
}

// Read and place every file, `options.threads` at a time; throws what a lone
// thread would have met first. Returns the side the points are taken from.
Side ReadAndPlaceFiles(const MeasuredOptions& options, const ParseOptions& parse, std::vector<FileImport>* imports) {
    std::optional<Side> requested;
    if (options.side == "reflection") requested = Side::Reflection;
    if (options.side == "transmission") requested = Side::Transmission;
    imports->assign(options.files.size(), FileImport());
    // Once a file cannot be read the files after it decide nothing
    std::atomic<std::size_t> firstUnread{options.files.size()};
    std::atomic<long long> kept{0};
    std::atomic<int> done{0};
    std::mutex progress;
    std::vector<std::exception_ptr> stopped = RunOrderedTasks(
        options.files.size(), options.threads,
        [&](std::size_t i) {
            ReadAndPlaceFile(options.files[i], parse, requested, &kept, &(*imports)[i]);
            if ((*imports)[i].readFailure)
                for (std::size_t first = firstUnread; i < first && !firstUnread.compare_exchange_weak(first, i);) {
                }
            if (options.progress) {
                std::lock_guard<std::mutex> hold(progress);
                std::cerr << "\rread " << ++done << " of " << options.files.size() << " files" << std::flush;
            }
        },
        [&](std::size_t i) { return i > firstUnread; });
    StopIfInterrupted(StoppedImport);
    for (const std::exception_ptr& e : stopped)
        if (e) std::rethrow_exception(e);
    for (const FileImport& f : *imports)
        if (f.readFailure) std::rethrow_exception(f.readFailure);
    Side side = requested ? *requested : Side::Reflection;
    if (!requested) {
        std::vector<std::array<bool, 2>> held;
        for (const FileImport& f : *imports) {
            if (f.sideFailure) std::rethrow_exception(f.sideFailure);
            held.push_back(f.sides);
        }
        side = SideOfFiles(held);
        // A file of grazing points alone was placed on reflection; on transmission it is placed again
        for (std::size_t i = 0; i < imports->size(); ++i)
            if ((*imports)[i].placedOn != side) ReadAndPlaceFile(options.files[i], parse, side, &kept, &(*imports)[i]);
    }
    for (const FileImport& f : *imports)
        if (f.placeFailure) std::rethrow_exception(f.placeFailure);
    return side;
}

// Resample the measurements that `used` names (one flag per measurement of `placed`, in
// file order), `options.threads` files at a time.
void ResampleFiles(const MeasuredOptions& options, const ParseOptions& parse, int scale, const std::vector<char>& used,
                   std::vector<FileImport>* imports, std::vector<Resampled>* placed) {
    std::vector<std::size_t> first(imports->size() + 1, 0);
    for (std::size_t i = 0; i < imports->size(); ++i) first[i + 1] = first[i] + (*imports)[i].file.measurements.size();
    std::atomic<int> done{0};
    std::mutex progress;
    std::vector<std::exception_ptr> failed = RunOrderedTasks(imports->size(), options.threads, [&](std::size_t i) {
        std::vector<char> mine(used.begin() + first[i], used.begin() + first[i + 1]);
        if (std::find(mine.begin(), mine.end(), 1) == mine.end()) {
            for (Measurement& m : (*imports)[i].file.measurements) std::vector<MeasuredPoint>().swap(m.points);
            return;
        }
        ResampleFile(options.files[i], parse, options, scale, mine, &(*imports)[i], placed->data() + first[i]);
        if (options.progress) {
            std::lock_guard<std::mutex> hold(progress);
            std::cerr << "\rresampled the measurements of " << ++done << " files" << std::flush;
        }
    });
    StopIfInterrupted(StoppedImport);
    for (const std::exception_ptr& e : failed)
        if (e) std::rethrow_exception(e);
}

// The placed measurements gathered by incidence angle, in ascending order,
// whatever order the files came in: those within MatchDeg of a bin's angle
// serve that bin together (19.96 and 20.04 deg both serve 20 deg); the others
// join the first angle below them within MatchDeg. A lobe's angle is its members' mean.
std::vector<Lobe> GatherLobes(std::vector<Resampled>& placed) {
    std::vector<Resampled*> order;
    for (Resampled& r : placed) order.push_back(&r);
    std::stable_sort(order.begin(), order.end(), [](const Resampled* a, const Resampled* b) { return a->thetaDeg < b->thetaDeg; });
    auto binOf = [](double deg) {
        for (int k = 0; k < BinCount; ++k)
            if (std::fabs(deg - BinAngleDeg(k)) <= MatchDeg) return k;
        return -1;
    };
    std::vector<Lobe> lobes;
    double first = 0.0;  // the lowest angle of the last lobe
    for (Resampled* r : order) {
        int bin = binOf(r->thetaDeg);
        bool joins = !lobes.empty() && (bin >= 0 ? binOf(first) == bin : binOf(first) < 0 && r->thetaDeg - first <= MatchDeg);
        if (!joins) lobes.push_back(Lobe{r->thetaDeg, {}, Density(), 0, 0, 0, {}}), first = r->thetaDeg;
        lobes.back().members.push_back(r);
    }
    for (Lobe& lobe : lobes) {
        double sum = 0.0;
        for (const Resampled* r : lobe.members) sum += r->thetaDeg;
        lobe.thetaDeg = sum / lobe.members.size();
    }
    return lobes;
}

// A lobe's measurements gathered into groups of those that `same` says are alike, in the order first met.
using SameMeasurement = std::function<bool(const Resampled&, const Resampled&)>;
std::vector<std::vector<const Resampled*>> GroupsOf(const Lobe& lobe, const SameMeasurement& same) {
    std::vector<std::vector<const Resampled*>> groups;
    for (const Resampled* r : lobe.members) {
        auto group = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return same(*g.front(), *r); });
        if (group == groups.end()) groups.push_back({r});
        else group->push_back(r);
    }
    return groups;
}

bool SameAngle(const Resampled& a, const Resampled& b) { return std::fabs(a.thetaDeg - b.thetaDeg) <= 1e-9; }

// One azimuth where they differ by whole turns.
bool SameAzimuth(const Resampled& a, const Resampled& b) {
    return std::fabs(std::remainder(a.phiDeg - b.phiDeg, 360.0)) <= MatchDeg;
}

// The distinct incidence angles of a lobe's measurements, ascending.
std::vector<double> DistinctAngles(const Lobe& lobe) {
    std::vector<double> angles;
    for (const auto& group : GroupsOf(lobe, SameAngle)) angles.push_back(group.front()->thetaDeg);
    std::sort(angles.begin(), angles.end());
    return angles;
}

// A bin served by measurements at several angles within MatchDeg of its own: say so, and record them.
void NoteNearAngles(const Lobe& lobe, BinRecord* b) {
    std::vector<double> angles = DistinctAngles(lobe);
    if (angles.size() < 2) return;
    b->figures["measured_at_deg"] = angles;
    b->Warn("near-angles", "measurements at " + AngleList(angles) +
                               FormatNumbers(" deg all lie within %g deg of the bin's %g deg: each serves it, averaged "
                                             "in the ray frame (as several azimuths are)",
                                             MatchDeg, *b->angleDeg));
}

// A bin whose lobe holds one incidence (angle and azimuth) measured more than once: averaged as any
// other, but said, naming where each was measured, as one file copied under two names or two samples
// given by mistake look just so.
void NoteRepeatedIncidences(const Lobe& lobe, BinRecord* b) {
    for (const auto& group : GroupsOf(lobe, [](const Resampled& x, const Resampled& y) {
             // At normal incidence every azimuth is one
             return SameAngle(x, y) && (x.thetaDeg < NormalIncidenceDeg || SameAzimuth(x, y));
         })) {
        if (group.size() < 2) continue;
        std::string where;
        for (const Resampled* r : group) where += (where.empty() ? "" : ", ") + r->where;
        b->Warn("repeated-incidence",
                FormatNumbers("incidence %g, %g deg was measured %.0f times (", group.front()->incidentThetaDeg,
                              group.front()->phiDeg, static_cast<double>(group.size())) +
                    where +
                    "): they are averaged into this bin; if one measurement was given under two names, or two "
                    "samples were given by mistake, give each measurement once");
    }
}

// How far apart the resampled measurements of one lobe are: the largest
// difference of centres and of widths, per axis [alpha, beta].
struct MemberSpread {
    double centre[2], width[2];
};

// Empty when fewer than two were resampled.
std::optional<MemberSpread> SpreadOf(const Lobe& lobe) {
    std::vector<const Resampled*> done;
    for (const Resampled* r : lobe.members)
        if (r->grid.coverage > 0.0) done.push_back(r);
    if (done.size() < 2) return std::nullopt;
    double low[4], high[4];
    for (std::size_t i = 0; i < done.size(); ++i) {
        const LobeMoments& m = done[i]->moments;
        double v[4] = {m.centreAlpha, m.centreBeta, m.sdAlpha, m.sdBeta};
        for (int a = 0; a < 4; ++a) low[a] = i == 0 ? v[a] : std::fmin(low[a], v[a]), high[a] = i == 0 ? v[a] : std::fmax(high[a], v[a]);
    }
    return MemberSpread{{high[0] - low[0], high[1] - low[1]}, {high[2] - low[2], high[3] - low[3]}};
}

std::string AzimuthSpread(const Lobe& lobe) {
    std::optional<MemberSpread> spread = SpreadOf(lobe);
    if (!spread) return std::string();
    return FormatNumbers("; between them the centre differs by up to %.5f in alpha and %.5f in beta, ",
                         spread->centre[0], spread->centre[1]) +
           FormatNumbers("the width by up to %.5f and %.5f", spread->width[0], spread->width[1]);
}

// The distinct azimuths of a lobe's measurements: one where they differ by
// whole turns, and one at normal incidence, where every azimuth is one.
std::vector<double> DistinctAzimuths(const Lobe& lobe) {
    std::vector<double> phis;
    for (const auto& group : GroupsOf(lobe, SameAzimuth)) phis.push_back(group.front()->phiDeg);
    if (lobe.thetaDeg < NormalIncidenceDeg) phis.resize(std::min<std::size_t>(phis.size(), 1));
    return phis;
}

// Repeats of one incidence are averaged too, but only other azimuths are worth a warning.
void WarnOfAzimuths(const std::vector<Lobe>& lobes, MadeSet* set) {
    for (const Lobe& lobe : lobes) {
        std::vector<double> phis = DistinctAzimuths(lobe);
        if (phis.size() > 1)
            set->warnings.push_back(FormatNumbers("incidence %g deg was measured at several azimuths (", lobe.thetaDeg) +
                                    AngleList(phis) +
                                    " deg): they are averaged in the ray frame, as the tables follow the plane of "
                                    "incidence; an anisotropic sample's differences are lost" +
                                    AzimuthSpread(lobe));
    }
}

// A bin made from measurements at several azimuths records them and how far apart they are.
void RecordAzimuthSpread(const Lobe& lobe, BinRecord* b) {
    std::vector<double> phis = DistinctAzimuths(lobe);
    std::optional<MemberSpread> spread = SpreadOf(lobe);
    if (phis.size() < 2 || !spread) return;
    b->figures["azimuths_deg"] = phis;
    b->figures["azimuth_spread"] = {{"centre", {spread->centre[0], spread->centre[1]}},
                                    {"width", {spread->width[0], spread->width[1]}}};
}

// Each bin from its measured angle, between two, or from the nearest; throws naming the missing angles.
std::array<AngleChoice, BinCount> ChooseBinAngles(const std::vector<double>& measuredDeg, const std::string& extend) {
    std::vector<double> missing;
    std::array<AngleChoice, BinCount> choices;
    for (int k = 0; k < BinCount; ++k) {
        choices[k] = ChooseMeasuredAngles(measuredDeg, BinAngleDeg(k), ExtensionNamed(extend));
        if (choices[k].kind == AngleChoice::Missing) missing.push_back(BinAngleDeg(k));
    }
    if (!missing.empty())
        throw std::runtime_error("no measurement at or on both sides of " + AngleList(missing) +
                                 " deg (measured: " + AngleList(measuredDeg) +
                                 " deg): measure those angles, or add --extend shift-invariant (or --extend nearest) to serve them "
                                 "from the nearest one");
    return choices;
}

// Average the resampled measurements at each angle a bin is made from; the others change nothing.
void ResampleUsedLobes(std::vector<Lobe>& lobes, const std::array<AngleChoice, BinCount>& choices) {
    std::vector<char> used(lobes.size(), 0);
    for (const AngleChoice& c : choices) used[c.lower] = used[c.upper] = 1;
    for (std::size_t l = 0; l < lobes.size(); ++l) {
        Lobe& lobe = lobes[l];
        double n = static_cast<double>(lobe.members.size());
        for (Resampled* r : lobe.members) {
            // No bin is made from the others: they change nothing in the set
            if (!used[l]) continue;
            if (r->failure) std::rethrow_exception(r->failure);
            Density grid = GridDensity(*r);
            for (std::size_t i = 0; i < lobe.density.values.size(); ++i) lobe.density.values[i] += grid.values[i] / n;
            lobe.coverage += r->grid.coverage / n;
            lobe.measuredPower += r->measuredPower / n;
            lobe.discShare += r->discShare / n;
        }
        if (lobe.discShare >= KnownTotalShare) lobe.totalPower = lobe.measuredPower;
    }
}

// Judge how well the members sample the bin's lobe, and warn where they do not.
void JudgeBinSampling(const std::vector<BinMember>& members, const Density& density, BinRecord* b) {
    double spreadAlpha = 0.0, spreadBeta = 0.0;
    for (const BinMember& m : members) spreadAlpha += m.weight * m.grid.spreadAlpha, spreadBeta += m.weight * m.grid.spreadBeta;
    LobeMoments interpolated = MomentsOfDensity(density);
    SamplingRecord s = JudgeSampling(interpolated, spreadAlpha, spreadBeta);
    // A stand-in Gaussian of widths the points do not resolve tells nothing of the power error
    if (!SamplingResolved(s)) s.powerError = std::numeric_limits<double>::quiet_NaN();
    for (const BinMember& m : members)
        if (SamplingResolved(s)) s.powerError += m.weight * GaussianPowerError(m.from->corners, m.Vertices(), interpolated);
    b->sampling = s;
    if (!s.adequate) b->Warn(warning_kind::UnderSampled, UnderSampledWarning(s));
    else if (std::fabs(s.powerError) > MaxPowerError) b->Warn(warning_kind::SamplingMovesPower, SamplingMovesPowerWarning(s));
}

// What --exclude-specular set aside from the members, and the bracket on W it
// leaves; powers are null where the values are relative.
void RecordSpecularAside(const std::vector<BinMember>& members, BinRecord* b) {
    if (!members.front().from->specular) return;
    double aside = 0.0, range = 0.0;
    nlohmann::json fills = nlohmann::json::array();
    for (const BinMember& m : members) {
        aside += m.weight * m.from->specularPower, range += m.weight * m.from->specularFillRange;
        fills.push_back(SpecularFillJson(*m.from->specular, m.from->where));
    }
    b->figures["specular_power"] = b->windowPower ? nlohmann::json(aside) : nlohmann::json(nullptr);
    b->figures["window_power_range"] = nullptr;
    b->figures["specular_fill"] = fills;
    if (!b->windowPower) return;
    double w = *b->windowPower;
    b->figures["window_power_range"] = {std::fmin(w, w - range), std::fmax(w, w - range)};
    // W is an estimate of what lay under the peak: say of what, and how far it may be off
    b->Warn("specular-fill", FormatNumbers("W = %.4g is the scatter's with the power law under the peak set aside "
                                           "(--exclude-specular) continued to the resolution; with the flat fill at the "
                                           "cone's edge it is %.4g (window_power_range); the peak held %.4g "
                                           "(specular_power)",
                                           w, w - range, aside));
}

// How much a member's window power grew as its points were moved (1 where they were not).
double MovedPowerScale(const BinMember& m) {
    if (m.moved.empty()) return 1.0;
    double before = WindowPowerOfGrid(GridDensity(*m.from));
    return before > 0.0 ? WindowPowerOfGrid(m.grid.density) / before : 1.0;
}

// Record which extension served a bin, and from which angle.
void NoteExtension(Extension extension, double fromDeg, BinRecord* b) {
    b->figures["extension"] = ExtensionName(extension);
    b->figures["extended_from_deg"] = fromDeg;
}

// A bin served by the shift-invariant extension: what it was made from, and what it cannot know.
void NoteShiftInvariant(double fromDeg, BinRecord* b) {
    NoteExtension(Extension::ShiftInvariant, fromDeg, b);
    b->madeFrom = FormatNumbers("shift-invariant extension from %g deg", fromDeg);
    double change =
        std::pow(std::cos(mvt::RadiansFromDegrees(*b->angleDeg)) / std::cos(mvt::RadiansFromDegrees(fromDeg)), 2) - 1.0;
    b->Warn("shift-invariant", FormatNumbers("no measurement at %g deg: the lobe measured at %g deg serves it with its "
                                             "BSDF held fixed as a function of b - b0 (--extend shift-invariant), as "
                                             "the ABg model assumes; ",
                                             *b->angleDeg, fromDeg) +
                                   FormatNumbers("a Rayleigh-Rice surface's W would differ from this one's by %+.1f %% "
                                                 "((cos %g / cos %g)^2 - 1)",
                                                 100.0 * change, *b->angleDeg, fromDeg));
    // Held fixed in b - b0, the BSDF moves with b0 by the difference of the sines, and so does the unit disc the
    // points cover: at the bin's angle a crescent of the exit disc that wide takes its BSDF from beyond the
    // measured hemisphere's edge, where no point is, while the points moved past the far edge leave it
    double shift =
        std::fabs(std::sin(mvt::RadiansFromDegrees(*b->angleDeg)) - std::sin(mvt::RadiansFromDegrees(fromDeg)));
    b->Warn("total-power-unknown",
            FormatNumbers("T and measured_power are unknown: moved from %g deg, the lobe's BSDF shifts by %.3g in "
                          "projected direction (sin %g - sin %g), ",
                          fromDeg, shift, *b->angleDeg, fromDeg) +
                FormatNumbers("so a crescent of the exit hemisphere's unit disc up to %.3g wide, at its edge, would "
                              "take its BSDF from directions beyond the measured hemisphere, which no point measured; "
                              "W and the tables, within the window, are known",
                              shift));
}

// A bin's density, powers and coverage from the lobes its angle choice names.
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
        members = MembersOf(lower, 1.0, [&](const Resampled& r) { return ShiftPoints(r.vertices, r.thetaDeg, BinAngleDeg(k)); });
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
        if (c.kind == AngleChoice::Nearest) {
            b.madeFrom = FormatNumbers("nearest measured angle, %g deg", lower.thetaDeg);
            NoteExtension(Extension::Nearest, lower.thetaDeg, &b);
            b.Warn("nearest-angle", FormatNumbers("no measurement at %g deg: the nearest measured angle, %g deg, serves it "
                                               "(--extend nearest)",
                                               BinAngleDeg(k), lower.thetaDeg));
        }
    }
    // W of the signed values: the tables' less what clipping added
    double added = 0.0, signedPower = 0.0;
    for (const BinMember& m : members) {
        // Points moved carry the clipping's share of their window power with them
        double scale = MovedPowerScale(m);
        added += m.weight * scale * m.from->clippingAdded, signedPower += m.weight * scale * m.from->signedWindowPower;
    }
    b.windowPower = WindowPowerOfGrid(density) - added;
    if (added > 0.0)
        b.Warn(warning_kind::Noise,
               FormatNumbers("values below zero (instrument noise) were set to 0 for the tables, which adds %.3g %% "
                             "to their window power; W, T and measured_power are those of the signed values",
                             signedPower > 0.0 ? 100.0 * added / signedPower : 0.0));
    JudgeBinSampling(members, density, &b);
    // With --exclude-specular the fill's own core is no beam: only the measured scatter outside the cone is judged
    const std::optional<SpecularFill>& fill = members.front().from->specular;
    double window = WindowPowerOfGrid(density), core = PowerOfGridWithin(density, SpecularCoreRadius);
    if (fill) core = fill->radius < SpecularCoreRadius ? core - PowerOfGridWithin(density, fill->radius) : 0.0;
    if (window > 0.0 && core > SpecularCoreShare * window)
        b.Warn(warning_kind::Specular,
               FormatNumbers(fill ? "%.1f %% of the window's power (%.4g) lies between the cone --exclude-specular "
                                    "set aside and 0.25 deg of the unscattered direction: "
                                  : "%.1f %% of the window's power (%.4g) lies within 0.25 deg of the unscattered "
                                    "direction: ",
                             100.0 * core / window, core) +
                   "such a core is the specular beam of a polished sample, or the scatter of a very narrow "
                   "diffuser; " +
                   (fill ? "if it is the beam, the cone is narrower than the beam: widen it"
                         : "if it is the beam, it is not scatter and W holds it: set it aside with --exclude-specular "
                           "DEG, DEG just wider than the beam, which fills the scatter under it from the points "
                           "around it"));
    // Relative values give the shape and the kept share, not the powers
    if (std::any_of(members.begin(), members.end(), [](const BinMember& m) { return m.from->relative; }))
        b.MakeRelative("the values are relative (a detector's unit, or --units relative): the tables' "
                       "shape and the kept share are exact, but W and T are unknown; give the host a "
                       "scatter fraction from a calibrated figure, or scale the file with "
                       "--total-power T from a calibrated total integrated scatter");
    RecordSpecularAside(members, &b);
}

// What the measurements behind a bin leave unknown.
void WarnOfUnknowns(const AngleChoice& c, const std::vector<Lobe>& lobes, BinRecord* b) {
    for (int n = 0; n < (c.lower == c.upper ? 1 : 2); ++n) {
        const Lobe& lobe = lobes[n == 0 ? c.lower : c.upper];
        // A shifted lobe's T is unknown whatever the measured one's (NoteShiftInvariant)
        bool shifted = c.kind == AngleChoice::Shifted;
        if (!shifted && lobe.totalPower && lobe.discShare < CompleteShare) {
            b->totalPowerIsLowerBound = true;
            b->Warn(warning_kind::PartialHemisphere,
                    FormatNumbers("the points at %g deg miss %.2g %% of the exit hemisphere's unit disc: the total "
                                  "power T is a lower bound (total_power_is_lower_bound), and the kept share an upper "
                                  "one",
                                  lobe.thetaDeg, 100.0 * (1.0 - lobe.discShare)));
        }
        if (!shifted && !lobe.totalPower)
            b->Warn("total-power-unknown", FormatNumbers("the points at %g deg cover %.3g %% of the exit hemisphere: the total "
                                                "power is unknown, measured_power is the integral over the covered "
                                                "part only",
                                                lobe.thetaDeg, 100.0 * lobe.discShare));
        for (const Resampled* r : lobe.members)
            if (r->negatives > 0)
                b->Warn(warning_kind::Noise, r->where + FormatNumbers(": %.0f negative values (instrument noise) were "
                                                                      "set to 0 for the tables",
                                                                      r->negatives));
    }
}

// The record of what the set was made from.
nlohmann::json SourceRecord(const std::vector<MeasuredFile>& files, const std::vector<std::string>& digests, Side side,
                            const MeasuredOptions& options,
                            const std::vector<double>& measuredDeg) {
    nlohmann::json list = nlohmann::json::array();
    for (std::size_t i = 0; i < files.size(); ++i) {
        const MeasuredFile& f = files[i];
        nlohmann::json j = InputFileRecord(f.path);
        j["sha256"] = digests[i];
        j["layout"] = f.layout;
        j["values"] = ValueKindName(f.kind);
        j["relative"] = f.relative;
        if (!f.detectorUnit.empty()) j["detector_unit"] = f.detectorUnit;
        if (f.wavelengthNm) j["wavelength_nm"] = *f.wavelengthNm, j["wavelengths_nm"] = f.wavelengthsNm;
        if (!f.sampleName.empty()) j["sample_name"] = f.sampleName;
        j["upphi_deg"] = f.upPhiDeg ? nlohmann::json(*f.upPhiDeg) : nlohmann::json(nullptr);
        if (!f.column.empty()) j["column"] = f.column;
        // The colorimetry used, and whether the file said it or it was assumed for want of a line
        if (f.layout == "goniophotometer text")
            j["colorimetry"] = f.colorimetry, j["colorimetry_assumed"] = f.colorimetryAssumed;
        nlohmann::json keywords = nlohmann::json::object();
        for (const auto& [key, value] : f.keywords) keywords[key] = value;
        if (!f.keywords.empty()) j["keywords"] = keywords;
        nlohmann::json incidences = nlohmann::json::array();
        for (const Measurement& m : f.measurements) incidences.push_back({m.thetaDeg, m.phiDeg});
        j["incidence_deg"] = incidences;
        list.push_back(j);
    }
    return {{"kind", "measured"}, {"side", SideName(side)}, {"files", list},
            {"units_override", options.units.empty() ? nlohmann::json(nullptr) : nlohmann::json(options.units)},
            {"extend", options.extend.empty() ? nlohmann::json(nullptr) : nlohmann::json(options.extend)},
            {"total_power_override", options.totalPower ? nlohmann::json(*options.totalPower) : nlohmann::json(nullptr)},
            {"measured_angles_deg", measuredDeg}};
}

}  // namespace

MadeSet MakeMeasuredSet(const MeasuredOptions& options) {
    // Clear the progress line when done, or when refused
    struct ProgressLine {
        bool shown;
        ~ProgressLine() {
            if (shown) std::cerr << "\r" << std::string(40, ' ') << "\r" << std::flush;
        }
    } line{options.progress};

    // Read and place every measurement, gather them by incidence angle, then resample those a bin is made from
    ParseOptions parse = ParseOptionsOf(options);
    std::vector<FileImport> imports;
    Side side = ReadAndPlaceFiles(options, parse, &imports);
    // --total-power scales relative values; a calibrated file's powers are its own
    if (options.totalPower)
        for (const FileImport& f : imports)
            if (!f.file.relative)
                throw std::runtime_error(FormatNumbers("--total-power %g: ", *options.totalPower) + f.file.path +
                                         " holds calibrated values (" + ValueKindName(f.file.kind) +
                                         "), whose powers are their own; --total-power applies to relative files only "
                                         "(a detector's unit, or --units relative): leave it out, or give --units "
                                         "relative to keep the file's shape alone");
    // Values near the ends of the double range are brought near 1 as they are resampled, and restored at the end
    double largest = 0.0;
    for (const FileImport& f : imports) largest = std::fmax(largest, f.largestValue);
    int scale = ScaleExponentOf(largest);
    std::vector<Resampled> placed;
    for (FileImport& f : imports) {
        for (Resampled& r : f.measurements) placed.push_back(std::move(r));
        std::vector<Resampled>().swap(f.measurements);
    }
    std::vector<Lobe> lobes = GatherLobes(placed);
    std::vector<double> measuredDeg;
    for (const Lobe& lobe : lobes) measuredDeg.push_back(lobe.thetaDeg);
    MadeSet set = EmptySet();
    for (const FileImport& f : imports) set.warnings.insert(set.warnings.end(), f.file.warnings.begin(), f.file.warnings.end());
    // Only spectral files read --wavelength: given for others, it says nothing of the set
    if (options.wavelengthUm && std::none_of(imports.begin(), imports.end(), [](const FileImport& f) { return f.file.wavelengthNm.has_value(); }))
        set.warnings.push_back(FormatNumbers("--wavelength %g is unused: none of the measured files is spectral, and "
                                             "their values are taken as they are",
                                             *options.wavelengthUm));
    std::array<AngleChoice, BinCount> choices = ChooseBinAngles(measuredDeg, options.extend);
    std::vector<char> usedLobe(lobes.size(), 0), used(placed.size(), 0);
    for (const AngleChoice& c : choices) usedLobe[c.lower] = usedLobe[c.upper] = 1;
    for (std::size_t l = 0; l < lobes.size(); ++l)
        for (const Resampled* r : lobes[l].members) used[r - placed.data()] = usedLobe[l];
    MeasuredOptions scaled = options;
    if (scaled.totalPower) scaled.totalPower = RestoreScale(*scaled.totalPower, -scale);
    ResampleFiles(scaled, parse, scale, used, &imports, &placed);
    std::vector<MeasuredFile> files;
    for (FileImport& f : imports) files.push_back(std::move(f.file));
    ResampleUsedLobes(lobes, choices);
    WarnOfAzimuths(lobes, &set);
    // Each bin on its own thread: each writes its own bin and density only
    std::vector<std::exception_ptr> failed = RunOrderedTasks(BinCount, options.threads, [&](std::size_t k) {
        MakeBin(static_cast<int>(k), choices[k], lobes, &set);
        WarnOfUnknowns(choices[k], lobes, &set.bins[k]);
    });
    StopIfInterrupted(StoppedImport);
    for (const std::exception_ptr& e : failed)
        if (e) std::rethrow_exception(e);
    std::vector<std::string> digests;
    for (const FileImport& f : imports) {
        if (f.hashFailure) std::rethrow_exception(f.hashFailure);
        digests.push_back(f.sha256);
    }
    RestoreMeasuredScale(&set, scale);
    // Powers above 1 are a scale gone wrong, most often a detector's unit read as calibrated
    for (BinRecord& b : set.bins)
        WarnOfPowerAboveOne(&b, "the values are likely not in the units read (a detector's scale, a wrong --units, or "
                                "a spectral column at another wavelength): if they are a detector's, give --units "
                                "relative, and --total-power T from a calibrated total integrated scatter");
    set.source = SourceRecord(files, digests, side, options, measuredDeg);
    // The cone set aside about the unscattered direction, and the resolution asked for
    set.source["exclude_specular_deg"] = options.excludeSpecularDeg > 0.0 ? nlohmann::json(options.excludeSpecularDeg)
                                                                          : nlohmann::json(nullptr);
    set.source["resolution_deg"] = std::isnan(options.resolutionDeg) ? nlohmann::json(nullptr)
                                                                     : nlohmann::json(options.resolutionDeg);
    return set;
}

}  // namespace probe
