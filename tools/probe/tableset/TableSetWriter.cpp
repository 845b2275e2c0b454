#include "tools/probe/tableset/TableSetWriter.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>
#include <vector>

#include "tools/probe/system/FileLock.h"
#include "tools/probe/system/Interrupts.h"
#include "tools/probe/system/OutputFile.h"
#include "tools/probe/system/Sha256.h"
#include "tools/probe/tableset/DensityCsv.h"
#include "tools/probe/tableset/StagingFolder.h"
#include "tools/probe/tableset/SwapJournal.h"

namespace probe {

// A fresh hidden folder inside `base`, named with random hex digits.
static fs::path CreateStagingFolder(const fs::path& base) {
    for (int attempt = 0; attempt < 16; ++attempt) {
        fs::path stage = base / (std::string(StagingPrefix) + RandomHexName());
        if (fs::create_directory(stage)) return stage;
    }
    throw std::runtime_error("cannot make a staging folder in " + base.string());
}

static bool Exists(const fs::path& path) {
    std::error_code missing;
    return fs::symlink_status(path, missing).type() != fs::file_type::not_found;
}

// The folders below the base directory that hold owned files.
static const char* const OwnedFolders[] = {"KTZ", SourceFolder};

// Test hooks: before the step that SCATTER_PROBE_TEST_KILL_AT names, end this
// process as a power cut or SIGKILL would; before the one that
// SCATTER_PROBE_TEST_PAUSE_AT names, wait up to 10 s for an interrupt.
void StopIfTestAsks(const std::string& step) {
    static const char* killAt = std::getenv("SCATTER_PROBE_TEST_KILL_AT");
    static const char* pauseAt = std::getenv("SCATTER_PROBE_TEST_PAUSE_AT");
    if (killAt && step == killAt) EndProcessAbruptly();
    for (int i = 0; pauseAt && step == pauseAt && i < 1000 && !InterruptRequested(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// One owned file's swap: whether its old version was moved aside, and its new one moved in.
struct FileSwap {
    fs::path item;
    bool movedAside = false, movedIn = false;
};

// Write every owned file's new version into `stage`/new, and to disk, taking `step` before each; `stage`/old is
// made ready for the old versions. Returns the journal: each file's old and new SHA-256.
static std::vector<JournalEntry> StageNewFiles(const fs::path& base, const fs::path& stage,
                                               const TableSetContents& contents, const std::vector<fs::path>& owned,
                                               const WriteStepHook& step) {
    fs::path fresh = stage / "new", old = stage / "old";
    for (const char* folder : OwnedFolders)
        fs::create_directories(fresh / folder), fs::create_directories(old / folder);
    std::vector<JournalEntry> journal;
    for (const fs::path& item : owned) {
        std::string bytes;
        if (item.parent_path() == "KTZ") {
            int k = static_cast<int>(journal.size());
            bytes.assign(reinterpret_cast<const char*>(contents.bins[k].values.data()), mvt::BinFileBytes);
        } else if (item.parent_path() == SourceFolder) {
            bytes = DensityCsvText(contents.densities[journal.size() - BinCount]);
        } else {
            bytes = contents.record;
        }
        JournalEntry entry{item, Exists(base / item) ? Sha256OfFile(base / item) : "none", "none"};
        if (!bytes.empty()) {
            step("write " + item.generic_string());
            WriteNewFile(fresh / item, bytes);
            SyncFile(fresh / item);
            entry.newSha = Sha256OfBytes(bytes);
        }
        journal.push_back(entry);
    }
    for (const char* folder : OwnedFolders) SyncFolder(fresh / folder), SyncFolder(old / folder);
    SyncFolder(fresh);
    SyncFolder(old);
    return journal;
}

// Write the journal into `stage`, on disk before the first rename, so that a run stopped during the swap is
// recovered from it; the owned folders are made in `base` for the swap.
static void WriteSwapJournal(const fs::path& base, const fs::path& stage, const std::vector<JournalEntry>& journal,
                             const WriteStepHook& step) {
    step("write journal");
    WriteNewFile(stage / PartialJournalName, JournalText(journal));
    SyncFile(stage / PartialJournalName);
    fs::rename(stage / PartialJournalName, stage / JournalName);
    SyncFolder(stage);
    for (const char* folder : OwnedFolders) fs::create_directories(base / folder);
    SyncFolder(base);
}

// Replace each owned file: the old one into the staging folder, the new one into place, each rename recorded in
// `swaps` as it is made, so that a failure can undo them.
static void SwapOwnedFiles(const fs::path& base, const fs::path& stage, const std::vector<fs::path>& owned,
                           const WriteStepHook& step, std::vector<FileSwap>* swaps) {
    fs::path fresh = stage / "new", old = stage / "old";
    for (const fs::path& item : owned) {
        swaps->push_back({item});
        FileSwap& swap = swaps->back();
        if (Exists(base / item)) {
            step("move aside " + item.generic_string());
            fs::rename(base / item, old / item);
            swap.movedAside = true;
        }
        if (fs::exists(fresh / item)) {
            step("move in " + item.generic_string());
            fs::rename(fresh / item, base / item);
            swap.movedIn = true;
        }
    }
}

// Put every moved file back, newest first; returns the last error met, if any.
static std::error_code UndoSwaps(const fs::path& base, const fs::path& stage, const std::vector<FileSwap>& swaps) {
    std::error_code failed;
    for (auto s = swaps.rbegin(); s != swaps.rend(); ++s) {
        std::error_code error;
        if (s->movedIn) fs::rename(base / s->item, stage / "new" / s->item, error);
        if (error) failed = error;
        if (s->movedAside && !error) fs::rename(stage / "old" / s->item, base / s->item, error);
        if (error) failed = error;
    }
    return failed;
}

// Remove the staging folder of a swap that was undone. It loses its journal first, once the renames are on
// disk: a stage half removed is never read as a swap, but as one left before it (StagingFolder.h).
static void RemoveUndoneStage(const fs::path& base, const fs::path& stage) {
    try {
        for (const char* folder : OwnedFolders)
            if (fs::exists(base / folder)) SyncFolder(base / folder);
        SyncFolder(base);
        fs::remove(stage / JournalName);
        SyncFolder(stage);
        // What stays, if anything, is a stage from before the swap, which the next run takes away
        (void)RemoveStagingFolder(stage);
    } catch (const std::exception&) {
        // The journal stays: the next run finds every old file in place, and removes the stage
    }
}

// Say, from within the handler of a failed write, what failed, that nothing changed, and what to do; an
// interrupt passes as it is.
[[noreturn]] static void RethrowFailedWrite(const fs::path& base, bool hadSet, const std::error_code& failed) {
    try {
        throw;
    } catch (const Interrupted&) {
        throw;
    } catch (const std::exception& e) {
        std::string left = hadSet ? "the old set is as it was" : "nothing is left behind";
        if (failed)
            left = "putting the old set back failed too (" + failed.message() + "); the next `tables` on " +
                   base.string() + " puts it back";
        throw std::runtime_error(base.string() + ": the table set was not written (" + e.what() + "); " + left +
                                 ". Fix the cause, or give another --out");
    }
}

// Notes on the files beside the densities that the tool did not write, which are kept.
static std::vector<std::string> NoteKeptFiles(const fs::path& base, const std::vector<fs::path>& owned) {
    std::vector<std::string> notes;
    for (const fs::directory_entry& e : fs::directory_iterator(base / SourceFolder)) {
        fs::path item = fs::path(SourceFolder) / e.path().filename();
        if (std::find(owned.begin(), owned.end(), item) == owned.end())
            notes.push_back("kept " + (base / item).string() + ", which tables does not write");
    }
    return notes;
}

std::vector<std::string> WriteTableSetWhole(const fs::path& base, const TableSetContents& contents,
                                            const WriteStepHook& beforeStep) {
    // Before each step: let a test's hook see the step, and stop on an interrupt
    WriteStepHook step = [&](const std::string& name) {
        if (beforeStep) beforeStep(name);
        StopIfTestAsks(name);
        StopIfInterrupted("the table set in " + base.string() + " is as it was before");
    };
    // What this call makes, to be removed again on a failure, and whether a set was there
    if (fs::exists(base) && !fs::is_directory(base))
        throw std::runtime_error(base.string() + " is a file, not a folder; give a folder for --out");
    fs::path created = FindFirstMissingFolder(base);
    std::vector<fs::path> foldersCreated;
    for (const char* folder : OwnedFolders)
        if (!fs::exists(base / folder)) foldersCreated.push_back(base / folder);
    std::vector<fs::path> owned = OwnedFiles();
    bool hadSet = false;
    for (const fs::path& item : owned) hadSet = hadSet || Exists(base / item);

    fs::path stage;
    std::vector<FileSwap> swaps;
    try {
        // Write the whole new set into the staging folder, and to disk; then its journal
        step("create staging folder");
        fs::create_directories(base);
        stage = CreateStagingFolder(base);
        std::vector<JournalEntry> journal = StageNewFiles(base, stage, contents, owned, step);
        WriteSwapJournal(base, stage, journal, step);

        // Swap the files; every rename on disk before the journal that could undo them goes
        SwapOwnedFiles(base, stage, owned, step, &swaps);
        for (const char* folder : OwnedFolders) SyncFolder(base / folder);
        SyncFolder(base);
        step("remove journal");
        fs::remove(stage / JournalName);
        SyncFolder(stage);
        step("finish");
    } catch (...) {
        // Put every moved file back and remove what this call made, each folder only while empty (a user's file
        // put there meanwhile stays, and its folder); a swap that could not be undone keeps its journal, for the
        // next run to finish undoing it
        std::error_code failed = UndoSwaps(base, stage, swaps);
        if (!stage.empty() && !failed) RemoveUndoneStage(base, stage);
        for (const fs::path& folder : foldersCreated) RemoveEmptyFoldersUpTo(folder, folder);
        if (!created.empty() && !failed) RemoveEmptyFoldersUpTo(base, created);
        RethrowFailedWrite(base, hadSet, failed);
    }
    // The old set goes with the staging folder
    if (std::string stayed = RemoveStagingFolder(stage); !stayed.empty())
        throw std::runtime_error("the new set is in place, but the old one's copy in " + stage.string() +
                                 " could not all be removed (" + stayed + "); remove that folder");
    return NoteKeptFiles(base, owned);
}

std::vector<std::string> WriteTablesFromDensities(const fs::path& base, const std::array<Density, BinCount>& densities,
                              const std::string& tableSetJson) {
    TableSetContents contents;
    for (int k = 0; k < BinCount; ++k) {
        try {
            contents.bins[k] = BuildBinFile(densities[k]);
        } catch (const std::invalid_argument& e) {
            throw std::runtime_error("bin " + std::to_string(BinId(k)) + ": " + e.what());
        }
    }
    contents.densities = densities;
    contents.record = tableSetJson;
    // Each bin's entry in the record names the bytes written for it, so that check can tell a bin from another run
    if (!tableSetJson.empty()) {
        nlohmann::json record = nlohmann::json::parse(tableSetJson);
        if (record.contains("bins") && record["bins"].is_array())
            for (nlohmann::json& entry : record["bins"])
                for (int k = 0; k < BinCount; ++k)
                    if (entry.is_object() && entry.value("id", 0) == BinId(k))
                        entry["sha256"] = Sha256OfBytes(std::string(
                            reinterpret_cast<const char*>(contents.bins[k].values.data()), mvt::BinFileBytes));
        contents.record = record.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    }
    return WriteTableSetWhole(base, contents);
}

void WriteMadeSet(const fs::path& base, MadeSet set, std::ostream& out) {
    RefusePowersAboveTolerance(set);
    CompleteRecord(&set);
    std::vector<std::string> notes = WriteTablesFromDensities(base, set.densities, TableSetJson(set));
    PrintTableSet(out, set);
    for (const std::string& note : notes) out << "note: " << note << "\n";
}

}  // namespace probe
