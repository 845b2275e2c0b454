// BinFileFormat.h - byte layout and names of the bin table files.
//
// A bin file is a flat run of little-endian IEEE 754 doubles with no header:
//
//   block 1 (x-first):  marginal[101], scalar, conditional[128 x 101]
//   block 2 (y-first):  marginal[101], scalar, conditional[128 x 101]
//
// 2 x 13030 doubles = 208480 bytes; anything after that is ignored. The
// conditional tables are row-major: entry (i, k) sits at i * 101 + k. Every
// entry is a grid coordinate in 0..127 reached at cumulative probability
// k percent. The scalar is carried along but used by nothing.
//
// The file of bin id N (101, 201, ..., 501) is the base directory followed
// by BinFilePart and the three-digit id, then ".bin": always 20 characters.
// This header is all that the plug-in and the table tools share.
#pragma once

#include <cstddef>

#include "ModelConstants.h"

namespace mvt {

constexpr int BlockCount = 2;
constexpr std::size_t BlockValues = Levels + 1 + ConditionalEntries;
constexpr std::size_t BinFileValues = BlockCount * BlockValues;
constexpr std::size_t BinFileBytes = BinFileValues * sizeof(double);
static_assert(BinFileBytes == 208480, "bin file layout");

// Offsets of each field from the start of its block, in doubles.
constexpr std::size_t MarginalOffset = 0;
constexpr std::size_t ScalarOffset = Levels;
constexpr std::size_t ConditionalOffset = Levels + 1;

// The fixed file part: the host platform's separator on Windows, '/' elsewhere.
#ifdef _WIN32
#define MVT_BIN_FILE_PART "\\KTZ\\MVT93627"
#else
#define MVT_BIN_FILE_PART "/KTZ/MVT93627"
#endif
constexpr const char BinFilePart[] = MVT_BIN_FILE_PART;
constexpr const char BinFileNameFormat[] = "%s%3d.bin";
// Characters the file part adds to the base directory ("\KTZ\MVT93627301.bin").
constexpr std::size_t BinFileSuffixLength = sizeof(BinFilePart) - 1 + 3 + 4;
static_assert(BinFileSuffixLength == 20, "bin file name length");

}  // namespace mvt
