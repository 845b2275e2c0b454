// SwapRecovery.h - what a `tables` run stopped during its swap left behind,
// and how the next run recovers it without losing a file.
//
// A run killed while it replaced the set leaves its staging folder
// DIR/.tables-new-<random> holding journal.txt (each file's old and new
// SHA-256, SwapJournal.h), old/ (the old files moved aside so far) and new/
// (the new files not yet moved in). The swap takes each file through three
// states, and putting the old set back takes it through them the other way:
//
//   state          the set holds     old/ holds        new/ holds
//   not started    the old version   nothing           the new version
//   moved aside    nothing           the old version   the new version
//   moved in       the new version   the old version   nothing
//
// ("nothing" too where the journal says a version is none). Every place of
// every file is read and its SHA-256 compared with the journal before
// anything is moved, and the whole recovery is decided then: forward where
// every new file is moved in (what is left is moving aside a record the new
// set lacks), else back, file by file in the reverse of the swap's order.
// Any disagreement moves nothing: a file in none of the three states, a
// version that is nowhere, a file that is neither version, a journal that
// does not list every file the tool writes or says a bin or a density has
// no new version (every set `tables` writes has them), a file in the stage
// the journal does not list. The recovery then refuses, saying what each
// place holds and how to put a set back by hand, and the staging folder stays.
//
// Each move is one rename from one of the three states to the next, so a
// recovery killed at any point leaves a stage the next run recovers; once it
// is decided, an interrupt (Ctrl-C, SIGTERM, SIGHUP) waits until the
// recovery is finished, and a failure (a rename refused) keeps the journal and
// says which files were moved, for the next run to finish. Once the files are
// moved, every place is read again: the set must hold the version kept (old
// or new) of every file, and the stage the other, before the journal goes;
// only then are the abandoned versions deleted from the stage
// (StagingFolder.h). A staging folder without a journal is read by
// StageWithoutJournal.h: it goes only where what it holds shows it was left
// before the swap or after it, and is refused otherwise.
//
// Every staging folder in DIR is read and decided before anything is moved:
// one that cannot be recovered stops them all, and so do two with a journal
// (one run at a time swaps a set and each recovers the last one's first, so
// all but one were copied or made by hand).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tools/probe/bins/BinTables.h"

namespace probe {

// A write of the set in `baseDirectory` that a run left unfinished.
struct UnfinishedWrite {
    fs::path stage;            // its staging folder
    bool swapping = false;     // it had begun replacing files: the set may be mixed
    bool recoverable = true;   // the next `tables` recovers it or takes it away; else it refuses, moving nothing
    std::string description;   // what it means and what the next `tables` does about it
};
[[nodiscard]] std::vector<UnfinishedWrite> FindUnfinishedWrites(const fs::path& baseDirectory);

// Recover every unfinished write in `baseDirectory`, the set's lock held for
// writing, and tell `say` what was done, one line each, as each is done.
// Throws std::runtime_error naming the staging folder, what each of its files
// holds and how to put a set back by hand, if one cannot be recovered: nothing
// is moved then. Throws Interrupted on an interrupt while the folders are read
// (nothing moved), or, once a recovery is finished, on one that came during it.
void RecoverUnfinishedWrites(const fs::path& baseDirectory, const std::function<void(const std::string&)>& say);

}  // namespace probe
