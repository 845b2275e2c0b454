#include "tools/probe/tableset/StageWithoutJournal.h"

#include <algorithm>

#include "tools/probe/tableset/StagingFolder.h"
#include "tools/probe/tableset/SwapJournal.h"
#include "tools/probe/tableset/TableSetWriter.h"

namespace probe {

namespace {

// What the set, old/ and new/ hold of each owned file, in the swap's order (the bins first).
struct Places {
    fs::path item;
    Copy inSet, inOld, inNew;
};

struct StagePlaces {
    std::vector<Places> files;
    std::vector<std::string> inOld, inNew;  // the files each holds, by name
    std::vector<std::string> foreign;       // what the stage holds that the tool does not write there
};

StagePlaces ReadPlaces(const fs::path& base, const fs::path& stage) {
    StagePlaces places;
    const std::vector<fs::path> owned = OwnedFiles();
    places.foreign = FindUnlistedInStage(stage, owned, {PartialJournalName});
    for (const fs::path& item : owned) {
        Places p{item, ReadCopy(base / item), ReadCopy(stage / "old" / item), ReadCopy(stage / "new" / item)};
        // A folder where a copy would be is no copy: it is left, and named
        for (auto [side, copy] : {std::pair{"old", &p.inOld}, {"new", &p.inNew}})
            if (copy->folder) places.foreign.push_back((stage / side / item).string() + " (a folder)"), *copy = Copy{};
        if (p.inOld.present) places.inOld.push_back(item.generic_string());
        if (p.inNew.present) places.inNew.push_back(item.generic_string());
        places.files.push_back(p);
    }
    return places;
}

// Whether every copy in the stage is byte for byte the file in its place in the set.
bool HoldsOnlyWhatTheSetHolds(const StagePlaces& places) {
    return std::all_of(places.files.begin(), places.files.end(), [](const Places& p) {
        auto same = [&](const Copy& copy) { return !copy.present || (!copy.sha.empty() && copy.sha == p.inSet.sha); };
        return same(p.inOld) && same(p.inNew);
    });
}

// The bins in the set whose SHA-256 the record at `record` does not name; all five where it names none.
std::vector<std::string> FindBinsUnnamed(const StagePlaces& places, const fs::path& record) {
    std::optional<std::array<std::string, BinCount>> named = ReadRecordedBinHashes(record);
    std::vector<std::string> unnamed;
    for (int k = 0; k < BinCount; ++k)
        if (!named || places.files[k].inSet.sha.empty() || places.files[k].inSet.sha != (*named)[k])
            unnamed.push_back(places.files[k].item.generic_string());
    return unnamed;
}

// Why a stage with old files and no new ones cannot be read as one left after its swap; empty where it can.
std::string FindWhyNotAfterSwap(const fs::path& base, const StagePlaces& places) {
    std::vector<std::string> emptied;
    for (const Places& p : places.files)
        if (p.inOld.present && !p.inSet.present) emptied.push_back(p.item.generic_string());
    if (!emptied.empty()) return "whose places in the set are empty (" + JoinNames(emptied) + ")";
    if (!IsThere(base / TableSetRecord))
        return "and the set has no record naming its bins' SHA-256, which would tell that the files in their places "
               "are the new ones";
    std::vector<std::string> unnamed = FindBinsUnnamed(places, base / TableSetRecord);
    if (!unnamed.empty())
        return "and the set's record does not name the SHA-256 of " + JoinNames(unnamed) +
               " in the set (its bins and its record are not of one set)";
    return "";
}

std::string DescribeHandRestore(const fs::path& base, const fs::path& stage, const StagePlaces& places) {
    if (!places.inOld.empty()) {
        // A file moved onto a folder would go inside it
        std::vector<std::string> folders;
        for (const Places& p : places.files)
            if (p.inOld.present && p.inSet.folder) folders.push_back(p.item.generic_string());
        std::string first = folders.empty() ? "" : " first remove the folder " + JoinNames(folders) + " in " +
                                                       base.string() + " (keeping what you need of it), then";
        return "To put the old set back by hand," + first + " move each file in its old/ to its place in " +
               base.string() + " (its path without old/), over what is there (" + JoinNames(places.inOld) +
               "), then remove " + stage.string() + ".";
    }
    if (places.inNew.empty()) return "Nothing needs moving: remove " + stage.string() + ".";
    // The swap moves the files in in its order: the set's bins that new/ lacks are the new ones if its record says so
    std::vector<std::string> movedIn, unnamed = FindBinsUnnamed(places, stage / "new" / TableSetRecord);
    for (int k = 0; k < BinCount; ++k)
        if (places.files[k].inSet.present && !places.files[k].inNew.present)
            movedIn.push_back(places.files[k].item.generic_string());
    bool named = std::none_of(movedIn.begin(), movedIn.end(), [&](const std::string& item) {
        return std::find(unnamed.begin(), unnamed.end(), item) != unnamed.end();
    });
    if (!movedIn.empty() && named)
        return "The set's " + JoinNames(movedIn) + " are the new set's (the record in its new/ names their SHA-256): " +
               "to complete the new set by hand, move each file in its new/ to its place in " + base.string() +
               " (its path without new/), then remove " + stage.string() + ".";
    return "Which set the files in " + base.string() + " are of cannot be told from what is there. Keep a copy of " +
           stage.string() + ": its new/ holds the rest of the new set (to complete it, move each file in new/ to its "
           "place in " + base.string() + "); or remove it and make the set again with `scatter-probe tables`.";
}

}  // namespace

std::string DescribeHandRestoreWithoutJournal(const fs::path& base, const fs::path& stage) {
    return DescribeHandRestore(base, stage, ReadPlaces(base, stage));
}

StageWithoutJournal ExamineStageWithoutJournal(const fs::path& base, const fs::path& stage) {
    StageWithoutJournal s;
    s.write.stage = stage;
    StagePlaces places = ReadPlaces(base, stage);
    const std::string at = stage.string(), in = base.string();
    std::string files = std::to_string(places.inOld.size() + places.inNew.size());
    // Anything the tool did not write stays where it is, and is said
    std::string left = places.foreign.empty() ? ""
                       : " (all but what tables does not write there, which stays: " + JoinNames(places.foreign) + ")";

    // The three ways a stage can go without a file the set needs: decided in this order
    std::string why;
    if (places.inOld.empty() && places.inNew.empty()) {
        s.write.description = at + " holds no file of either set (left by a `tables` run stopped before its swap or "
                                   "after it): the next `tables` on " + in + " removes it" + left;
        s.removed = "which held no file of either set";
    } else if (HoldsOnlyWhatTheSetHolds(places)) {
        s.write.description = at + " holds only files the set holds too, byte for byte: the next `tables` on " + in +
                              " removes it" + left;
        s.removed = "which held only copies of files the set holds";
    } else if (places.inOld.empty() && places.files.front().inNew.present) {
        s.write.description = at + " was left by a `tables` run stopped before its swap began, or whose swap was "
                                   "undone: no file was moved, so the set is as it was before that run. The next "
                                   "`tables` on " + in + " removes it, with the " + files + " new files in its new/ "
                                   "that never reached the set" + left;
        s.removed = "left by a run stopped before its swap: the set is as it was before that run";
    } else if (places.inNew.empty() && (why = FindWhyNotAfterSwap(base, places)).empty()) {
        s.write.description = at + " was left by a `tables` run stopped after its swap: the set is the one its record "
                                   "describes (the record names the SHA-256 of each of its five bins), and " + at +
                              " holds " + files + " files of the set before it. The next `tables` on " + in +
                              " removes it" + left;
        s.removed = "left by a run stopped after its swap, with the " + files +
                    " files of the set before it: the set is the one its record describes";
    } else {
        // Lost its journal during a swap: nothing is moved or deleted
        std::string held =
            !places.inOld.empty() && !places.inNew.empty() ? "old/ holds old files and new/ new ones"
            : !places.inOld.empty()
                ? "old/ holds old files (" + JoinNames(places.inOld) + ") " + why
                : "new/ holds new files but not " + places.files.front().item.generic_string() +
                      ", the first file the swap moves in (the swap had moved new files into places the old set "
                      "left empty)";
        s.write.swapping = true;
        s.write.recoverable = false;
        s.write.description = in + ": the replacement of the table set was cut short and its journal is gone: in " +
                              at + ", " + held + ", so the set may be mixed or incomplete, and `tables` leaves the " +
                              "set and that folder as they are. " + DescribeHandRestore(base, stage, places);
    }
    return s;
}

}  // namespace probe
