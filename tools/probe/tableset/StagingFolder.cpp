/*
 * Reads what a staging folder holds and takes the folder away. ReadCopy turns a path into a Copy,
 * and Holds compares that Copy with a SHA-256 from the journal. A file that cannot be read is
 * recorded in its Copy, while an interruption is thrown on. OwnedFiles gives the shared order:
 * ItemFolders takes the expected folders from it, and RemoveStagingFolder deletes by it, so that a
 * removal stopped halfway leaves a stage that can still be understood.
 */
#include "tools/probe/tableset/StagingFolder.h"

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "tools/probe/system/InputFile.h"
#include "tools/probe/system/Interrupts.h"
#include "tools/probe/tableset/SwapJournal.h"

namespace probe {

// Links are not followed, so a dangling link counts as there, and so does a path whose status
// cannot be read: only a definite not-found is absence.
bool IsThere(const fs::path& path) {
    std::error_code missing;
    return fs::symlink_status(path, missing).type() != fs::file_type::not_found;
}

std::string JoinNames(const std::vector<std::string>& names, const std::string& between) {
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) text += (i == 0 ? "" : between) + names[i];
    return text;
}

// The result is absent, present with a problem and no hash, or present with a hash.
Copy ReadCopy(const fs::path& path, HashStops stops) {
    Copy copy;
    if (!IsThere(path)) return copy;
    copy.present = true;
    std::error_code ignored;
    copy.folder = fs::symlink_status(path, ignored).type() == fs::file_type::directory;
    copy.problem = FindInputFileProblem(path).what;
    if (!copy.problem.empty()) return copy;
    try {
        copy.sha = Sha256OfFile(path, stops);
    } catch (const Interrupted&) {
        // Passed on here, so that the next handler cannot record it as a fault of the file.
        throw;
    } catch (const std::runtime_error& e) {
        copy.problem = e.what();
    }
    return copy;
}

// An unreadable file has an empty hash, so it matches neither "none", which wants the place empty,
// nor a hash from the journal.
bool Holds(const Copy& copy, const std::string& sha) {
    return sha == "none" ? !copy.present : copy.present && copy.sha == sha;
}

std::set<fs::path> ItemFolders(const fs::path& root) {
    std::set<fs::path> folders;
    for (const fs::path& item : OwnedFiles()) folders.insert((root / item).parent_path());
    return folders;
}

std::vector<std::string> FindUnlistedInStage(const fs::path& stage, const std::vector<fs::path>& items,
                                             const std::vector<std::string>& alsoAllowed) {
    std::set<fs::path> folders, files = {stage / JournalName};
    for (const std::string& name : alsoAllowed) files.insert(stage / name);
    for (const char* side : {"old", "new"}) {
        std::set<fs::path> below = ItemFolders(stage / side);
        folders.insert(below.begin(), below.end());
        for (const fs::path& item : items) files.insert(stage / side / item);
    }
    std::vector<std::string> unlisted;
    std::error_code error, ignored;
    for (fs::recursive_directory_iterator it(stage, error), end; !error && it != end; it.increment(error)) {
        bool folder = !it->is_symlink(ignored) && it->is_directory(ignored);
        if (folder && folders.count(it->path())) continue;
        // Only expected folders are entered: a stray folder with ten files in it gives one name,
        // not eleven.
        it.disable_recursion_pending();
        if (!files.count(it->path())) unlisted.push_back(it->path().string());
    }
    // A walk cut short must not pass for a stage with nothing unlisted.
    if (error) unlisted.push_back(stage.string() + " (it cannot be read through: " + error.message() + ")");
    return unlisted;
}

std::optional<std::array<std::string, BinCount>> ReadRecordedBinHashes(const fs::path& path) {
    if (FindInputFileProblem(path)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    // With exceptions off, bad JSON gives a discarded value, which is not an object and so ends as
    // nullopt.
    nlohmann::json record = nlohmann::json::parse(in, nullptr, false);
    if (!record.is_object() || !record.contains("bins") || !record["bins"].is_array()) return std::nullopt;
    std::array<std::string, BinCount> hashes;
    for (const nlohmann::json& entry : record["bins"]) {
        if (!entry.is_object() || !entry.contains("sha256") || !entry["sha256"].is_string()) continue;
        for (int k = 0; k < BinCount; ++k)
            if (entry.value("id", 0) == BinId(k)) hashes[k] = entry["sha256"].get<std::string>();
    }
    // All or nothing: a record naming four of the five bins gives nullopt.
    if (std::any_of(hashes.begin(), hashes.end(), [](const std::string& sha) { return sha.empty(); }))
        return std::nullopt;
    return hashes;
}

// Returns an empty string once the stage is gone, else the first path that stayed and why. The
// journal is not deleted here: if it is still there, the copies go but the stage stays.
std::string RemoveStagingFolder(const fs::path& stage, const std::function<void(const std::string&)>& before) {
    // The copies: old/ in the swap's order, new/ in its reverse, so that what is left still tells its story
    std::vector<fs::path> copies;
    const std::vector<fs::path> owned = OwnedFiles();
    for (const fs::path& item : owned) copies.push_back(fs::path("old") / item);
    // The first file the swap moves in is thus the last to leave new/, where its presence marks a
    // swap that never began.
    for (auto item = owned.rbegin(); item != owned.rend(); ++item) copies.push_back(fs::path("new") / *item);
    std::error_code error;
    fs::remove(stage / PartialJournalName, error);
    if (error) return (stage / PartialJournalName).string() + " (" + error.message() + ")";
    for (const fs::path& copy : copies) {
        // A folder where a copy would be is not the tool's to remove
        if (!IsThere(stage / copy) || fs::symlink_status(stage / copy, error).type() == fs::file_type::directory)
            continue;
        if (before) before(copy.generic_string());
        fs::remove(stage / copy, error);
        // Going on would delete later copies while this one remains, and break the order.
        if (error) return (stage / copy).string() + " (" + error.message() + ")";
    }
    // Then the folders, each below before the one above, each only while empty
    std::vector<fs::path> folders;
    for (const char* side : {"old", "new"})
        for (const fs::path& folder : ItemFolders(stage / side)) folders.push_back(folder);
    // A folder's path is longer than its parent's, so old/source-density comes before old.
    std::sort(folders.begin(), folders.end(), [](const fs::path& a, const fs::path& b) {
        return a.native().size() > b.native().size();
    });
    folders.push_back(stage);
    std::string stayed;
    for (const fs::path& folder : folders) {
        if (!IsThere(folder)) continue;
        bool folderThere = fs::symlink_status(folder, error).type() == fs::file_type::directory;
        if (!folderThere || !fs::is_empty(folder, error)) {
            // A folder that stays keeps those above it from being empty, so the first one names
            // the cause.
            if (stayed.empty())
                stayed = folder.string() + (folderThere ? " (it holds what tables did not write, which it leaves)"
                                                        : " (it is not a folder tables made, which it leaves)");
            continue;
        }
        fs::remove(folder, error);
        if (error && stayed.empty()) stayed = folder.string() + " (" + error.message() + ")";
    }
    return stayed;
}

}  // namespace probe
