// StageWithoutJournal.h - a staging folder that holds no journal: what left
// it, and whether it can go without losing a file the set needs.
//
// The writer's journal is on disk from before its first rename until after
// its last, so a stage without one was left before the swap began or after it
// ended (a run killed while it wrote new/, while it took a stage away, or
// between its last rename and its tidying up), unless its journal was lost by
// hand. The journal cannot tell which, so the folder must, read by SHA-256:
//
//   nothing to lose   old/ and new/ hold no file, or only files byte for byte
//                     the ones in their places in the set
//   before the swap   old/ holds no file, and new/ still holds
//                     KTZ/MVT93627101.bin, the first file the swap moves in:
//                     no file was moved, and the set is as it was
//   after the swap    new/ holds no file, each file in old/ has its place in
//                     the set filled, and the set's record names the SHA-256
//                     of each of the five bins in the set: the record is moved
//                     in last, so the set is the one it describes
//
// (StagingFolder.h takes a stage away in an order that keeps one of these
// true of what is left.) Such a stage goes; anything in it the tool does not
// write stays, and is named. Any other lost its journal during a swap or was
// changed by hand, and is refused: new/ lacking the first bin while it holds
// others (new files were moved into places the old set left empty), old/
// holding old files whose places are empty or hold bins the set's record does
// not name, or both holding files. The refusal says what they hold and how to
// make one set whole by hand, and the stage stays as it is.
#pragma once

#include <string>

#include "tools/probe/tableset/SwapRecovery.h"

namespace probe {

struct StageWithoutJournal {
    UnfinishedWrite write;  // recoverable: it goes; its description is check's note, or else the refusal
    std::string removed;    // what tables says once it has taken the stage away, after "removed STAGE, "
};

[[nodiscard]] StageWithoutJournal ExamineStageWithoutJournal(const fs::path& baseDirectory, const fs::path& stage);

// How to put the old set back by hand from `stage`, or complete the new one, with no journal to go by.
[[nodiscard]] std::string DescribeHandRestoreWithoutJournal(const fs::path& baseDirectory, const fs::path& stage);

}  // namespace probe
