// BinStore.h - the five angle bins' tables, read once from their files.
//
// The store holds every bin's two table blocks in the files' own layout, so
// that each field is filled by one whole-array read. It is fixed-size
// (5 x 208480 bytes, about 1 MB) and never allocated.
//
// The process keeps one store, filled by the first call that asks for it
// through AcquireBinStore. Calls from many threads at once are safe: one
// thread reads the files while the others wait, and the store is handed out
// only once it is complete. A load that fails (a file that cannot be opened
// or is shorter than 208480 bytes, an unusable base directory) leaves the
// store marked empty, so that a later call tries again. Once loaded, the
// files are never read again.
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
// zero-terminated text) into `store`. Returns false if any file cannot be
// opened or holds fewer than BinFileBytes bytes; `store` is then partly
// overwritten and must not be used.
bool LoadBinStore(BinStore* store, const void* baseDirectory);

// Return the process-wide store, loading it first from `baseDirectory` if it
// is still empty. Returns nullptr if it is empty and the load fails.
const BinStore* AcquireBinStore(const void* baseDirectory);

}  // namespace mvt
