/*
 * Parses an angle table in one pass over its lines, then checks the file as a whole. Keyword lines
 * lead up to VARS, which fixes where the four angles and the one value sit; each later line that
 * isn't blank is a row read through those column indices. Rows are converted to degrees, checked
 * against their ranges and grouped by incident direction. Checks that need the complete file, such
 * as the row count and conflicting duplicates, wait until the loop has ended.
 */
#include "tools/probe/sources/measured/AngleTableReader.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>

#include "tables/ModelFacts.h"

namespace probe {

namespace {

constexpr double TwoPi = 2.0 * mvt::Pi;
// Rounding slack on the radian bounds
constexpr double RadianSlack = 1e-6;

std::string ListNames(const std::vector<std::string>& names, std::size_t from) {
    std::string list;
    for (std::size_t i = from; i < names.size(); ++i) list += (list.empty() ? "" : ", ") + names[i];
    return list;
}

// The names each angle column may bear, compared without case, blanks or '_':
// incident theta and phi, scattered theta and phi, in the order of a row.
const char* const AngleNames[4][3] = {{"thetai", "thetain", "thetaincident"},
                                      {"phii", "phiin", "phiincident"},
                                      {"thetas", "thetaout", "thetascattered"},
                                      {"phis", "phiout", "phiscattered"}};

// Lower-cases and drops blanks and underscores, so "Theta_I" and "theta i" both become "thetai".
// The cast to unsigned char is needed because tolower is undefined for negative char values.
std::string Folded(const std::string& name) {
    std::string folded;
    for (char c : name)
        if (c != ' ' && c != '_' && c != '\t') folded.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    return folded;
}

// The angle of each role, in a row's order, for one that names none of them: -1.
int AngleRole(const std::string& name) {
    for (int role = 0; role < 4; ++role)
        for (const char* known : AngleNames[role])
            if (Folded(name) == known) return role;
    return -1;
}

}  // namespace

MeasuredFile ParseAngleTable(std::istream& in, const std::string& path, const ParseOptions& options) {
    MeasuredFile file;
    file.path = path;
    file.layout = "angle table";
    LineReader reader(in, path);
    Underflows underflows;
    std::string line;
    std::vector<std::string_view> fields;
    std::vector<std::string> names;
    std::size_t valueColumn = 0;
    std::size_t angleColumn[4] = {0, 1, 2, 3};  // incident theta, phi, scattered theta, phi
    std::string declaredText;
    // -1 stands for no NUM_POINTS line, so that a declared count of 0 is still compared with the
    // rows.
    long long declaredRows = -1;
    int declaredLine = 0, rows = 0;
    // One measurement per incident direction, found by its angles
    std::map<std::pair<double, double>, std::size_t> incident;
    while (reader.Next(&line)) {
        int n = reader.LineNumber();
        std::string_view text = TrimBlanks(line);
        if (text.empty()) continue;
        // Whether names is empty tells the two phases apart: it is filled by the VARS line, and
        // from then on a line is taken as a row. A keyword line after VARS would therefore be
        // refused as a bad row.
        if (names.empty()) {
            // Keyword lines up to VARS
            std::size_t space = text.find_first_of(" \t");
            // With no blank in the line, space is npos and the whole line becomes the key, with an
            // empty value.
            std::string key(text.substr(0, space));
            std::string value(space == std::string_view::npos ? std::string_view() : TrimBlanks(text.substr(space)));
            if (key != "VARS") {
                if (RecogniseLayout(text) != "angle table")
                    throw ParseError(path, n, "expected a keyword line (KEYWORD value) or VARS before the rows");
                if (key == "NUM_POINTS")
                    declaredText = value, declaredLine = n,
                    declaredRows = ParseCountField(value, path, n, "NUM_POINTS");
                else file.keywords.emplace_back(KeptText(key, &file, n, "a keyword"),
                                                KeptText(value, &file, n, "a keyword's value"));
                continue;
            }
            for (std::string_view name : SplitFields(value, ",", true))
                names.push_back(KeptText(name, &file, n, "a VARS column name"));
            // Four angles and a value make five columns the minimum, which also guarantees that at
            // least one value column is left once the angles are taken out.
            if (names.size() < 5)
                throw ParseError(path, n, "VARS names " + std::to_string(names.size()) +
                                              " columns; it needs theta_i, phi_i, theta_s, phi_s and a value column");
            for (std::size_t i = 0; i < names.size(); ++i) {
                if (names[i].empty()) throw ParseError(path, n, "VARS has an empty column name");
                for (std::size_t j = 0; j < i; ++j)
                    if (names[j] == names[i])
                        throw ParseError(path, n, "VARS names the column '" + names[i] + "' twice (columns " +
                                                      std::to_string(j + 1) + " and " + std::to_string(i + 1) +
                                                      "); give each column its own name");
            }
            // The angle columns by name where they bear the known names, else the first four by position
            int found[4] = {-1, -1, -1, -1};
            int named = 0;
            // The first column to match a role keeps it. A later one with another spelling of the
            // same role, such as "thetain" after "theta_i", isn't counted again and ends up among
            // the value columns.
            for (std::size_t i = 0; i < names.size(); ++i)
                if (int role = AngleRole(names[i]); role >= 0 && found[role] < 0) found[role] = static_cast<int>(i), ++named;
            // With all four named, the order in the file is free: "BSDF, phi_s, theta_s, phi_i,
            // theta_i" gives angleColumn = {4, 3, 2, 1} and leaves column 0 for the value.
            if (named == 4) {
                for (int role = 0; role < 4; ++role) angleColumn[role] = static_cast<std::size_t>(found[role]);
            } else if (named > 0) {
                // A partial match is refused, since falling back on positions could give a column
                // the wrong role.
                std::string missing;
                for (int role = 0; role < 4; ++role)
                    if (found[role] < 0) missing += std::string(missing.empty() ? "" : ", ") + AngleNames[role][0];
                throw ParseError(path, n, "VARS names some angle columns but not " + missing +
                                              "; name all four (theta_i, phi_i, theta_s, phi_s) or none");
            } else {
                file.warnings.push_back(path + ":" + std::to_string(n) + ": no column bears an angle's name (theta_i, "
                                        "phi_i, theta_s, phi_s): the first four are read as those, in that order");
            }
            // Two parallel lists: values[i] is the name of a column that is not an angle,
            // valueAt[i] its index in a row.
            std::vector<std::string> values;
            std::vector<std::size_t> valueAt;
            for (std::size_t i = 0; i < names.size(); ++i)
                if (std::find(std::begin(angleColumn), std::end(angleColumn), i) == std::end(angleColumn))
                    values.push_back(names[i]), valueAt.push_back(i);
            // Choose the value column
            if (!options.column.empty()) {
                // Only value columns are searched, and by exact spelling, so asking for an angle
                // column is refused as well.
                bool chosen = false;
                for (std::size_t i = 0; i < values.size(); ++i)
                    if (values[i] == options.column) valueColumn = valueAt[i], chosen = true;
                if (!chosen)
                    throw ParseError(path, n, "no value column '" + options.column + "'; the file has: " +
                                                  ListNames(values, 0));
            } else if (values.size() > 1) {
                throw ParseError(path, n, "several value columns (" + ListNames(values, 0) +
                                              "): choose one with --column NAME");
            } else {
                valueColumn = valueAt[0];
            }
            file.column = names[valueColumn];
            // The comparison is exact: a column called "dsf" is read as a BSDF unless the options
            // set the kind after the loop.
            file.kind = file.column == "DSF" ? ValueKind::Dsf : ValueKind::Bsdf;
            continue;
        }
        // A row: the four angles and the values
        SplitFieldsInto(text, ",", true, &fields);
        if (fields.size() != names.size())
            throw ParseError(path, n, std::to_string(fields.size()) + " values, expected " +
                                          std::to_string(names.size()) + " (the columns VARS names)");
        ++rows;
        double angle[4];
        std::string_view angleText[4];
        std::string angleName[4];
        for (int i = 0; i < 4; ++i) {
            angleText[i] = fields[angleColumn[i]], angleName[i] = names[angleColumn[i]];
            angle[i] = ParseNumberField(angleText[i], path, n, angleName[i]);
            // Checked before the conversion, so that the message can quote the file's own number.
            // An angle of 45 in a file read as radians stops here.
            if (!options.degrees && std::fabs(angle[i]) > TwoPi + RadianSlack)
                throw ParseError(path, n, angleName[i] + " " + std::string(angleText[i]) +
                                              " exceeds 2 pi: if the angles are in degrees, add --degrees");
            // From here on angles are in degrees, whatever the file's unit.
            if (!options.degrees) angle[i] *= mvt::DegreesPerRadian;
        }
        bool tiny = false;
        double value = ParseNumberField(fields[valueColumn], path, n, names[valueColumn], &tiny);
        underflows.Note(tiny, n);
        // Radians get the slack of the 2 pi check above throughout, so that pi or 2 pi from a float passes each
        const double slack = options.degrees ? 1e-9 : mvt::DegreesFromRadians(RadianSlack);
        // The polar angles have a tighter range than the 2 pi check: 4 radians passes that one but
        // is 229 degrees and fails here.
        for (int i : {0, 2})
            if (angle[i] < -slack || angle[i] > 180.0 + slack)
                throw ParseError(path, n, angleName[i] + " " + std::string(angleText[i]) + " is outside 0..180 degrees (0..pi)");
        for (int i : {1, 3})
            if (angle[i] < -360.0 - slack || angle[i] > 360.0 + slack)
                throw ParseError(path, n, angleName[i] + " " + std::string(angleText[i]) + " is outside -360..360 degrees");
        // The map holds indices into file.measurements. A new direction gets the index its
        // measurement is about to take; for a known one the insertion does nothing and the stored
        // index comes back. Incident directions A, B, A thus give 0, 1, 0. Angles are compared
        // exactly, with no tolerance.
        auto [at, fresh] = incident.try_emplace({angle[0], angle[1]}, file.measurements.size());
        if (fresh) {
            Measurement m;
            // The clamp takes off what the slack let through, so the stored theta lies within
            // 0..180.
            m.thetaDeg = std::fmin(180.0, std::fmax(0.0, angle[0])), m.phiDeg = angle[1], m.line = n;
            file.measurements.push_back(std::move(m));
        }
        MeasuredPoint p{std::fmin(180.0, std::fmax(0.0, angle[2])), angle[3], value, n};
        // Reached by index because push_back may reallocate measurements, which would leave a kept
        // pointer dangling.
        file.measurements[at->second].points.push_back(p);
    }
    underflows.Warn(&file);
    // Whole-file checks
    if (names.empty()) throw ParseError(path, 0, "no VARS line naming the columns");
    if (rows == 0) throw ParseError(path, 0, "no rows of numbers: the file is empty");
    // Only possible after the last row; the error points at the NUM_POINTS line, whose number and
    // text were kept for it.
    if (declaredRows >= 0 && declaredRows != rows)
        throw ParseError(path, declaredLine, "NUM_POINTS says " + declaredText + " but the file has " +
                                                 std::to_string(rows) + " rows");
    // Order matters: the units option overrides the kind taken from the column's name, and
    // relative overrides both.
    if (options.units) file.kind = *options.units;
    if (options.relative) file.kind = ValueKind::Dsf, file.relative = true;
    // Needs complete groups, as rows of one incident direction may be scattered through the file.
    for (Measurement& m : file.measurements) RefuseConflictingDuplicates(&m, path);
    return file;
}

}  // namespace probe
