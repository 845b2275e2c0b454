/*
 * Reads and writes a density as a CSV grid of 128 rows by 128 columns, with rows along the second
 * axis and columns along the first. ReadDensityCsv opens a file and hands the stream to
 * ParseDensityCsv, which takes lines from a LineReader, turns each cell into a number and throws
 * at the first problem. DensityCsvText writes the same layout back, and the functions that take a
 * base directory apply this to the set's five source files.
 */
#include "tools/probe/tableset/DensityCsv.h"

#include "tools/probe/system/OutputFile.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "tools/probe/system/InputFile.h"
#include "tools/probe/system/LineReader.h"
#include "tools/probe/system/Utf8Path.h"

namespace probe {

// Grid rows are read by the shared line reader: the same line ends, byte order mark and bound as measured files
static_assert(MaxCsvLineBytes == MaxLineBytes, "a CSV line is bounded by the line reader");

// The value of one cell, spaces around it allowed; throws naming the column.
static double ParseCell(std::string_view cell, const std::string& where, int column) {
    auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!cell.empty() && isSpace(cell.front())) cell.remove_prefix(1);
    while (!cell.empty() && isSpace(cell.back())) cell.remove_suffix(1);
    // std::from_chars does not accept a leading plus sign, so one is removed here. A second one is
    // left in place and makes the cell fail.
    if (!cell.empty() && cell.front() == '+') cell.remove_prefix(1);
    std::string at = where + ": column " + std::to_string(column + 1);
    double value = 0.0;
    auto [end, error] = std::from_chars(cell.data(), cell.data() + cell.size(), value);
    // The whole cell must be consumed, so "1.5x" is refused and not read as 1.5. Malformed cells
    // are refused before the range is looked at.
    if (cell.empty() || end != cell.data() + cell.size() || error == std::errc::invalid_argument)
        throw std::runtime_error(at + " is not a number: \"" + std::string(cell.substr(0, 40)) + "\"");
    // from_chars leaves value unchanged when out of range and does not tell which end was passed;
    // strtod does. So "1e-400" becomes 0, while "1e400" becomes infinity and is refused.
    if (error == std::errc::result_out_of_range) {
        // Too small for a double reads as zero; too large is not finite
        value = std::strtod(std::string(cell).c_str(), nullptr);
        if (std::isinf(value)) throw std::runtime_error(at + " is beyond the largest finite number");
    }
    // from_chars also reads "inf" and "nan" as numbers, so they get this far.
    if (!std::isfinite(value)) throw std::runtime_error(at + " is not finite");
    if (value < 0.0) throw std::runtime_error(at + " is negative; a density is never below 0");
    return value;
}

Density ParseDensityCsv(std::istream& in, const std::string& name) {
    Density density;
    std::string line;
    int row = 0;
    LineReader reader(in, name,
                      "the line is longer than " + std::to_string(MaxCsvLineBytes) +
                          " bytes; a grid row of 128 values is a few kilobytes: is this a CSV grid?");
    while (reader.Next(&line)) {
        // Blank lines are skipped before the row limit is tested, so empty lines after row 128 do
        // no harm. They still count in the line number used in messages.
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        std::string where = name + ":" + std::to_string(reader.LineNumber());
        if (row == Grid) throw std::runtime_error(where + ": more than 128 rows");
        int column = 0;
        std::size_t start = 0;
        for (;;) {
            std::size_t comma = line.find(',', start);
            // Tested before the cell is stored, so column stays within the grid. A comma after the
            // 128th value starts a 129th cell and is refused here.
            if (column == Grid) throw std::runtime_error(where + ": more than 128 columns");
            std::string_view cell(line.data() + start, (comma == std::string::npos ? line.size() : comma) - start);
            // Row j is the second axis, column i the first
            density.at(column, row) = ParseCell(cell, where, column);
            ++column;
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
        if (column != Grid) throw std::runtime_error(where + ": " + std::to_string(column) + " columns, not 128");
        ++row;
    }
    // A read error also ends the loop, so it is told apart first; otherwise it would be reported
    // as too few rows.
    if (in.bad()) throw std::runtime_error(name + ": cannot be read");
    if (row != Grid) throw std::runtime_error(name + ": " + std::to_string(row) + " rows, not 128");
    bool positive = false;
    for (double v : density.values) positive = positive || v > 0.0;
    if (!positive) throw std::runtime_error(name + ": every value is 0; a density needs a positive value somewhere");
    return density;
}

Density ReadDensityCsv(const std::string& path) {
    fs::path file = PathFromUtf8(path);
    RequireInputFile(file);
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error(path + ": cannot be opened");
    return ParseDensityCsv(in, path);
}

fs::path SourceDensityPath(const fs::path& base, int index) {
    return base / SourceFolder / ("density-" + std::to_string(BinId(index)) + ".csv");
}

std::string DensityCsvText(const Density& density) {
    // One row at a time, each value in its shortest round-trip form
    std::string text;
    text.reserve(static_cast<std::size_t>(Grid) * Grid * 12);
    char number[32];
    for (int y = 0; y < Grid; ++y) {
        for (int x = 0; x < Grid; ++x) {
            // The shortest round-trip form of a double has at most 24 characters, so 32 suffice.
            // to_chars writes no terminating zero, hence the append up to end.
            auto end = std::to_chars(number, number + sizeof number, density.at(x, y)).ptr;
            text.append(number, end);
            // The last value of a row gets a line end and no comma, since ParseDensityCsv would
            // take a trailing comma for one more column.
            text.push_back(x + 1 < Grid ? ',' : '\n');
        }
    }
    return text;
}

// Returns an empty string when the values are usable, for densities that are already in memory. A
// NaN fails the isfinite test, as it would pass the comparison with 0.
std::string FindDensityValueProblem(const Density& density) {
    bool positive = false;
    for (double v : density.values) {
        if (!std::isfinite(v) || v < 0.0) return "holds a value that is not a finite non-negative number";
        positive = positive || v > 0.0;
    }
    return positive ? std::string() : "is zero everywhere";
}

void WriteDensityCsv(const fs::path& path, const Density& density) { WriteNewFile(path, DensityCsvText(density)); }

bool HasSourceDensities(const fs::path& base) {
    for (int k = 0; k < BinCount; ++k)
        if (!fs::exists(SourceDensityPath(base, k))) return false;
    return true;
}

// Returns false with *out untouched if one of the five is missing. A file that is there but faulty
// throws instead, and by then the entries before it have been filled.
bool ReadSourceDensities(const fs::path& base, std::array<Density, BinCount>* out) {
    if (!HasSourceDensities(base)) return false;
    for (int k = 0; k < BinCount; ++k) (*out)[k] = ReadDensityCsv(SourceDensityPath(base, k).string());
    return true;
}

}  // namespace probe
