/*
 * Makes, reads and writes the densities behind a table set, one Density for each of the BinCount
 * bins. A density comes either from a Gaussian model evaluated over the grid or from CSV text with
 * one row per beta step. WriteTablesFromDensities takes the finished densities, builds the bins,
 * writes them, then stores the densities as CSV files beside them. ReadSourceDensities later loads
 * those same files, so reader and writer must keep one layout. Failures are thrown as exceptions.
 */
#include "Density.h"

#include <cmath>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace probe {

Density GaussianDensity(const GaussianModel& model, double deg) {
    // Negated comparisons also refuse NaN, which `<= 0.0` would let through.
    if (!(model.sigmaAlpha > 0.0) || !(model.sigmaBeta > 0.0) || !(model.widen > 0.0))
        throw std::invalid_argument("the Gaussian's widths and widening must be positive");
    Density density;
    double sa = model.sigmaAlpha * model.Scale(deg), sb = model.sigmaBeta * model.Scale(deg);
    for (int x = 0; x < Grid; ++x)
        for (int y = 0; y < Grid; ++y) {
            double da = (AlphaFromCoordinate(x) - model.CentreAlpha(deg)) / sa;
            double db = (BetaFromCoordinate(y) - model.CentreBeta(deg)) / sb;
            // Not normalised: the value is 1 at the centre and exp(-0.5), about 0.607, one scaled
            // sigma away along one axis.
            density.at(x, y) = std::exp(-0.5 * (da * da + db * db));
        }
    return density;
}

Density ReadDensityCsv(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error(path + ": cannot be opened");
    Density density;
    std::string line;
    int row = 0, lineNumber = 0;
    while (std::getline(in, line)) {
        // Blank lines are skipped but still counted, so that messages give the file's own line
        // number, not the row.
        ++lineNumber;
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        std::string where = path + ":" + std::to_string(lineNumber);
        if (row == Grid) throw std::runtime_error(where + ": more than 128 rows");
        std::istringstream cells(line);
        std::string cell;
        int column = 0;
        // A comma at the end of a row adds no column, as getline finds nothing after it; an empty
        // cell between commas is refused as not a number.
        while (std::getline(cells, cell, ',')) {
            if (column == Grid) throw std::runtime_error(where + ": more than 128 columns");
            std::size_t used = 0;
            double value = 0.0;
            try {
                value = std::stod(cell, &used);
            } catch (const std::exception&) {
                used = 0;
            }
            // stod stops at the first character it cannot use, so "1.5x" gives 1.5 with `used` 3
            // and the leftover "x" is caught here.
            if (used == 0 || cell.find_first_not_of(" \t\r", used) != std::string::npos)
                throw std::runtime_error(where + ": column " + std::to_string(column + 1) + " is not a number");
            // stod accepts "nan" and "inf", hence the finite test.
            if (!std::isfinite(value) || value < 0.0)
                throw std::runtime_error(where + ": column " + std::to_string(column + 1) +
                                         " is negative or not finite");
            // Row j is the second axis, column i the first
            density.at(column, row) = value;
            ++column;
        }
        if (column != Grid)
            throw std::runtime_error(where + ": " + std::to_string(column) + " columns, not 128");
        ++row;
    }
    if (row != Grid) throw std::runtime_error(path + ": " + std::to_string(row) + " rows, not 128");
    return density;
}

void WriteDensityCsv(const fs::path& path, const Density& density) {
    std::ofstream out(path, std::ios::trunc);
    // 17 significant digits bring a double back exactly when it is read again.
    out.precision(17);
    for (int y = 0; y < Grid; ++y)
        for (int x = 0; x < Grid; ++x) out << density.at(x, y) << (x + 1 < Grid ? "," : "\n");
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

static fs::path SourcePath(const fs::path& base, int index) {
    return base / SourceFolder / ("density-" + std::to_string(BinId(index)) + ".csv");
}

// Returns false, with `out` untouched, if a file is missing; a malformed file throws instead, when
// earlier entries may already be replaced.
bool ReadSourceDensities(const fs::path& base, std::array<Density, BinCount>* out) {
    for (int k = 0; k < BinCount; ++k)
        if (!fs::exists(SourcePath(base, k))) return false;
    for (int k = 0; k < BinCount; ++k) (*out)[k] = ReadDensityCsv(SourcePath(base, k).string());
    return true;
}

void WriteSourceDensities(const fs::path& base, const std::array<Density, BinCount>& densities) {
    // Write all five under temporary names, then rename them into place
    fs::create_directories(base / SourceFolder);
    std::array<fs::path, BinCount> partial;
    try {
        for (int k = 0; k < BinCount; ++k) {
            // Named before the write, so that the cleanup below also finds a file whose writing
            // failed midway.
            partial[k] = SourcePath(base, k);
            partial[k] += ".partial";
            WriteDensityCsv(partial[k], densities[k]);
        }
        for (int k = 0; k < BinCount; ++k) fs::rename(partial[k], SourcePath(base, k));
    } catch (...) {
        // Removal errors are dropped so that the first exception is the one rethrown.
        std::error_code ignored;
        for (const fs::path& p : partial)
            if (!p.empty()) fs::remove(p, ignored);
        throw;
    }
}

void WriteTablesFromDensities(const fs::path& base, const std::array<Density, BinCount>& densities,
                              const std::string& tableSetJson) {
    // Every bin is built before the first write, so a density that BuildBinFile refuses leaves the
    // folder unchanged.
    std::array<BinFile, BinCount> bins;
    for (int k = 0; k < BinCount; ++k) {
        try {
            bins[k] = BuildBinFile(densities[k]);
        } catch (const std::invalid_argument& e) {
            throw std::runtime_error("bin " + std::to_string(BinId(k)) + ": " + e.what());
        }
    }
    WriteTableSet(base, bins);
    WriteSourceDensities(base, densities);
    if (!tableSetJson.empty()) {
        std::ofstream out(base / TableSetRecord, std::ios::trunc);
        out << tableSetJson;
        out.close();
        if (!out) throw std::runtime_error("cannot write " + (base / TableSetRecord).string());
    }
}

}  // namespace probe
