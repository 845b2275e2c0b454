// TableFixture.h - small table sets written by the tests themselves.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "tables/BinFileFormat.h"

namespace fixture {

namespace fs = std::filesystem;

// One bin file's values in file order: block 1 then block 2.
using BinValues = std::vector<double>;

inline BinValues ConstantBin(double value) { return BinValues(mvt::BinFileValues, value); }

// Marginal level k at coordinate 1.27 k and every conditional row the same:
// offsets spread evenly over the whole grid on both axes.
inline BinValues EvenBin() {
    BinValues values(mvt::BinFileValues, 0.0);
    for (int b = 0; b < mvt::BlockCount; ++b) {
        double* block = values.data() + b * mvt::BlockValues;
        for (int k = 0; k < mvt::Levels; ++k) block[mvt::MarginalOffset + k] = 1.27 * k;
        for (int i = 0; i < mvt::GridPoints; ++i)
            for (int k = 0; k < mvt::Levels; ++k)
                block[mvt::ConditionalOffset + i * mvt::Levels + k] = 1.27 * k;
    }
    return values;
}

// Smooth, lopsided tables that differ from bin to bin: every entry inside
// the grid, every row non-decreasing, marginals and conditionals unlike.
inline BinValues SkewedBin(int index) {
    BinValues values(mvt::BinFileValues, 0.0);
    for (int b = 0; b < mvt::BlockCount; ++b) {
        double* block = values.data() + b * mvt::BlockValues;
        double shape = 1.0 + 0.25 * index + 0.5 * b;
        for (int k = 0; k < mvt::Levels; ++k)
            block[mvt::MarginalOffset + k] = 127.0 * std::pow(k / 100.0, shape);
        block[mvt::ScalarOffset] = index;
        for (int i = 0; i < mvt::GridPoints; ++i)
            for (int k = 0; k < mvt::Levels; ++k)
                block[mvt::ConditionalOffset + i * mvt::Levels + k] =
                    127.0 * std::pow(k / 100.0, 0.6 + i / 127.0);
    }
    return values;
}

// Both blocks give x uniform on [x0, x1] and y uniform on [y0, y1], in grid coordinates.
inline BinValues BoxBin(double x0, double x1, double y0, double y1) {
    BinValues values(mvt::BinFileValues, 0.0);
    for (int b = 0; b < mvt::BlockCount; ++b) {
        double* block = values.data() + b * mvt::BlockValues;
        double m0 = b == 0 ? x0 : y0, m1 = b == 0 ? x1 : y1, c0 = b == 0 ? y0 : x0, c1 = b == 0 ? y1 : x1;
        for (int k = 0; k < mvt::Levels; ++k) block[k] = m0 + (m1 - m0) * k / 100.0;
        for (int i = 0; i < mvt::GridPoints; ++i)
            for (int k = 0; k < mvt::Levels; ++k)
                block[mvt::ConditionalOffset + i * mvt::Levels + k] = c0 + (c1 - c0) * k / 100.0;
    }
    return values;
}

// Both blocks: the first coordinate uniform on [0, 127], the second uniform
// on [r / 2, r / 2 + 10] given the first, r.
inline BinValues SlopedBin() {
    BinValues values(mvt::BinFileValues, 0.0);
    for (int b = 0; b < mvt::BlockCount; ++b) {
        double* block = values.data() + b * mvt::BlockValues;
        for (int k = 0; k < mvt::Levels; ++k) block[k] = 1.27 * k;
        for (int i = 0; i < mvt::GridPoints; ++i)
            for (int k = 0; k < mvt::Levels; ++k)
                block[mvt::ConditionalOffset + i * mvt::Levels + k] = i / 2.0 + 0.1 * k;
    }
    return values;
}

// A bin file of random bytes, the same for each seed: values of every size,
// NaNs and infinities among them.
inline BinValues RandomBytesBin(std::uint64_t seed) {
    std::mt19937_64 random(seed);
    BinValues values(mvt::BinFileValues);
    for (double& v : values) {
        std::uint64_t bits = random();
        std::memcpy(&v, &bits, sizeof v);
    }
    return values;
}

inline std::string BinFileName(int id) {
    return "MVT93627" + std::to_string(id) + ".bin";
}

// Write `values` as a bin file of exactly `bytes` bytes (cut short, or
// padded with zero bytes past the data).
inline void WriteBinFile(const fs::path& path, const BinValues& values,
                         std::size_t bytes = mvt::BinFileBytes) {
    std::vector<char> raw(bytes, 0);
    std::size_t copied = std::min(bytes, values.size() * sizeof(double));
    if (copied > 0) std::memcpy(raw.data(), values.data(), copied);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(raw.data(), static_cast<std::streamsize>(raw.size()));
}

// Write a whole set below `base`/KTZ, bin index k getting `makeBin(k)`.
inline void WriteTableSet(const fs::path& base, const std::function<BinValues(int)>& makeBin) {
    fs::create_directories(base / "KTZ");
    for (int k = 0; k < mvt::BinCount; ++k)
        WriteBinFile(base / "KTZ" / BinFileName(100 * (k + 1) + 1), makeBin(k));
}

}  // namespace fixture
