// TableSetWriter.h - a table set written whole or not at all.
//
// `tables` may write into the host's own data folder, beside files it does not
// own. It owns exactly these paths below the base directory DIR:
//
//   KTZ/MVT93627101.bin ... KTZ/MVT93627501.bin   the five bin files
//   source-density/                               the densities they came from
//   table-set.json                                the set's record, if it has one
//
// Everything is first written to a hidden staging folder DIR/.tables-new-<random>
// and synced to disk, with a journal there that lists each owned file and the
// SHA-256 of its old and new versions. Then each owned file is moved aside
// into that folder and its new version moved in; if any step fails, every
// moved file is put back as it was. Renames stay within DIR, so each is one
// step of the file system. Other files in DIR, DIR/KTZ and DIR/source-density
// are never touched (those in source-density/ are mentioned). When the call
// returns, the staging folder is gone: on success the set is the new one
// throughout, on a failure (the exception is passed on) the old one, file for
// file. A set written without a record removes an old record, which would
// describe another set. Folders the call had to create are removed again on
// failure, each only while empty: what anyone else put in them stays.
//
// A run killed during the swap (SIGKILL, a power cut) leaves the staging
// folder with its journal: RecoverUnfinishedWrites (SwapRecovery.h), which
// the next `tables` calls holding the set's lock, puts the old set back from
// it, or completes the new one where every new file is already in place.
#pragma once

#include <array>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "tools/probe/bins/BinTables.h"
#include "tools/probe/tableset/TableSetRecord.h"

namespace probe {

constexpr const char* TableSetRecord = "table-set.json";
// The record's format: 2 adds format_version and each bin's sha256; a record
// without format_version is version 1 (written by 1.0.0), with no hashes.
constexpr int TableSetFormatVersion = 2;
constexpr const char* StagingPrefix = ".tables-new-";

struct TableSetContents {
    std::array<BinFile, BinCount> bins;
    std::array<Density, BinCount> densities;
    std::string record;  // table-set.json; empty: none
};

// Called with each step's name ("write KTZ/MVT93627301.bin", "move aside
// source-density", "move in table-set.json", ...) before it is taken; a hook
// that throws makes that step fail, as the tests do.
using WriteStepHook = std::function<void(const std::string& step)>;

// The test hooks, before `step` of a write or a recovery: SCATTER_PROBE_TEST_KILL_AT=STEP
// ends the process abruptly, as a kill would; SCATTER_PROBE_TEST_PAUSE_AT=STEP waits up to
// 10 s for an interrupt.
void StopIfTestAsks(const std::string& step);

// Write `contents` as the set below `baseDirectory`, whole or not at all.
// Returns notes for the user: files kept in source-density/ that the tool
// does not write. The test hook SCATTER_PROBE_TEST_KILL_AT=STEP ends the
// process abruptly before that step, as a kill would.
std::vector<std::string> WriteTableSetWhole(const fs::path& baseDirectory, const TableSetContents& contents,
                        const WriteStepHook& beforeStep = {});

// Build both factorisations of each bin's density and write the set below
// `baseDirectory` whole, keeping the densities beside it and, where
// `tableSetJson` is not empty, that text as table-set.json (what the set was
// made from, and what it keeps), each entry of its "bins" given the SHA-256
// of the file written for its id as "sha256". Throws std::runtime_error naming the bin
// whose density cannot be used, before anything is written.
std::vector<std::string> WriteTablesFromDensities(const fs::path& baseDirectory, const std::array<Density, BinCount>& densities,
                              const std::string& tableSetJson = std::string());

// Make the set from its densities, write it with its record, and show the table; a set whose W or T
// exceeds 1 + PowerTolerance is refused first (RefusePowersAboveTolerance), and nothing is written.
void WriteMadeSet(const fs::path& baseDirectory, MadeSet set, std::ostream& out);

}  // namespace probe
