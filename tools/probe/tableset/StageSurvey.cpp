#include "tools/probe/tableset/StageSurvey.h"

#include <algorithm>

#include "tools/probe/tableset/TableSetWriter.h"

namespace probe {

namespace {

// The step of the swap `f` is at, from what its places hold.
SwapState StateOf(const StagedFile& f) {
    const std::string &oldSha = f.entry.oldSha, &newSha = f.entry.newSha;
    // Every set `tables` writes has its bins and densities: a journal saying otherwise is not the writer's
    if (newSha == "none" && f.entry.item != TableSetRecord) return SwapState::Disagrees;
    if (Holds(f.inSet, oldSha) && !f.inOld.present && Holds(f.inNew, newSha)) return SwapState::NotStarted;
    if (!f.inSet.present && Holds(f.inOld, oldSha) && Holds(f.inNew, newSha)) return SwapState::MovedAside;
    if (Holds(f.inSet, newSha) && Holds(f.inOld, oldSha) && !f.inNew.present) return SwapState::MovedIn;
    return SwapState::Disagrees;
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
            why.push_back(std::string(name) + (copy->folder ? " holds a folder where the file would be"
                                                             : " holds a file that is neither version"));
    }
    // The journal's hashes, to compare with, where a file is neither version
    std::string named = why.empty() ? "" : " (the journal names old " + e.oldSha + ", new " + e.newSha + ")";
    if (e.oldSha != "none" && !oldFound) why.push_back("its old version is nowhere");
    if (e.newSha != "none" && !newFound) why.push_back("its new version is nowhere");
    if (why.empty()) why.push_back("its versions are where no step of the swap puts them");
    return JoinNames(why, "; ") + named;
}

// The moves that would make the set one version (old or new) throughout.
struct HandRestore {
    std::vector<std::string> moveIn;     // copies in the stage, as old/... or new/..., to their place in the set
    std::vector<std::string> moveOut;    // files of the set, the other version, that this version has none of
    std::vector<std::string> overwrite;  // files of the set a move in replaces that hold neither version
    std::vector<std::string> folders;    // folders in the set where a move in goes: a file moved there goes inside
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
        if (sha != "none" && f.inSet.folder) plan.folders.push_back(item);
        else if (sha != "none" && f.inSet.present && f.inSet.sha != f.entry.oldSha && f.inSet.sha != f.entry.newSha)
            plan.overwrite.push_back(item);
    }
    return plan;
}

}  // namespace

bool StageSurvey::Agrees() const {
    return faults.empty() && std::none_of(files.begin(), files.end(), [](const StagedFile& f) {
               return f.state == SwapState::Disagrees;
           });
}

bool StageSurvey::Untouched() const {
    return std::all_of(files.begin(), files.end(),
                       [](const StagedFile& f) { return f.state == SwapState::NotStarted; });
}

bool StageSurvey::Forward() const {
    return std::all_of(files.begin(), files.end(), [](const StagedFile& f) {
        return f.entry.newSha == "none" || f.state == SwapState::MovedIn;
    });
}

std::string DescribeCopy(const Copy& copy, const JournalEntry& e) {
    if (!copy.present) return "nothing";
    if (copy.folder) return "a folder, not a file";
    if (!copy.problem.empty()) return "a file that cannot be read (" + copy.problem + ")";
    if (copy.sha == e.oldSha && copy.sha == e.newSha) return "the old and new version (the same bytes)";
    if (copy.sha == e.oldSha) return "the old version";
    if (copy.sha == e.newSha) return "the new version";
    return "neither version (SHA-256 " + copy.sha + ")";
}

StageSurvey SurveyStage(const fs::path& base, const fs::path& stage, const std::vector<JournalEntry>& journal,
                        HashStops stops) {
    StageSurvey survey;
    for (const JournalEntry& e : journal) {
        StagedFile f;
        f.entry = e;
        f.inSet = ReadCopy(base / e.item, stops);
        f.inOld = ReadCopy(stage / "old" / e.item, stops);
        f.inNew = ReadCopy(stage / "new" / e.item, stops);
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
    std::vector<fs::path> items;
    for (const JournalEntry& e : journal) items.push_back(e.item);
    for (const std::string& path : FindUnlistedInStage(stage, items))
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
    // ("none" is left out: nothing in old/ where the new set has no file is no sign of either)
    for (const StagedFile& f : survey.files) {
        const std::string &oldSha = f.entry.oldSha, &newSha = f.entry.newSha;
        if (oldSha != newSha && ((newSha != "none" && Holds(f.inOld, newSha)) ||
                                 (oldSha != "none" && Holds(f.inNew, oldSha))))
            contrary.push_back(f.entry.item.generic_string());
    }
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
    if (!plan.folders.empty())
        text += " first remove the folder " + JoinNames(plan.folders) + " in " + base.string() +
                " (keeping what you need of it: a file moved onto a folder would go inside it), then";
    if (!plan.overwrite.empty())
        text += std::string(plan.folders.empty() ? " first" : "") + " keep a copy of " + JoinNames(plan.overwrite) +
                " in " + base.string() +
                " if you need it (it holds neither version), then";
    if (!plan.moveIn.empty())
        text += " move each of these from " + stage.string() + " to its place in " + base.string() +
                " (its path without old/ or new/), over what is there: " + JoinNames(plan.moveIn) + ";";
    if (!plan.moveOut.empty())
        text += " move " + JoinNames(plan.moveOut) + " out of " + base.string() + " (that set has none);";
    return text + " then remove " + stage.string() + "." + careful;
}

// What the set is while a swap that agrees with its journal is cut short, by the state of each file.
std::string DescribeSetMidSwap(const StageSurvey& survey) {
    std::size_t oldIn = 0, newIn = 0;
    std::vector<std::string> missing;
    for (const StagedFile& f : survey.files) {
        bool hasOld = f.entry.oldSha != "none", hasNew = f.entry.newSha != "none";
        if (f.state == SwapState::NotStarted && hasOld) ++oldIn;
        else if (f.state == SwapState::MovedIn && hasNew) ++newIn;
        else if (f.state == SwapState::MovedAside || (f.state == SwapState::NotStarted && hasNew))
            missing.push_back(f.entry.item.generic_string());
    }
    if (survey.Untouched()) return ": no file had been moved yet, so the set is as it was before that run";
    if (survey.Forward()) return ", so the set is already the new one";
    // Mixed where it holds files of both sets; else incomplete, holding those of one
    std::vector<std::string> counts;
    if (oldIn > 0) counts.push_back(std::to_string(oldIn) + " old files");
    if (newIn > 0) counts.push_back(std::to_string(newIn) + (oldIn > 0 ? " new ones" : " new files"));
    return ", so the set is " + std::string(oldIn > 0 && newIn > 0 ? "mixed: " : "incomplete: ") +
           JoinNames(counts, " and ") + (missing.empty() ? "" : ", without " + JoinNames(missing));
}

}  // namespace probe
