#include "tools/probe/tableset/SwapRecovery.h"

#include <algorithm>
#include <set>
#include <stdexcept>

#include "tools/probe/system/FileLock.h"
#include "tools/probe/system/InputFile.h"
#include "tools/probe/system/Interrupts.h"
#include "tools/probe/system/Sha256.h"
#include "tools/probe/tableset/SwapJournal.h"
#include "tools/probe/tableset/TableSetWriter.h"

namespace probe {

namespace {

bool IsThere(const fs::path& path) {
    std::error_code missing;
    return fs::symlink_status(path, missing).type() != fs::file_type::not_found;
}

std::string JoinNames(const std::vector<std::string>& names, const std::string& between = ", ") {
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) text += (i == 0 ? "" : between) + names[i];
    return text;
}

// What one place holds of a file the journal lists.
struct Copy {
    bool present = false;
    std::string sha;      // its SHA-256; empty where it cannot be read
    std::string problem;  // why it cannot be read
};

Copy ReadCopy(const fs::path& path) {
    Copy copy;
    if (!IsThere(path)) return copy;
    copy.present = true;
    copy.problem = FindInputFileProblem(path).what;
    if (!copy.problem.empty()) return copy;
    try {
        copy.sha = Sha256OfFile(path);
    } catch (const Interrupted&) {
        throw;
    } catch (const std::runtime_error& e) {
        copy.problem = e.what();
    }
    return copy;
}

// Whether `copy` is the version whose SHA-256 the journal names `sha`; "none": that no file is there.
bool Holds(const Copy& copy, const std::string& sha) {
    return sha == "none" ? !copy.present : copy.present && copy.sha == sha;
}

// Where a file of the journal is in the swap (the table in SwapRecovery.h), or that it is nowhere in it.
enum class SwapState { NotStarted, MovedAside, MovedIn, Disagrees };

// One file the journal lists: what the set, old/ and new/ hold of it.
struct StagedFile {
    JournalEntry entry;
    Copy inSet, inOld, inNew;
    SwapState state = SwapState::Disagrees;
    std::string disagreement;  // why it is in none of the swap's states
};

SwapState StateOf(const StagedFile& f) {
    const std::string &oldSha = f.entry.oldSha, &newSha = f.entry.newSha;
    // Every set `tables` writes has its bins and densities: a journal saying otherwise is not the writer's
    if (newSha == "none" && f.entry.item != TableSetRecord) return SwapState::Disagrees;
    if (Holds(f.inSet, oldSha) && !f.inOld.present && Holds(f.inNew, newSha)) return SwapState::NotStarted;
    if (!f.inSet.present && Holds(f.inOld, oldSha) && Holds(f.inNew, newSha)) return SwapState::MovedAside;
    if (Holds(f.inSet, newSha) && Holds(f.inOld, oldSha) && !f.inNew.present) return SwapState::MovedIn;
    return SwapState::Disagrees;
}

std::string DescribeCopy(const Copy& copy, const JournalEntry& e) {
    if (!copy.present) return "nothing";
    if (!copy.problem.empty()) return "a file that cannot be read (" + copy.problem + ")";
    if (copy.sha == e.oldSha && copy.sha == e.newSha) return "the old and new version (the same bytes)";
    if (copy.sha == e.oldSha) return "the old version";
    if (copy.sha == e.newSha) return "the new version";
    return "neither version (SHA-256 " + copy.sha + ")";
}

// Why `f` is in none of the swap's states, in the user's words.
std::string DescribeDisagreement(const StagedFile& f) {
    const JournalEntry& e = f.entry;
    std::vector<std::string> why;
    if (e.newSha == "none" && e.item != TableSetRecord)
        why.push_back("the journal says the new set has none, yet every set tables writes has one");
    bool oldFound = false, newFound = false;
    for (const auto& [name, copy] : {std::pair{"the set", &f.inSet}, {"old/", &f.inOld}, {"new/", &f.inNew}}) {
        if (!copy->present) continue;
        oldFound = oldFound || copy->sha == e.oldSha;
        newFound = newFound || copy->sha == e.newSha;
        if (copy->sha != e.oldSha && copy->sha != e.newSha)
            why.push_back(std::string(name) + " holds a file that is neither version");
    }
    // The journal's hashes, to compare with, where a file is neither version
    std::string named = why.empty() ? "" : " (the journal names old " + e.oldSha + ", new " + e.newSha + ")";
    if (e.oldSha != "none" && !oldFound) why.push_back("its old version is nowhere");
    if (e.newSha != "none" && !newFound) why.push_back("its new version is nowhere");
    if (why.empty()) why.push_back("its versions are where no step of the swap puts them");
    return JoinNames(why, "; ") + named;
}

// The folders below `root` that hold the files the tool writes, `root` itself among them.
std::set<fs::path> ItemFolders(const fs::path& root) {
    std::set<fs::path> folders;
    for (const fs::path& item : OwnedFiles()) folders.insert((root / item).parent_path());
    return folders;
}

// What the staging folder holds beside its journal, old/ and new/, their folders and the copies the journal lists.
std::vector<std::string> FindUnlistedInStage(const fs::path& stage, const std::vector<JournalEntry>& journal) {
    std::set<fs::path> folders, files = {stage / JournalName};
    for (const char* side : {"old", "new"}) {
        std::set<fs::path> below = ItemFolders(stage / side);
        folders.insert(below.begin(), below.end());
        for (const JournalEntry& e : journal) files.insert(stage / side / e.item);
    }
    std::vector<std::string> unlisted;
    std::error_code error, ignored;
    for (fs::recursive_directory_iterator it(stage, error), end; !error && it != end; it.increment(error)) {
        bool folder = !it->is_symlink(ignored) && it->is_directory(ignored);
        if (folder && folders.count(it->path())) continue;
        it.disable_recursion_pending();
        if (!files.count(it->path())) unlisted.push_back(it->path().string());
    }
    if (error) unlisted.push_back(stage.string() + " (it cannot be read through: " + error.message() + ")");
    return unlisted;
}

// Every file of a journal, what each of its places holds, and what the stage holds besides.
struct StageSurvey {
    std::vector<StagedFile> files;    // in the journal's order, which is the swap's
    std::vector<std::string> faults;  // of the stage as a whole
    std::size_t newFiles = 0, newInPlace = 0;

    bool Agrees() const {
        return faults.empty() && std::none_of(files.begin(), files.end(), [](const StagedFile& f) {
                   return f.state == SwapState::Disagrees;
               });
    }
    // Every new file moved in: the swap is completed, not undone
    bool Forward() const {
        return std::all_of(files.begin(), files.end(), [](const StagedFile& f) {
            return f.entry.newSha == "none" || f.state == SwapState::MovedIn;
        });
    }
};

StageSurvey SurveyStage(const fs::path& base, const fs::path& stage, const std::vector<JournalEntry>& journal) {
    StageSurvey survey;
    for (const JournalEntry& e : journal) {
        StagedFile f;
        f.entry = e;
        f.inSet = ReadCopy(base / e.item);
        f.inOld = ReadCopy(stage / "old" / e.item);
        f.inNew = ReadCopy(stage / "new" / e.item);
        f.state = StateOf(f);
        if (f.state == SwapState::Disagrees) f.disagreement = DescribeDisagreement(f);
        survey.newFiles += e.newSha != "none" ? 1 : 0;
        survey.newInPlace += e.newSha != "none" && Holds(f.inSet, e.newSha) ? 1 : 0;
        survey.files.push_back(f);
    }
    // The writer lists every file it owns
    std::vector<std::string> unlisted;
    for (const fs::path& item : OwnedFiles())
        if (std::none_of(journal.begin(), journal.end(), [&](const JournalEntry& e) { return e.item == item; }))
            unlisted.push_back(item.generic_string());
    if (!unlisted.empty())
        survey.faults.push_back("the journal does not list " + JoinNames(unlisted) +
                                ", as every journal tables writes does");
    for (const std::string& path : FindUnlistedInStage(stage, journal))
        survey.faults.push_back(path + " is a file the journal does not describe");
    return survey;
}

// One line a file, what its places hold, the files that disagree marked; then the stage's own faults.
std::string DescribeStagedFiles(const StageSurvey& survey) {
    std::string text = "What each file's places hold (each version as the journal names it by SHA-256):\n";
    for (const StagedFile& f : survey.files) {
        text += "  " + f.entry.item.generic_string() + ": in the set " + DescribeCopy(f.inSet, f.entry) + ", in old/ " +
                DescribeCopy(f.inOld, f.entry) + ", in new/ " + DescribeCopy(f.inNew, f.entry);
        text += f.state == SwapState::Disagrees ? " -- disagrees: " + f.disagreement + "\n" : "\n";
    }
    for (const std::string& fault : survey.faults) text += "  " + fault + "\n";
    return text;
}

// The moves that would make the set one version (old or new) throughout.
struct HandRestore {
    std::vector<std::string> moveIn;     // copies in the stage, as old/... or new/..., to their place in the set
    std::vector<std::string> moveOut;    // files of the set, the other version, that this version has none of
    std::vector<std::string> overwrite;  // files of the set a move in replaces that hold neither version
    std::vector<std::string> blocked;    // why a file cannot be made this version
};

HandRestore PlanHandRestore(const StageSurvey& survey, bool toOld) {
    HandRestore plan;
    const char* version = toOld ? "old" : "new";
    for (const StagedFile& f : survey.files) {
        const std::string& sha = toOld ? f.entry.oldSha : f.entry.newSha;
        const std::string& other = toOld ? f.entry.newSha : f.entry.oldSha;
        std::string item = f.entry.item.generic_string();
        if (Holds(f.inSet, sha)) continue;
        // A file the journal says this version lacks goes only if it is the other version: the journal is no licence
        if (sha == "none" && Holds(f.inSet, other)) plan.moveOut.push_back(item);
        else if (sha == "none") plan.blocked.push_back(item + " in the set is neither version");
        else if (Holds(f.inOld, sha)) plan.moveIn.push_back("old/" + item);
        else if (Holds(f.inNew, sha)) plan.moveIn.push_back("new/" + item);
        else plan.blocked.push_back("the " + std::string(version) + " version of " + item + " is nowhere");
        if (sha != "none" && f.inSet.present && f.inSet.sha != f.entry.oldSha && f.inSet.sha != f.entry.newSha)
            plan.overwrite.push_back(item);
    }
    return plan;
}

// How to put the old set back by hand, or else complete the new one, or why neither can be made whole.
std::string DescribeHandRestore(const fs::path& base, const fs::path& stage, const StageSurvey& survey) {
    HandRestore toOld = PlanHandRestore(survey, true), toNew = PlanHandRestore(survey, false);
    if (!toOld.blocked.empty() && !toNew.blocked.empty())
        return "Neither set can be made whole by hand from what is there (" + JoinNames(toOld.blocked, "; ") + "; " +
               JoinNames(toNew.blocked, "; ") + "). Keep what you need of " + stage.string() + ", remove it, and " +
               "make the set again with `scatter-probe tables`.";
    // The swap puts only old versions in old/ and only new ones in new/: a journal that names them the other way
    // round may not describe this swap, and its "old set" may be the new one
    std::vector<std::string> contrary;
    for (const StagedFile& f : survey.files)
        if (f.entry.oldSha != f.entry.newSha && (Holds(f.inOld, f.entry.newSha) || Holds(f.inNew, f.entry.oldSha)))
            contrary.push_back(f.entry.item.generic_string());
    std::string careful;
    if (!contrary.empty())
        careful = " Careful: old/ or new/ holds the version the journal names the other way round for " +
                  JoinNames(contrary) + ", so the journal may not describe this swap: keep a copy of " +
                  stage.string() + " until the set is the one you want.";
    bool old = toOld.blocked.empty();
    const HandRestore& plan = old ? toOld : toNew;
    std::string text = old ? "To put the old set back by hand"
                           : "The old set cannot be put back (" + JoinNames(toOld.blocked, "; ") +
                                 "); to complete the new set by hand";
    if (plan.moveIn.empty() && plan.moveOut.empty())
        return text + ", nothing needs moving: remove " + stage.string() + "." + careful;
    text += ",";
    if (!plan.overwrite.empty())
        text += " first keep a copy of " + JoinNames(plan.overwrite) + " in " + base.string() +
                " if you need it (it holds neither version), then";
    if (!plan.moveIn.empty())
        text += " move each of these from " + stage.string() + " to its place in " + base.string() +
                " (its path without old/ or new/), over what is there: " + JoinNames(plan.moveIn) + ";";
    if (!plan.moveOut.empty())
        text += " move " + JoinNames(plan.moveOut) + " out of " + base.string() + " (that set has none);";
    return text + " then remove " + stage.string() + "." + careful;
}

// A staging folder without a journal: why its files cannot be left to go with it, or empty where they can
// (before the swap, old/ holds no file; after it, new/ holds none, and each old file but the record has its
// place in the set filled).
[[nodiscard]] std::string FindLostJournalProblem(const fs::path& base, const fs::path& stage) {
    std::vector<std::string> oldFiles, newFiles, emptied;
    for (const auto& [side, files] : {std::pair{"old", &oldFiles}, {"new", &newFiles}}) {
        std::error_code error, ignored;
        for (fs::recursive_directory_iterator it(stage / side, error), end; !error && it != end; it.increment(error))
            if (it->is_symlink(ignored) || !it->is_directory(ignored))
                files->push_back(it->path().lexically_relative(stage / side).generic_string());
    }
    for (const std::string& item : oldFiles)
        if (item != TableSetRecord && !IsThere(base / item)) emptied.push_back(item);
    if (oldFiles.empty() || (newFiles.empty() && emptied.empty())) return "";
    std::string held = !newFiles.empty() ? "old/ holds old files and new/ new ones"
                                         : "old/ holds old files whose places in the set are empty (" +
                                               JoinNames(emptied) + ")";
    return base.string() + ": the replacement of the table set was cut short and its journal is gone: in " +
           stage.string() + ", " + held + ", so the set may be mixed, and `tables` leaves the set and that folder " +
           "as they are. To put the old set back by hand, move each file in its old/ to its place in " + base.string() +
           " (its path without old/), over what is there, then remove " + stage.string() + ".";
}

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

// What a staging folder means for the set, and whether the next `tables` recovers it.
UnfinishedWrite ExamineStage(const fs::path& base, const fs::path& stage) {
    UnfinishedWrite w;
    w.stage = stage;
    if (!IsThere(stage / JournalName)) {
        w.description = FindLostJournalProblem(base, stage);
        w.swapping = !w.description.empty();
        w.recoverable = !w.swapping;
        if (w.recoverable)
            w.description = stage.string() + " was left by a `tables` run stopped before or after its swap, not "
                            "during it: the set is whole. The next `tables` on " + base.string() + " removes it";
        return w;
    }
    w.swapping = true;
    std::vector<JournalEntry> journal;
    try {
        journal = ReadJournal(stage);
    } catch (const std::runtime_error& e) {
        w.recoverable = false;
        w.description = base.string() + ": the replacement of the table set was cut short, and its journal cannot be " +
                        "used (" + e.what() + "), so the set may be mixed and cannot be recovered from it: move the " +
                        "set's files back by hand from the old/ or new/ folder in " + stage.string() +
                        ", then remove that folder";
        return w;
    }
    StageSurvey survey = SurveyStage(base, stage, journal);
    w.recoverable = survey.Agrees();
    w.description = base.string() + ": the replacement of the table set was cut short (" +
                    std::to_string(survey.newInPlace) + " of " + std::to_string(survey.newFiles) +
                    " new files in place; see " + stage.string() + "), so the set is mixed or incomplete";
    if (w.recoverable)
        w.description += ". The next `scatter-probe tables --out " + base.string() + "` recovers it: " +
                         (survey.Forward() ? "every new file is in place, and it completes the new set"
                                           : "it puts the old set back");
    else
        w.description += ", and that folder disagrees with its journal, so the next `tables` will not recover it "
                         "(it refuses, moving nothing). " + DescribeStagedFiles(survey) +
                         DescribeHandRestore(base, stage, survey);
    return w;
}

// A stage the recovery refuses: the message is whole, with what to do by hand.
struct StageDisagrees : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Sync the set's folders and the stage's, so that the renames are on disk before the journal that undoes them goes.
void SyncItemFolders(const fs::path& base, const fs::path& stage) {
    for (const fs::path& root : {base, stage / "new", stage / "old"})
        for (const fs::path& folder : ItemFolders(root)) SyncFolder(folder);
}

// Undo or complete the swap whose journal is in `stage`; what was done, for the user.
std::string RecoverSwap(const fs::path& base, const fs::path& stage) {
    std::vector<JournalEntry> journal = ReadJournal(stage);
    StageSurvey survey = SurveyStage(base, stage, journal);
    if (!survey.Agrees())
        throw StageDisagrees(base.string() + ": cannot recover the unfinished write in " + stage.string() +
                             ": that folder disagrees with its journal, so nothing was moved, and it is left as it " +
                             "is. " + DescribeStagedFiles(survey) + DescribeHandRestore(base, stage, survey));
    bool forward = survey.Forward();
    fs::path fresh = stage / "new", old = stage / "old";
    for (const fs::path& root : {base, fresh, old})
        for (const fs::path& folder : ItemFolders(root)) fs::create_directories(folder);

    // One rename a step, each from one state of the swap to the next: a recovery killed between two is recovered
    auto move = [&](const std::string& step, const fs::path& item, const fs::path& from, const fs::path& to) {
        StopIfTestAsks("recover: " + step + " " + item.generic_string());
        fs::rename(from / item, to / item);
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
    StageSurvey after = SurveyStage(base, stage, journal);
    for (const StagedFile& f : after.files) {
        const std::string &oldSha = f.entry.oldSha, &newSha = f.entry.newSha;
        bool kept = forward ? Holds(f.inSet, newSha) && Holds(f.inOld, oldSha) && !f.inNew.present
                            : Holds(f.inSet, oldSha) && !f.inOld.present && Holds(f.inNew, newSha);
        if (!kept)
            throw std::runtime_error(f.entry.item.generic_string() + " is not as the recovery moved it (in the set " +
                                     DescribeCopy(f.inSet, f.entry) + ", in old/ " + DescribeCopy(f.inOld, f.entry) +
                                     ", in new/ " + DescribeCopy(f.inNew, f.entry) + "); the journal is kept");
    }
    StopIfTestAsks("recover: remove journal");
    fs::remove(stage / JournalName);
    SyncFolder(stage);

    // Only now do the versions given up go, each the one its SHA-256 was read to be
    const char* side = forward ? "old" : "new";
    for (const StagedFile& f : after.files)
        if ((forward ? f.inOld : f.inNew).present) {
            StopIfTestAsks("recover: remove " + (fs::path(side) / f.entry.item).generic_string());
            fs::remove(stage / side / f.entry.item);
        }
    // Then the folders, each below before the one above; a folder that will not go is said so
    std::vector<fs::path> folders;
    for (const fs::path& root : {fresh, old})
        for (const fs::path& folder : ItemFolders(root)) folders.push_back(folder);
    std::sort(folders.begin(), folders.end(), [](const fs::path& a, const fs::path& b) {
        return a.native().size() > b.native().size();
    });
    folders.push_back(stage);
    std::error_code error;
    for (const fs::path& folder : folders)
        if (!error) fs::remove(folder, error);
    std::string left = error ? "; " + stage.string() + " could not be removed (" + error.message() +
                                   "), and the next `tables` removes it"
                             : "";
    return (forward ? "completed the replacement of the table set in " + base.string() +
                          " that a stopped run had begun: every new file was in place, and the new set is whole"
                    : "put back the table set in " + base.string() +
                          " that a stopped run had begun to replace: the old set is as it was before that run") +
           left;
}

}  // namespace

std::vector<UnfinishedWrite> FindUnfinishedWrites(const fs::path& base) {
    std::vector<UnfinishedWrite> found;
    for (const fs::path& stage : FindStagingFolders(base)) found.push_back(ExamineStage(base, stage));
    return found;
}

std::vector<std::string> RecoverUnfinishedWrites(const fs::path& base) {
    std::vector<std::string> done;
    for (const UnfinishedWrite& w : FindUnfinishedWrites(base)) {
        try {
            if (IsThere(w.stage / JournalName)) {
                done.push_back(RecoverSwap(base, w.stage));
            } else if (!w.recoverable) {
                throw StageDisagrees(w.description);
            } else {
                fs::remove_all(w.stage);
                done.push_back("removed " + w.stage.string() + ", left by a run stopped before or after its swap");
            }
        } catch (const StageDisagrees&) {
            throw;
        } catch (const Interrupted&) {
            throw;
        } catch (const std::exception& e) {
            throw std::runtime_error(base.string() + ": cannot recover the unfinished write in " + w.stage.string() +
                                     " (" + e.what() + "); move the set's files back by hand from its old/ or new/ " +
                                     "folder, as its journal.txt lists them, then remove it");
        }
    }
    return done;
}

}  // namespace probe
