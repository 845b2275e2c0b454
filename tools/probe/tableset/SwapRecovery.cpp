#include "tools/probe/tableset/SwapRecovery.h"

#include <algorithm>
#include <stdexcept>

#include "tools/probe/system/FileLock.h"
#include "tools/probe/system/Interrupts.h"
#include "tools/probe/tableset/StageSurvey.h"
#include "tools/probe/tableset/StageWithoutJournal.h"
#include "tools/probe/tableset/StagingFolder.h"
#include "tools/probe/tableset/SwapJournal.h"
#include "tools/probe/tableset/TableSetWriter.h"

namespace probe {

namespace {

// The staging folders in `base`, by name.
std::vector<fs::path> FindStagingFolders(const fs::path& base) {
    std::vector<fs::path> found;
    std::error_code error;
    for (fs::directory_iterator it(base, error), end; !error && it != end; it.increment(error))
        if (it->path().filename().string().rfind(StagingPrefix, 0) == 0 && it->is_directory(error))
            found.push_back(it->path());
    std::sort(found.begin(), found.end());
    return found;
}

// A staging folder, read: what it means for the set, what tables says if it will not recover it, and what it
// read to decide, which the recovery goes by.
struct ExaminedStage {
    UnfinishedWrite write;
    bool journaled = false;
    std::string refusal;  // what tables says, where it will not recover it
    std::string removed;  // without a journal: what tables says once it has taken the stage away
    std::vector<JournalEntry> journal;
    StageSurvey survey;
};

ExaminedStage ExamineStage(const fs::path& base, const fs::path& stage) {
    ExaminedStage s;
    const std::string in = base.string(), at = stage.string();
    if (!IsThere(stage / JournalName)) {
        StageWithoutJournal lone = ExamineStageWithoutJournal(base, stage);
        s.write = lone.write;
        s.removed = lone.removed;
        s.refusal = s.write.description;
        return s;
    }
    s.journaled = true;
    s.write.stage = stage;
    s.write.swapping = true;
    try {
        s.journal = ReadJournal(stage);
    } catch (const Interrupted&) {
        throw;
    } catch (const std::runtime_error& e) {
        // Nothing it says is taken to move a file: what old/ and new/ hold is all there is to go by
        s.write.recoverable = false;
        std::string advice = DescribeHandRestoreWithoutJournal(base, stage);
        s.write.description = in + ": the replacement of the table set was cut short, and its journal cannot be " +
                              "used (" + e.what() + "), so the set may be mixed and cannot be recovered from it. " +
                              advice;
        s.refusal = in + ": cannot recover the unfinished write in " + at + ": its journal cannot be used (" +
                    e.what() + "), so nothing was moved, and it is left as it is. " + advice;
        return s;
    }
    s.survey = SurveyStage(base, stage, s.journal, HashStops::OnInterrupt);
    s.write.recoverable = s.survey.Agrees();
    std::string counted = in + ": the replacement of the table set was cut short (" +
                          std::to_string(s.survey.newInPlace) + " of " + std::to_string(s.survey.newFiles) +
                          " new files in place; see " + at + ")";
    std::string listed = DescribeStagedFiles(s.survey) + DescribeHandRestore(base, stage, s.survey);
    if (s.write.recoverable)
        s.write.description = counted + DescribeSetMidSwap(s.survey) + ". The next `scatter-probe tables --out " + in +
                              "` recovers it: " +
                              (s.survey.Forward()     ? "every new file is in place, and it completes the new set"
                               : s.survey.Untouched() ? "it takes that folder away, leaving the set as it is"
                                                      : "it puts the old set back");
    else
        s.write.description = counted + ", so the set may be mixed, and that folder disagrees with its journal, so " +
                              "the next `tables` will not recover it (it refuses, moving nothing). " + listed;
    s.refusal = in + ": cannot recover the unfinished write in " + at + ": that folder disagrees with its journal, " +
                "so nothing was moved, and it is left as it is. " + listed;
    return s;
}

// Every staging folder in `base`, read. One swap at most can be cut short, since one run at a time swaps a set
// and each recovers the last one's first: where several have a journal, all but one were copied or made by
// hand, and none is recovered.
std::vector<ExaminedStage> ExamineStages(const fs::path& base) {
    std::vector<ExaminedStage> stages;
    std::vector<std::string> journaled;
    for (const fs::path& stage : FindStagingFolders(base)) {
        stages.push_back(ExamineStage(base, stage));
        if (stages.back().journaled) journaled.push_back(stage.string());
    }
    if (journaled.size() < 2) return stages;
    std::string why = base.string() + " holds " + std::to_string(journaled.size()) +
                      " staging folders with a journal (" + JoinNames(journaled) + "), yet one run at a time " +
                      "swaps a set and each recovers the last one's first: all but one were copied or made by " +
                      "hand, and the next `tables` recovers none of them (it refuses, moving nothing). Move all but " +
                      "one out of " + base.string() + ", keeping them until the set is the one you want; the next " +
                      "`scatter-probe tables --out " + base.string() + "` then recovers that one";
    for (ExaminedStage& s : stages) {
        if (!s.journaled) continue;
        s.write.recoverable = false;
        s.write.description += ". But " + why;
        s.refusal = base.string() + ": cannot recover the unfinished writes in it, so nothing was moved: " + why + ".";
    }
    return stages;
}

// Sync the set's folders and the stage's, so that the renames are on disk before the journal that undoes them goes.
void SyncItemFolders(const fs::path& base, const fs::path& stage) {
    for (const fs::path& root : {base, stage / "new", stage / "old"})
        for (const fs::path& folder : ItemFolders(root)) SyncFolder(folder);
}

// Undo or complete the swap whose stage `s` was read to agree with its journal; what was done, for the user.
// Once the first file is moved, the recovery is finished whatever interrupt comes: it reads on, and stops only on
// a failure, which keeps the journal and says what was moved.
std::string RecoverSwap(const fs::path& base, const ExaminedStage& s) {
    const fs::path& stage = s.write.stage;
    const StageSurvey& survey = s.survey;
    bool forward = survey.Forward();
    fs::path fresh = stage / "new", old = stage / "old";
    std::vector<std::string> moved;  // each move made, for a recovery that stops part way
    try {
        for (const fs::path& root : {base, fresh, old})
            for (const fs::path& folder : ItemFolders(root)) fs::create_directories(folder);

        // One rename a step, each from one state of the swap to the next: a recovery stopped between two is recovered
        auto move = [&](const std::string& step, const fs::path& item, const fs::path& from, const fs::path& to) {
            StopIfTestAsks("recover: " + step + " " + item.generic_string());
            fs::rename(from / item, to / item);
            moved.push_back((step == "take out" ? "taken out " : step == "put back" ? "put back " : "moved aside ") +
                            item.generic_string());
        };
        if (forward) {
            // What is left is moving aside an old file the new set has no version of (a record it lacks)
            for (const StagedFile& f : survey.files)
                if (f.entry.newSha == "none" && f.inSet.present) move("move aside", f.entry.item, base, old);
        } else {
            // Back, the last file the swap reached first
            for (auto f = survey.files.rbegin(); f != survey.files.rend(); ++f) {
                if (f->state == SwapState::MovedIn && f->inSet.present) move("take out", f->entry.item, base, fresh);
                if (f->state != SwapState::NotStarted && f->inOld.present) move("put back", f->entry.item, old, base);
            }
        }
        SyncItemFolders(base, stage);

        // Every place read again: the set holds the version kept, the stage the other, before the journal goes
        StageSurvey after = SurveyStage(base, stage, s.journal, HashStops::Never);
        for (const StagedFile& f : after.files) {
            const std::string &oldSha = f.entry.oldSha, &newSha = f.entry.newSha;
            bool kept = forward ? Holds(f.inSet, newSha) && Holds(f.inOld, oldSha) && !f.inNew.present
                                : Holds(f.inSet, oldSha) && !f.inOld.present && Holds(f.inNew, newSha);
            if (!kept)
                throw std::runtime_error(f.entry.item.generic_string() + " is not as the recovery moved it (in the " +
                                         "set " + DescribeCopy(f.inSet, f.entry) + ", in old/ " +
                                         DescribeCopy(f.inOld, f.entry) + ", in new/ " +
                                         DescribeCopy(f.inNew, f.entry) + ")");
        }
        StopIfTestAsks("recover: remove journal");
        fs::remove(stage / JournalName);
        SyncFolder(stage);
    } catch (const std::exception& e) {
        throw std::runtime_error(
            base.string() + ": the recovery of the unfinished write in " + stage.string() + " stopped (" + e.what() +
            ") " + (moved.empty() ? "before it had moved any file" : "once it had " + JoinNames(moved)) +
            ". Its journal is kept: once the cause is put right, the next `scatter-probe tables --out " +
            base.string() + "` reads every file again and finishes the recovery (`scatter-probe check " +
            base.string() + "` says what each place holds)");
    }

    // Only now do the versions given up go, each the one its SHA-256 was read to be
    std::string stayed = RemoveStagingFolder(stage, [](const std::string& copy) {
        StopIfTestAsks("recover: remove " + copy);
    });
    return (forward ? "completed the replacement of the table set in " + base.string() +
                          " that a stopped run had begun: every new file was in place, and the new set is whole"
                    : "put back the table set in " + base.string() +
                          " that a stopped run had begun to replace: the old set is as it was before that run") +
           (stayed.empty() ? "" : "; the staging folder stays: " + stayed);
}

}  // namespace

std::vector<UnfinishedWrite> FindUnfinishedWrites(const fs::path& base) {
    std::vector<UnfinishedWrite> found;
    for (const ExaminedStage& s : ExamineStages(base)) found.push_back(s.write);
    return found;
}

void RecoverUnfinishedWrites(const fs::path& base, const std::function<void(const std::string&)>& say) {
    std::vector<ExaminedStage> stages;
    try {
        stages = ExamineStages(base);
    } catch (const Interrupted&) {
        throw Interrupted("interrupted while what a stopped run left in " + base.string() + " was read, before " +
                          "anything was moved: the set and its staging folder are as that run left them, and the " +
                          "next `scatter-probe tables --out " + base.string() + "` reads them again");
    }
    // Every folder decided before anything is moved: one that cannot be recovered stops them all
    std::vector<std::string> refusals;
    for (const ExaminedStage& s : stages)
        if (!s.write.recoverable && std::find(refusals.begin(), refusals.end(), s.refusal) == refusals.end())
            refusals.push_back(s.refusal);
    if (!refusals.empty())
        throw std::runtime_error(JoinNames(refusals, "\n") +
                                 (stages.size() > 1 ? "\nNone of the " + std::to_string(stages.size()) +
                                                          " staging folders in " + base.string() + " was touched."
                                                    : ""));
    // Those without a journal first, as each was read: taking them away leaves the set as it is
    for (const ExaminedStage& s : stages) {
        if (s.journaled) continue;
        std::string stayed = RemoveStagingFolder(s.write.stage);
        say(stayed.empty() ? "removed " + s.write.stage.string() + ", " + s.removed
                           : "took away what tables wrote in " + s.write.stage.string() + ", " + s.removed +
                                 "; the rest stays: " + stayed);
    }
    for (const ExaminedStage& s : stages)
        if (s.journaled) say(RecoverSwap(base, s));
    if (!stages.empty() && InterruptRequested())
        throw Interrupted("interrupted: the recovery above was finished first; no new set was written, and the table "
                          "set in " + base.string() + " is as the recovery left it");
}

}  // namespace probe