// StageSurvey.h - a staging folder read against its journal: where each file
// is in the swap (the table in SwapRecovery.h), by the SHA-256 of what the
// set, old/ and new/ hold of it, and what that means in the user's words.
//
// A survey only reads: it moves nothing. It finds a disagreement wherever a
// file is at none of the swap's steps, the journal does not list every file
// the tool writes or says a bin or a density has no new version, or the stage
// holds a file the journal does not describe. From a survey come the lines
// that check and a refusing `tables` print: what each place holds, the state
// of the set (mixed, incomplete, the old or the new one), and how to make one
// set whole by hand (which copies to move back, which files to move out,
// which folder or file of neither version to move away first).
#pragma once

#include <string>
#include <vector>

#include "tools/probe/tableset/StagingFolder.h"
#include "tools/probe/tableset/SwapJournal.h"

namespace probe {

// Where a file of the journal is in the swap, or that it is at none of its steps.
enum class SwapState { NotStarted, MovedAside, MovedIn, Disagrees };

// One file the journal lists: what the set, old/ and new/ hold of it.
struct StagedFile {
    JournalEntry entry;
    Copy inSet, inOld, inNew;
    SwapState state = SwapState::Disagrees;
    std::string disagreement;  // why it is at none of the swap's steps
};

// Every file of a journal, what each of its places holds, and what the stage holds besides.
struct StageSurvey {
    std::vector<StagedFile> files;    // in the journal's order, which is the swap's
    std::vector<std::string> faults;  // of the stage as a whole
    std::size_t newFiles = 0, newInPlace = 0;

    bool Agrees() const;     // every file at a step, and no fault of the stage
    bool Untouched() const;  // no file moved yet
    bool Forward() const;    // every new file moved in: the swap is to be completed, not undone
};

[[nodiscard]] StageSurvey SurveyStage(const fs::path& baseDirectory, const fs::path& stage,
                                      const std::vector<JournalEntry>& journal, HashStops stops);

// What `copy` is of the file `e` names: "nothing", "the old version", "a folder, not a file", ...
std::string DescribeCopy(const Copy& copy, const JournalEntry& e);

// One line a file, what its places hold, the files that disagree marked; then the stage's own faults.
std::string DescribeStagedFiles(const StageSurvey& survey);

// How to put the old set back by hand, or else complete the new one, or why neither can be made whole.
std::string DescribeHandRestore(const fs::path& baseDirectory, const fs::path& stage, const StageSurvey& survey);

// What the set is while a swap that agrees with its journal is cut short: ": no file had been moved yet, ...",
// ", so the set is mixed: 8 old files and 2 new ones, without ...".
std::string DescribeSetMidSwap(const StageSurvey& survey);

}  // namespace probe
