/*
 * Keeps one CSV file per bin in a folder beside the table set. Reading first checks that the full
 * set of files is there and only then parses, so a partly present set counts as none.
 */
#include "SourceDensities.h"

#include <charconv>
#include <fstream>
#include <stdexcept>

#include "sources/CsvGridSource.h"

namespace probe {

fs::path SourceDensityPath(const fs::path& base, int index) {
    return base / SourceFolder / ("density-" + std::to_string(BinId(index)) + ".csv");
}

void WriteDensityCsv(const fs::path& path, const Density& density) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    // One row at a time, each value in its shortest round-trip form
    std::string row;
    char number[32];
    for (int y = 0; y < Grid; ++y) {
        row.clear();
        for (int x = 0; x < Grid; ++x) {
            // The shortest form of a double takes at most 24 characters, so the conversion cannot
            // run out of room.
            auto end = std::to_chars(number, number + sizeof number, density.at(x, y)).ptr;
            row.append(number, end);
            row.push_back(x + 1 < Grid ? ',' : '\n');
        }
        out << row;
    }
    // Closing flushes the buffer, so a late write error still reaches the check below.
    out.close();
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

bool ReadSourceDensities(const fs::path& base, std::array<Density, BinCount>* out) {
    for (int k = 0; k < BinCount; ++k)
        if (!fs::exists(SourceDensityPath(base, k))) return false;
    for (int k = 0; k < BinCount; ++k) (*out)[k] = ReadDensityCsv(SourceDensityPath(base, k).string());
    return true;
}

}  // namespace probe
