#include "tools/probe/sources/measured/AngleTableReader.h"

#include <cmath>
#include <map>

namespace probe {

namespace {

constexpr double TwoPi = 6.283185307179586;
// Rounding slack on the radian bounds
constexpr double RadianSlack = 1e-6;

std::string ListNames(const std::vector<std::string>& names, std::size_t from) {
    std::string list;
    for (std::size_t i = from; i < names.size(); ++i) list += (list.empty() ? "" : ", ") + names[i];
    return list;
}

}  // namespace

MeasuredFile ParseAngleTable(std::istream& in, const std::string& path, const ParseOptions& options) {
    MeasuredFile file;
    file.path = path;
    file.layout = "angle table";
    LineReader reader(in, path);
    std::string line;
    std::vector<std::string_view> fields;
    std::vector<std::string> names;
    std::size_t valueColumn = 0;
    std::string declaredText;
    long long declaredRows = -1;
    int declaredLine = 0, rows = 0;
    // One measurement per incident direction, found by its angles
    std::map<std::pair<double, double>, std::size_t> incident;
    while (reader.Next(&line)) {
        int n = reader.LineNumber();
        std::string_view text = TrimBlanks(line);
        if (text.empty()) continue;
        if (names.empty()) {
            // Keyword lines up to VARS
            std::size_t space = text.find_first_of(" \t");
            std::string key(text.substr(0, space));
            std::string value(space == std::string_view::npos ? std::string_view() : TrimBlanks(text.substr(space)));
            if (key != "VARS") {
                if (RecogniseLayout(text) != "angle table")
                    throw ParseError(path, n, "expected a keyword line (KEYWORD value) or VARS before the rows");
                if (key == "NUM_POINTS")
                    declaredText = value, declaredLine = n,
                    declaredRows = ParseCountField(value, path, n, "NUM_POINTS");
                else file.keywords.emplace_back(key, value);
                continue;
            }
            for (std::string_view name : SplitFields(value, ",", true)) names.emplace_back(name);
            if (names.size() < 5)
                throw ParseError(path, n, "VARS names " + std::to_string(names.size()) +
                                              " columns; it needs theta_i, phi_i, theta_s, phi_s and a value column");
            for (const std::string& name : names)
                if (name.empty()) throw ParseError(path, n, "VARS has an empty column name");
            // Choose the value column
            if (!options.column.empty()) {
                for (std::size_t i = 4; i < names.size(); ++i)
                    if (names[i] == options.column) valueColumn = i;
                if (valueColumn == 0)
                    throw ParseError(path, n, "no value column '" + options.column + "'; the file has: " +
                                                  ListNames(names, 4));
            } else if (names.size() > 5) {
                throw ParseError(path, n, "several value columns (" + ListNames(names, 4) +
                                              "): choose one with --column NAME");
            } else {
                valueColumn = 4;
            }
            file.column = names[valueColumn];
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
        for (int i = 0; i < 4; ++i) {
            angle[i] = ParseNumberField(fields[i], path, n, names[i]);
            if (!options.degrees && std::fabs(angle[i]) > TwoPi + RadianSlack)
                throw ParseError(path, n, names[i] + " " + std::string(fields[i]) +
                                              " exceeds 2 pi: if the angles are in degrees, add --degrees");
            if (!options.degrees) angle[i] *= 180.0 / 3.141592653589793;
        }
        double value = ParseNumberField(fields[valueColumn], path, n, names[valueColumn]);
        for (int i : {0, 2})
            if (angle[i] < -1e-9 || angle[i] > 180.0 + 1e-9)
                throw ParseError(path, n, names[i] + " " + std::string(fields[i]) + " is outside 0..180 degrees (0..pi)");
        for (int i : {1, 3})
            if (angle[i] < -360.0 - 1e-9 || angle[i] > 360.0 + 1e-9)
                throw ParseError(path, n, names[i] + " " + std::string(fields[i]) + " is outside -360..360 degrees");
        auto [at, fresh] = incident.try_emplace({angle[0], angle[1]}, file.measurements.size());
        if (fresh) {
            Measurement m;
            m.thetaDeg = std::fmin(180.0, std::fmax(0.0, angle[0])), m.phiDeg = angle[1], m.line = n;
            file.measurements.push_back(std::move(m));
        }
        MeasuredPoint p{std::fmin(180.0, std::fmax(0.0, angle[2])), angle[3], value, n};
        file.measurements[at->second].points.push_back(p);
    }
    // Whole-file checks
    if (names.empty()) throw ParseError(path, 0, "no VARS line naming the columns");
    if (rows == 0) throw ParseError(path, 0, "no rows of numbers: the file is empty");
    if (declaredRows >= 0 && declaredRows != rows)
        throw ParseError(path, declaredLine, "NUM_POINTS says " + declaredText + " but the file has " +
                                                 std::to_string(rows) + " rows");
    if (options.units) file.kind = *options.units;
    if (options.relative) file.kind = ValueKind::Dsf, file.relative = true;
    for (Measurement& m : file.measurements) RefuseConflictingDuplicates(&m, path);
    return file;
}

}  // namespace probe
