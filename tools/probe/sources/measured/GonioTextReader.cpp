/*
 * Reads one goniophotometer text in a single pass and returns a MeasuredFile with one measurement,
 * or throws ParseError at the first thing it can't take. Header lines fill in the fields and the
 * flags that say what has been seen. The first data line closes the header, and for a spectral
 * file PickWavelength then fixes the two columns and the weight that the data lines use. Checks
 * that need the whole file, such as the declared count, come after the loop, and the caller's
 * options for the kind of value then go over what the header said.
 */
#include "tools/probe/sources/measured/GonioTextReader.h"

#include <algorithm>
#include <cmath>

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

}  // namespace

MeasuredFile ParseGonioText(std::istream& in, const std::string& path, const ParseOptions& options) {
    MeasuredFile file;
    file.path = path;
    file.layout = "goniophotometer text";
    // Without a #colorimetry line the file holds one value a line, taken as Y
    file.colorimetry = "CIE-Y", file.colorimetryAssumed = true;
    Measurement m;
    bool haveFormat = false, haveTheta = false, haveData = false, spectral = false;
    long long perPoint = -1;  // the values per point a spectral file declares
    int lambdaLine = 0;
    SpectralPick pick;
    long long declaredPoints = -1;
    std::string declaredText;
    int declaredLine = 0, dataLines = 0;
    LineReader reader(in, path);
    Underflows underflows;
    // Where the format, the incident angles and the colorimetry were said, to refuse a repeat that disagrees
    int formatLine = 0, thetaLine = 0, phiLine = 0, colorimetryLine = 0;
    std::string formatSaid;
    auto once = [&](int* line, const std::string& what, bool agrees) {
        if (*line != 0 && !agrees)
            throw ParseError(path, reader.LineNumber(), what + " disagrees with line " + std::to_string(*line) +
                                                            "'s; keep one of the two lines");
        if (*line == 0) *line = reader.LineNumber();
    };
    std::string line;
    std::vector<std::string_view> fields;
    while (reader.Next(&line)) {
        int n = reader.LineNumber();
        std::string_view text = TrimBlanks(line);
        if (text.empty()) continue;
        if (text.front() == '#') {
            // Header lines: only before the data
            if (haveData) throw ParseError(path, n, "header line after data lines: move it to the top");
            auto [key, rest] = SplitHeader(text);
            std::vector<std::string_view> words = SplitFields(rest, " \t", false);
            if (key == "format") {
                if (words.size() != 3 || words[0] != "theta" || words[1] != "phi")
                    throw ParseError(path, n, "format must read 'theta phi DSF' (or BSDF, BRDF, BTDF, or a detector "
                                              "unit in brackets such as [uA])");
                // The words themselves are compared, so BSDF followed by BRDF is refused although
                // both give the same kind.
                once(&formatLine, "this #format", formatSaid.empty() || formatSaid == words[2]);
                formatSaid = std::string(words[2]);
                // '[uA]' leaves the unit 'uA'; '[]' is too short for the bracket branch and ends
                // as an unknown word.
                if (words[2] == "DSF") file.kind = ValueKind::Dsf;
                else if (words[2].size() > 2 && words[2].front() == '[' && words[2].back() == ']')
                    // Raw detector readings, proportional to BSDF cos theta
                    file.kind = ValueKind::Dsf, file.relative = true,
                    file.detectorUnit = std::string(words[2].substr(1, words[2].size() - 2));
                else if (words[2] == "BSDF" || words[2] == "BRDF" || words[2] == "BTDF") file.kind = ValueKind::Bsdf;
                else
                    throw ParseError(path, n, "unknown format word '" + std::string(words[2]) +
                                                  "': expected DSF, BSDF, BRDF, BTDF or a detector unit in brackets such as [uA]");
                haveFormat = true;
            } else if (key == "intheta" || key == "inphi" || key == "upphi" || key == "theta_in" || key == "phi_in") {
                // Instruments write the incidence both ways
                if (key == "theta_in") key = "intheta";
                // From here on both spellings share one name, and so one slot for the repeat
                // check.
                if (key == "phi_in") key = "inphi";
                if (words.size() != 1) throw ParseError(path, n, "#" + key + " takes one angle in degrees");
                if (key == "intheta") {
                    double theta = Angle(words[0], path, n, "incident theta", 0, 180);
                    once(&thetaLine, "this incident theta", theta == m.thetaDeg);
                    // Only theta is demanded before the data; without a phi line m.phiDeg keeps
                    // its initial value.
                    m.thetaDeg = theta, haveTheta = true;
                } else if (key == "inphi") {
                    double phi = Angle(words[0], path, n, "incident phi", -360, 360);
                    once(&phiLine, "this incident phi", phi == m.phiDeg);
                    m.phiDeg = phi;
                } else {
                    file.upPhiDeg = Angle(words[0], path, n, "up phi", -360, 360);
                }
                m.line = m.line == 0 ? n : m.line;
            } else if (key == "incident_angle") {
                if (words.size() != 2) throw ParseError(path, n, "#incident_angle takes theta and phi in degrees");
                double theta = Angle(words[0], path, n, "incident theta", 0, 180);
                double phi = Angle(words[1], path, n, "incident phi", -360, 360);
                // These are the same slots as for #intheta and #inphi, so the two ways of giving
                // the incidence are checked against each other too. Both checks come before either
                // angle is stored.
                once(&thetaLine, "this incident theta", theta == m.thetaDeg);
                once(&phiLine, "this incident phi", phi == m.phiDeg);
                m.thetaDeg = theta, m.phiDeg = phi;
                m.line = m.line == 0 ? n : m.line, haveTheta = true;
            } else if (key == "colorimetry") {
                if (words.size() != 1 || (words[0] != "CIE-Y" && words[0] != "CIE-XYZ"))
                    throw ParseError(path, n, "colorimetry must be CIE-Y or CIE-XYZ");
                // An assumed CIE-Y is no statement by the file, so a line that names the
                // colorimetry can't disagree with it.
                once(&colorimetryLine, "this #colorimetry", file.colorimetryAssumed || file.colorimetry == words[0]);
                file.colorimetry = std::string(words[0]), file.colorimetryAssumed = false;
            } else if (key == "sample_name") {
                std::string_view name = rest;
                if (name.size() >= 2 && name.front() == '"' && name.back() == '"') name = name.substr(1, name.size() - 2);
                file.sampleName = KeptText(name, &file, n, "#sample_name");
            } else if (key == "spectral") {
                spectral = true;
            } else if (key == "number" && rest.rfind("of datapoints per loop in file", 0) == 0) {
                // The count is what follows the last colon or blank: 'of datapoints per loop in
                // file: 31' gives 31. The phrase matched above holds blanks, so the search finds
                // one.
                std::string_view count = TrimBlanks(rest.substr(rest.find_last_of(": \t") + 1));
                perPoint = ParseCountField(count, path, n, "the count of values per point");
                if (perPoint < 1 || perPoint > MaxWavelengths)
                    throw ParseError(path, n, "a spectral file holds 1 to " + std::to_string(MaxWavelengths) +
                                                  " values per point");
            } else if (key.rfind("lambda", 0) == 0) {
                // '#lambda= 400 500 ...': the wavelengths in nm, after the '='
                std::string_view listed = text.substr(text.find("lambda") + 6);
                // The list is cut from the whole text and not from `rest`, because '=' doesn't end
                // a key: '#lambda=400 500' has the key 'lambda=400', and `rest` would hold only
                // the 500.
                listed = TrimBlanks(listed);
                if (!listed.empty() && listed.front() == '=') listed.remove_prefix(1);
                file.wavelengthsNm.clear();
                for (std::string_view word : SplitFields(TrimBlanks(listed), " \t", false)) {
                    if (static_cast<long long>(file.wavelengthsNm.size()) >= MaxWavelengths)
                        throw ParseError(path, n, "more than " + std::to_string(MaxWavelengths) + " wavelengths");
                    file.wavelengthsNm.push_back(ParseNumberField(word, path, n, "a wavelength"));
                }
                lambdaLine = n;
            } else if (key == "datapoints_in_file") {
                if (words.size() != 1) throw ParseError(path, n, "#datapoints_in_file takes one count");
                declaredPoints = ParseCountField(words[0], path, n, "the count of data points");
                declaredLine = n, declaredText = std::string(words[0]);
            }
            continue;
        }
        // A data line: theta, phi, then one value or X Y Z
        if (!haveFormat) throw ParseError(path, n, "data before any '#format: theta phi DSF' (or BSDF) line");
        if (!haveTheta) throw ParseError(path, n, "data before the incident angle (#intheta and #inphi, or #incident_angle)");
        // Header lines may come in any order, so what ties them together is checked here, once, at
        // the first data line. No header line can follow, so the pick holds for the rest of the
        // file.
        if (!haveData && spectral) {
            // The header is complete: its wavelengths and the one to take
            if (perPoint < 0) throw ParseError(path, n, "a spectral file without '#number of datapoints per loop in file: N'");
            // With this match and the field count tested on each data line, the picked positions
            // stay inside `fields`.
            if (static_cast<long long>(file.wavelengthsNm.size()) != perPoint)
                throw ParseError(path, lambdaLine == 0 ? n : lambdaLine,
                                 "#lambda lists " + std::to_string(file.wavelengthsNm.size()) + " wavelengths, but " +
                                     std::to_string(perPoint) + " values per point are declared");
            pick = PickWavelength(&file, options, path, lambdaLine);
        }
        haveData = true;
        ++dataLines;
        // The vector is reused from line to line; its views point into `line` and end with the
        // next read.
        SplitFieldsInto(text, " \t", false, &fields);
        if (spectral) {
            if (static_cast<long long>(fields.size()) != 2 + perPoint)
                throw ParseError(path, n, std::to_string(fields.size()) + " values, expected " +
                                              std::to_string(2 + perPoint) + " (theta phi, then one value per wavelength)");
            MeasuredPoint p;
            p.thetaDeg = Angle(fields[0], path, n, "scattered theta", 0, 180);
            p.phiDeg = Angle(fields[1], path, n, "scattered phi", -360, 360);
            // The two leading fields are the angles, hence the 2. With w = 0.25, low 0.8 and high
            // 1.2 the value is 0.6 + 0.3 = 0.9. Columns that aren't picked are counted but not
            // parsed.
            double low = ParseNumberField(fields[2 + pick.low], path, n, "the value");
            double high = ParseNumberField(fields[2 + pick.high], path, n, "the value");
            p.value = (1.0 - pick.w) * low + pick.w * high;
            p.line = n;
            m.points.push_back(p);
            continue;
        }
        // X Y Z makes five fields, with Y at index 3: '30 0 0.4 0.5 0.6' gives 0.5.
        std::size_t wanted = file.colorimetry == "CIE-XYZ" ? 5 : 3;
        if (fields.size() != wanted)
            throw ParseError(path, n, std::to_string(fields.size()) + " values, expected " + std::to_string(wanted) +
                                          (wanted == 3 ? " (theta phi value)" : " (theta phi X Y Z)"));
        MeasuredPoint p;
        p.thetaDeg = Angle(fields[0], path, n, "scattered theta", 0, 180);
        p.phiDeg = Angle(fields[1], path, n, "scattered phi", -360, 360);
        bool tiny = false;
        p.value = ParseNumberField(fields[wanted == 3 ? 2 : 3], path, n, "the value", &tiny);
        underflows.Note(tiny, n);
        p.line = n;
        m.points.push_back(p);
    }
    underflows.Warn(&file);
    // Whole-file checks: the format, the data and the declared count
    if (!haveFormat) throw ParseError(path, 0, "no '#format: theta phi DSF' (or BSDF, BRDF, BTDF) line");
    if (dataLines == 0) throw ParseError(path, 0, "no data lines: the file is empty");
    // Lines are counted, not distinct directions, so a repeated point counts twice.
    if (declaredPoints >= 0 && declaredPoints != dataLines)
        throw ParseError(path, declaredLine, "#datapoints_in_file says " + declaredText +
                                                 " but the file has " + std::to_string(dataLines) + " data lines");
    // The order decides when both options are set: `relative` comes second, so the file ends as
    // Dsf and relative whatever `units` asked for.
    if (options.units) file.kind = *options.units, file.relative = false;
    if (options.relative) file.kind = ValueKind::Dsf, file.relative = true;
    RefuseConflictingDuplicates(&m, path);
    file.measurements.push_back(std::move(m));
    return file;
}

}  // namespace probe
