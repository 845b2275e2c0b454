// BinStore.h - the five angle bins' tables, read once from their files.
//
// The store holds every bin's two table blocks in the files' own layout, so
// that a bin is filled by reading its file's bytes straight in. It is fixed-size
// (5 x 208480 bytes, about 1 MB) and never allocated.
//
// The process's one store, loaded by the first call, is in SharedStore.h;
// the files are read by BinFileReader.h, from regular files only.
#pragma once

#include <cstddef>

#include "BinFileFormat.h"
#include "ModelConstants.h"

namespace mvt {

struct TableBlock {
    double marginal[Levels];
    double scalar;
    double conditional[ConditionalEntries];
};

struct BinTables {
    TableBlock block[BlockCount];  // block 0 x-first, block 1 y-first
};

struct BinStore {
    BinTables bin[BinCount];  // indexed by bin index 0..4
};

static_assert(sizeof(TableBlock) == BlockValues * sizeof(double), "block layout");
static_assert(sizeof(BinTables) == BinFileBytes, "bin layout");

// Bytes of the base directory text handed over by the host.
constexpr std::size_t BaseDirectoryBytes = 400;
// Bytes of a composed path, terminator included.
constexpr std::size_t PathBytes = 400;
// Longest base directory whose composed path fits: 400 - 20 - 1 = 379.
constexpr std::size_t MaxBaseDirectoryLength = PathBytes - BinFileSuffixLength - 1;

// Compose the file path of bin `id` into `path`. Returns false, leaving
// `path` empty, when the base directory is not terminated within its
// BaseDirectoryBytes or is longer than MaxBaseDirectoryLength.
bool ComposeBinPath(char (&path)[PathBytes], const char* baseDirectory, int id);

// Read all five bin files below `baseDirectory` (BaseDirectoryBytes bytes,
// zero-terminated text) into `store`. Returns false if any path is not a
// regular file, cannot be opened or holds fewer than BinFileBytes bytes; `store` is then partly
// overwritten and must not be used.
bool LoadBinStore(BinStore* store, const void* baseDirectory);

}  // namespace mvt
