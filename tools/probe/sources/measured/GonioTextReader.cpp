#include "tools/probe/sources/measured/GonioTextReader.h"

#include <algorithm>
#include <cmath>

#include "tools/probe/geometry/Geometry.h"
#include "tools/probe/system/FormatNumbers.h"

namespace probe {

namespace {

// The header keyword and the rest of the line, a trailing ':' dropped.
std::pair<std::string, std::string_view> SplitHeader(std::string_view line) {
    // The caller passes a line that begins with '#', which is dropped here. '#format: theta phi
    // DSF' gives the key 'format' and the rest 'theta phi DSF'. The rest is a view into the
    // caller's line, so it is good only until the next line is read.
    line.remove_prefix(1);
    line = TrimBlanks(line);
    std::size_t end = line.find_first_of(" \t:");
    std::string key(line.substr(0, end));
    std::string_view rest = end == std::string_view::npos ? std::string_view() : line.substr(end);
    if (!rest.empty() && rest.front() == ':') rest.remove_prefix(1);
    return {key, TrimBlanks(rest)};
}

double Angle(std::string_view field, const std::string& path, int line, std::string_view name, double low,
             double high) {
    double v = ParseNumberField(field, path, line, name);
    if (v < low || v > high)
        throw ParseError(path, line,
                         std::string(name) + " " + std::string(field) + " is outside " + std::to_string(static_cast<int>(low)) +
                             ".." + std::to_string(static_cast<int>(high)) + " degrees");
    return v;
}

// The most wavelengths a spectral file may list.
constexpr long long MaxWavelengths = 100000;

// Where a spectral point's value at the chosen wavelength comes from: the
// nearest listed wavelength outside their range, linear interpolation between
// the two around it inside.
// How far beyond its listed wavelengths a spectral file is read at its nearest one
constexpr double BeyondWavelengthShare = 0.1;

// `low` and `high` are positions in the file's own wavelength list, not in sorted order, so the
// field on a data line is that position plus 2. They are equal when one column serves alone, and w
// is then 0.
struct SpectralPick {
    std::size_t low = 0, high = 0;
    double w = 0.0;  // weight of `high`
};

// Needs at least one listed wavelength; ParseGonioText makes sure of it by matching the list with
// a declared count of 1 or more. Besides returning the pick, it sets the file's wavelengthNm and
// may add a warning.
SpectralPick PickWavelength(MeasuredFile* file, const ParseOptions& options, const std::string& path, int line) {
    const std::vector<double>& nm = file->wavelengthsNm;
    std::string listed;
    for (double l : nm) listed += (listed.empty() ? "" : ", ") + FormatNumbers("%g", l);
    if (!options.wavelengthUm)
        throw ParseError(path, line, "a spectral file, with values at " + listed +
                                         " nm: choose one with --wavelength UM (in micrometres; between two listed "
                                         "wavelengths the values are interpolated)");
    double want = *options.wavelengthUm * 1000.0;
    // The listed wavelengths in ascending order, each with its column
    std::vector<std::size_t> order(nm.size());
    // Sorting positions and not the wavelengths keeps the tie to the file's columns: for 700, 400,
    // 550 the order becomes 1, 2, 0.
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return nm[a] < nm[b]; });
    // Beyond the listed range the nearest end serves, but only close to it: further out the wavelength
    // is most often given in another unit than micrometres, and an end column would be wrong data
    double first = nm[order.front()], last = nm[order.back()];
    // For a list from 400 to 700 nm this lets through about 363.6 to 770 nm. Typing 550 for 0.55
    // asks for 550000 nm and is refused.
    if (want < first / (1.0 + BeyondWavelengthShare) || want > last * (1.0 + BeyondWavelengthShare)) {
        std::string listedUm;
        for (std::size_t i : order) listedUm += (listedUm.empty() ? "" : ", ") + FormatNumbers("%g", nm[i] / 1000.0);
        throw ParseError(path, line, FormatNumbers("--wavelength %g (in micrometres, %g nm) lies more than 10 %% beyond ",
                                                   *options.wavelengthUm, want) +
                                         "the file's wavelengths, " + listedUm +
                                         " micrometres: give one within them, in micrometres");
    }
    SpectralPick pick;
    if (want <= first) {
        pick.low = pick.high = order.front();
    } else if (want >= last) {
        pick.low = pick.high = order.back();
    } else {
        // Here `want` lies strictly between first and last, so the search can start at the second
        // entry and stops at the last one at the latest. With 700, 400, 550 and want = 625 it
        // stops at i = 2: low is column 2 (550), high is column 0 (700) and w = 75 / 150 = 0.5.
        std::size_t i = 1;
        while (nm[order[i]] < want) ++i;
        pick.low = order[i - 1], pick.high = order[i];
        double span = nm[pick.high] - nm[pick.low];
        pick.w = span > 0.0 ? (want - nm[pick.low]) / span : 0.0;
    }
    file->wavelengthNm = (pick.low == pick.high) ? nm[pick.low] : want;
    if (want < first || want > last)
        file->warnings.push_back(path + ":" + std::to_string(line) +
                                 FormatNumbers(": --wavelength %g micrometres lies beyond the file's wavelengths; the values at "
                                               "the nearest, %g nm, are taken",
                                               *options.wavelengthUm, nm[pick.low]));
    return pick;
}

// What the header has said so far, and the file and the measurement it fills.
struct GonioHeader {
    GonioHeader(const std::string& filePath, MeasuredFile* into, Measurement* measurement)
        : path(filePath), file(into), m(measurement) {}
    const std::string& path;
    MeasuredFile* file;
    Measurement* m;
    bool haveFormat = false, haveTheta = false, spectral = false;
    long long perPoint = -1;  // the values per point a spectral file declares
    int lambdaLine = 0;
    long long declaredPoints = -1;
    std::string declaredText;
    int declaredLine = 0;
    // Where the format, the incident angles and the colorimetry were said, to refuse a repeat that disagrees
    int formatLine = 0, thetaLine = 0, phiLine = 0, colorimetryLine = 0;
    std::string formatSaid;
};

// One header line taken apart: its number and text, the keyword, the rest and the rest's words.
struct HeaderLine {
    int n;
    std::string_view text;
    std::string key;
    std::string_view rest;
    std::vector<std::string_view> words;
};

// Note the line that first says `what` in `*said`; refuse a later one that disagrees.
void SayOnce(int* said, const std::string& what, bool agrees, const HeaderLine& l, const GonioHeader& h) {
    if (*said != 0 && !agrees)
        throw ParseError(h.path, l.n, what + " disagrees with line " + std::to_string(*said) +
                                          "'s; keep one of the two lines");
    if (*said == 0) *said = l.n;
}

// The one angle of '#<key> A', in degrees within low..high.
double OneAngle(const HeaderLine& l, const std::string& key, std::string_view name, double low, double high,
                const GonioHeader& h) {
    if (l.words.size() != 1) throw ParseError(h.path, l.n, "#" + key + " takes one angle in degrees");
    return Angle(l.words[0], h.path, l.n, name, low, high);
}

// '#format: theta phi DSF' (or BSDF, BRDF, BTDF, or a detector unit in brackets): the kind of the values.
void ReadFormat(const HeaderLine& l, GonioHeader* h) {
    const std::vector<std::string_view>& words = l.words;
    if (words.size() != 3 || words[0] != "theta" || words[1] != "phi")
        throw ParseError(h->path, l.n, "format must read 'theta phi DSF' (or BSDF, BRDF, BTDF, or a detector "
                                       "unit in brackets such as [uA])");
    SayOnce(&h->formatLine, "this #format", h->formatSaid.empty() || h->formatSaid == words[2], l, *h);
    h->formatSaid = std::string(words[2]);
    MeasuredFile& file = *h->file;
    if (words[2] == "DSF") file.kind = ValueKind::Dsf;
    else if (words[2].size() > 2 && words[2].front() == '[' && words[2].back() == ']')
        // Raw detector readings, proportional to BSDF cos theta
        file.kind = ValueKind::Dsf, file.relative = true,
        file.detectorUnit = std::string(words[2].substr(1, words[2].size() - 2));
    else if (words[2] == "BSDF" || words[2] == "BRDF" || words[2] == "BTDF") file.kind = ValueKind::Bsdf;
    else
        throw ParseError(h->path, l.n, "unknown format word '" + std::string(words[2]) +
                                           "': expected DSF, BSDF, BRDF, BTDF or a detector unit in brackets such as "
                                           "[uA]");
    h->haveFormat = true;
}

// '#intheta T' (or '#theta_in T'): the incident theta.
void ReadIncidentTheta(const HeaderLine& l, GonioHeader* h) {
    double theta = OneAngle(l, "intheta", "incident theta", 0, 180, *h);
    SayOnce(&h->thetaLine, "this incident theta", theta == h->m->thetaDeg, l, *h);
    h->m->thetaDeg = theta, h->haveTheta = true;
    h->m->line = h->m->line == 0 ? l.n : h->m->line;
}

// '#inphi P' (or '#phi_in P'): the incident phi.
void ReadIncidentPhi(const HeaderLine& l, GonioHeader* h) {
    double phi = OneAngle(l, "inphi", "incident phi", -360, 360, *h);
    SayOnce(&h->phiLine, "this incident phi", phi == h->m->phiDeg, l, *h);
    h->m->phiDeg = phi;
    h->m->line = h->m->line == 0 ? l.n : h->m->line;
}

// '#upphi P': the azimuth of the sample's up direction.
void ReadUpPhi(const HeaderLine& l, GonioHeader* h) {
    h->file->upPhiDeg = OneAngle(l, "upphi", "up phi", -360, 360, *h);
    h->m->line = h->m->line == 0 ? l.n : h->m->line;
}

// '#incident_angle T P': the incident theta and phi on one line.
void ReadIncidentAngles(const HeaderLine& l, GonioHeader* h) {
    if (l.words.size() != 2) throw ParseError(h->path, l.n, "#incident_angle takes theta and phi in degrees");
    double theta = Angle(l.words[0], h->path, l.n, "incident theta", 0, 180);
    double phi = Angle(l.words[1], h->path, l.n, "incident phi", -360, 360);
    SayOnce(&h->thetaLine, "this incident theta", theta == h->m->thetaDeg, l, *h);
    SayOnce(&h->phiLine, "this incident phi", phi == h->m->phiDeg, l, *h);
    h->m->thetaDeg = theta, h->m->phiDeg = phi;
    h->m->line = h->m->line == 0 ? l.n : h->m->line, h->haveTheta = true;
}

// '#colorimetry: CIE-Y' (one value a line) or 'CIE-XYZ' (three, Y taken).
void ReadColorimetry(const HeaderLine& l, GonioHeader* h) {
    const std::vector<std::string_view>& words = l.words;
    if (words.size() != 1 || (words[0] != "CIE-Y" && words[0] != "CIE-XYZ"))
        throw ParseError(h->path, l.n, "colorimetry must be CIE-Y or CIE-XYZ");
    MeasuredFile& file = *h->file;
    SayOnce(&h->colorimetryLine, "this #colorimetry", file.colorimetryAssumed || file.colorimetry == words[0], l, *h);
    file.colorimetry = std::string(words[0]), file.colorimetryAssumed = false;
}

// '#sample_name "..."': the name, its quotes dropped.
void ReadSampleName(const HeaderLine& l, GonioHeader* h) {
    std::string_view name = l.rest;
    if (name.size() >= 2 && name.front() == '"' && name.back() == '"') name = name.substr(1, name.size() - 2);
    h->file->sampleName = KeptText(name, h->file, l.n, "#sample_name");
}

// '#spectral': the data lines hold one value per wavelength.
void ReadSpectralMark(const HeaderLine&, GonioHeader* h) { h->spectral = true; }

// '#number of datapoints per loop in file: N': a spectral file's values per point (other '#number' lines are ignored).
void ReadValuesPerPoint(const HeaderLine& l, GonioHeader* h) {
    if (l.rest.rfind("of datapoints per loop in file", 0) != 0) return;
    std::string_view count = TrimBlanks(l.rest.substr(l.rest.find_last_of(": \t") + 1));
    h->perPoint = ParseCountField(count, h->path, l.n, "the count of values per point");
    if (h->perPoint < 1 || h->perPoint > MaxWavelengths)
        throw ParseError(h->path, l.n, "a spectral file holds 1 to " + std::to_string(MaxWavelengths) +
                                           " values per point");
}

// '#lambda= 400 500 ...': a spectral file's wavelengths in nm, after the '='.
void ReadWavelengths(const HeaderLine& l, GonioHeader* h) {
    std::string_view listed = l.text.substr(l.text.find("lambda") + 6);
    listed = TrimBlanks(listed);
    if (!listed.empty() && listed.front() == '=') listed.remove_prefix(1);
    std::vector<double>& nm = h->file->wavelengthsNm;
    nm.clear();
    for (std::string_view word : SplitFields(TrimBlanks(listed), " \t", false)) {
        if (static_cast<long long>(nm.size()) >= MaxWavelengths)
            throw ParseError(h->path, l.n, "more than " + std::to_string(MaxWavelengths) + " wavelengths");
        nm.push_back(ParseNumberField(word, h->path, l.n, "a wavelength"));
    }
    h->lambdaLine = l.n;
}

// '#datapoints_in_file: N': the count of data lines, checked once the file is read.
void ReadDeclaredPoints(const HeaderLine& l, GonioHeader* h) {
    if (l.words.size() != 1) throw ParseError(h->path, l.n, "#datapoints_in_file takes one count");
    h->declaredPoints = ParseCountField(l.words[0], h->path, l.n, "the count of data points");
    h->declaredLine = l.n, h->declaredText = std::string(l.words[0]);
}

// The header keywords understood, each with the helper for its kind of field; other header lines are ignored.
// A `prefix` keyword need only begin the line's keyword ('#lambda=400 ...').
struct HeaderKey {
    const char* key;
    bool prefix;
    void (*read)(const HeaderLine&, GonioHeader*);
};
constexpr HeaderKey HeaderKeys[] = {
    {"format", false, ReadFormat},
    // Instruments write the incidence both ways
    {"intheta", false, ReadIncidentTheta},
    {"theta_in", false, ReadIncidentTheta},
    {"inphi", false, ReadIncidentPhi},
    {"phi_in", false, ReadIncidentPhi},
    {"upphi", false, ReadUpPhi},
    {"incident_angle", false, ReadIncidentAngles},
    {"colorimetry", false, ReadColorimetry},
    {"sample_name", false, ReadSampleName},
    {"spectral", false, ReadSpectralMark},
    {"number", false, ReadValuesPerPoint},
    {"lambda", true, ReadWavelengths},
    {"datapoints_in_file", false, ReadDeclaredPoints},
};

// The entry for a header keyword, or none.
const HeaderKey* FindHeaderKey(const std::string& key) {
    for (const HeaderKey& k : HeaderKeys)
        if (k.prefix ? key.rfind(k.key, 0) == 0 : key == k.key) return &k;
    return nullptr;
}

// A spectral data line: theta, phi, then one value per wavelength; the value at the chosen wavelength.
MeasuredPoint ReadSpectralPoint(const std::vector<std::string_view>& fields, const GonioHeader& h,
                                const SpectralPick& pick, int n) {
    const std::string& path = h.path;
    if (static_cast<long long>(fields.size()) != 2 + h.perPoint)
        throw ParseError(path, n, std::to_string(fields.size()) + " values, expected " +
                                      std::to_string(2 + h.perPoint) + " (theta phi, then one value per wavelength)");
    MeasuredPoint p;
    p.thetaDeg = Angle(fields[0], path, n, "scattered theta", 0, 180);
    p.phiDeg = Angle(fields[1], path, n, "scattered phi", -360, 360);
    double low = ParseNumberField(fields[2 + pick.low], path, n, "the value");
    double high = ParseNumberField(fields[2 + pick.high], path, n, "the value");
    p.value = (1.0 - pick.w) * low + pick.w * high;
    p.line = n;
    return p;
}

// A data line of theta, phi and one value (CIE-Y), or X Y Z (CIE-XYZ, of which Y is taken).
MeasuredPoint ReadPoint(const std::vector<std::string_view>& fields, const GonioHeader& h, Underflows* underflows,
                        int n) {
    const std::string& path = h.path;
    std::size_t wanted = h.file->colorimetry == "CIE-XYZ" ? 5 : 3;
    if (fields.size() != wanted)
        throw ParseError(path, n, std::to_string(fields.size()) + " values, expected " + std::to_string(wanted) +
                                      (wanted == 3 ? " (theta phi value)" : " (theta phi X Y Z)"));
    MeasuredPoint p;
    p.thetaDeg = Angle(fields[0], path, n, "scattered theta", 0, 180);
    p.phiDeg = Angle(fields[1], path, n, "scattered phi", -360, 360);
    bool tiny = false;
    p.value = ParseNumberField(fields[wanted == 3 ? 2 : 3], path, n, "the value", &tiny);
    underflows->Note(tiny, n);
    p.line = n;
    return p;
}

}  // namespace

MeasuredFile ParseGonioText(std::istream& in, const std::string& path, const ParseOptions& options) {
    MeasuredFile file;
    file.path = path;
    file.layout = "goniophotometer text";
    // Without a #colorimetry line the file holds one value a line, taken as Y
    file.colorimetry = "CIE-Y", file.colorimetryAssumed = true;
    Measurement m;
    GonioHeader h{path, &file, &m};
    bool haveData = false;
    SpectralPick pick;
    int dataLines = 0;
    LineReader reader(in, path);
    Underflows underflows;
    std::string line;
    std::vector<std::string_view> fields;
    while (reader.Next(&line)) {
        int n = reader.LineNumber();
        std::string_view text = TrimBlanks(line);
        if (text.empty()) continue;
        if (text.front() == '#') {
            // Header lines: only before the data, each read by the helper its keyword names
            if (haveData) throw ParseError(path, n, "header line after data lines: move it to the top");
            auto [key, rest] = SplitHeader(text);
            HeaderLine header{n, text, key, rest, SplitFields(rest, " \t", false)};
            if (const HeaderKey* k = FindHeaderKey(header.key)) k->read(header, &h);
            continue;
        }
        // A data line: theta, phi, then one value or X Y Z
        if (!h.haveFormat) throw ParseError(path, n, "data before any '#format: theta phi DSF' (or BSDF) line");
        if (!h.haveTheta)
            throw ParseError(path, n, "data before the incident angle (#intheta and #inphi, or #incident_angle)");
        if (!haveData && h.spectral) {
            // The header is complete: its wavelengths and the one to take
            if (h.perPoint < 0)
                throw ParseError(path, n, "a spectral file without '#number of datapoints per loop in file: N'");
            if (static_cast<long long>(file.wavelengthsNm.size()) != h.perPoint)
                throw ParseError(path, h.lambdaLine == 0 ? n : h.lambdaLine,
                                 "#lambda lists " + std::to_string(file.wavelengthsNm.size()) + " wavelengths, but " +
                                     std::to_string(h.perPoint) + " values per point are declared");
            pick = PickWavelength(&file, options, path, h.lambdaLine);
        }
        haveData = true;
        ++dataLines;
        SplitFieldsInto(text, " \t", false, &fields);
        m.points.push_back(h.spectral ? ReadSpectralPoint(fields, h, pick, n) : ReadPoint(fields, h, &underflows, n));
    }
    underflows.Warn(&file);
    // Whole-file checks: the format, the data and the declared count
    if (!h.haveFormat) throw ParseError(path, 0, "no '#format: theta phi DSF' (or BSDF, BRDF, BTDF) line");
    if (dataLines == 0) throw ParseError(path, 0, "no data lines: the file is empty");
    if (h.declaredPoints >= 0 && h.declaredPoints != dataLines)
        throw ParseError(path, h.declaredLine, "#datapoints_in_file says " + h.declaredText +
                                                   " but the file has " + std::to_string(dataLines) + " data lines");
    // Without an azimuth the incidence is taken at phi 0, which only normal incidence leaves without consequence
    double theta = std::fmin(m.thetaDeg, 180.0 - m.thetaDeg);
    if (h.phiLine == 0 && theta >= NormalIncidenceDeg)
        file.warnings.push_back(path + ":" + std::to_string(h.thetaLine) +
                                ": no #inphi line (nor #phi_in or #incident_angle): the incident azimuth is taken as "
                                "0 deg, the specular lobe at 180 deg; if the source lay at another azimuth, give it "
                                "with #inphi");
    if (options.units) file.kind = *options.units, file.relative = false;
    if (options.relative) file.kind = ValueKind::Dsf, file.relative = true;
    RefuseConflictingDuplicates(&m, path);
    file.measurements.push_back(std::move(m));
    return file;
}

}  // namespace probe
