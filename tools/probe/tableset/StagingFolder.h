// StagingFolder.h - the staging folder of a table set's swap, as the writer,
// the recovery and check read it and take it away.
//
// DIR/.tables-new-<random> holds new/ (each owned file's new version, until
// it is moved in), old/ (each old version, once moved aside), journal.txt
// while the swap may be under way (SwapJournal.h) and .journal.partial while
// that is being written; nothing else is made there. Each copy is read as a
// Copy: whether something is there, whether it is a folder, its SHA-256.
//
// A stage goes once its journal is gone, in an order that keeps what is left
// readable if the removal is stopped: the copies in old/ in the order of the
// swap (the record last), then those in new/ in the reverse of it (the first
// bin last), then each folder, only while empty. So a stage half removed
// still reads as one left before its swap (new/ keeps the first bin) or after
// it (new/ empty), as StageWithoutJournal.h reads them. Only the
// names the tool writes are removed: a file put there by anyone else stays,
// and with it the folder that holds it.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tools/probe/bins/BinTables.h"
#include "tools/probe/system/Sha256.h"

namespace probe {

constexpr const char* PartialJournalName = ".journal.partial";

// Whether anything (a file, a folder, a link, even a broken one) is at `path`.
bool IsThere(const fs::path& path);

std::string JoinNames(const std::vector<std::string>& names, const std::string& between = ", ");

// What one place holds of an owned file.
struct Copy {
    bool present = false;
    bool folder = false;  // a folder stands where the file would be
    std::string sha;      // its SHA-256; empty where it cannot be read
    std::string problem;  // why it cannot be read
};
Copy ReadCopy(const fs::path& path, HashStops stops = HashStops::OnInterrupt);

// Whether `copy` is the version whose SHA-256 is `sha`; "none": that nothing is there.
bool Holds(const Copy& copy, const std::string& sha);

// The folders below `root` that hold owned files, `root` itself among them.
std::set<fs::path> ItemFolders(const fs::path& root);

// What `stage` holds beside its journal, `alsoAllowed` (names in the stage itself), old/ and new/ with their
// folders, and the copies of `items` in them: each as its path.
[[nodiscard]] std::vector<std::string> FindUnlistedInStage(const fs::path& stage, const std::vector<fs::path>& items,
                                                           const std::vector<std::string>& alsoAllowed = {});

// The SHA-256 the record at `path` names for each bin, in bin order, where it names one for all five.
[[nodiscard]] std::optional<std::array<std::string, BinCount>> ReadRecordedBinHashes(const fs::path& path);

// Remove `stage`, whose journal is gone, in the order above; `before` is told each copy ("old/KTZ/...") before
// it goes. Returns what stayed and why ("" once the stage is gone); stops at the first copy that will not go.
[[nodiscard]] std::string RemoveStagingFolder(const fs::path& stage,
                                              const std::function<void(const std::string&)>& before = {});

}  // namespace probe
