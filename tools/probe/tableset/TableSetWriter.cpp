#include "tools/probe/tableset/TableSetWriter.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <vector>

#include "tools/probe/system/Interrupts.h"
#include "tools/probe/system/OutputFile.h"
#include "tools/probe/system/Sha256.h"
#include "tools/probe/tableset/DensityCsv.h"

namespace probe {

// A fresh hidden folder inside `base`, named with random hex digits.
static fs::path CreateStagingFolder(const fs::path& base) {
    for (int attempt = 0; attempt < 16; ++attempt) {
        fs::path stage = base / (std::string(StagingPrefix) + RandomHexName());
        if (fs::create_directory(stage)) return stage;
    }
    throw std::runtime_error("cannot make a staging folder in " + base.string());
}

static void WriteBytes(const fs::path& path, const char* bytes, std::size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes, static_cast<std::streamsize>(size));
    out.close();
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

// The topmost folder of `path` that does not exist yet; empty if it exists.
static fs::path FirstMissingFolder(const fs::path& path) {
    fs::path missing;
    for (fs::path p = fs::absolute(path); !p.empty() && !fs::exists(p); p = p.parent_path()) {
        missing = p;
        if (p == p.parent_path()) break;
    }
    return missing;
}

void WriteTableSetWhole(const fs::path& base, const TableSetContents& contents, const WriteStepHook& beforeStep) {
    // Before each step: let a test's hook see the step, and stop on an interrupt
    auto step = [&](const std::string& name) {
        if (beforeStep) beforeStep(name);
        StopIfInterrupted("the table set in " + base.string() + " is as it was before");
    };
    if (fs::exists(base) && !fs::is_directory(base))
        throw std::runtime_error(base.string() + " is a file, not a folder; give a folder for --out");
    fs::path created = FirstMissingFolder(base);
    fs::path ktzCreated = fs::exists(base / "KTZ") ? fs::path() : base / "KTZ";

    // The owned paths, relative to the base directory, in the order they are replaced
    std::vector<fs::path> owned;
    for (int k = 0; k < BinCount; ++k) owned.push_back(fs::path("KTZ") / BinFilePath("", k).filename());
    owned.push_back(SourceFolder);
    owned.push_back(TableSetRecord);

    fs::path stage;
    struct Swap {
        fs::path item;
        bool movedAside = false, movedIn = false;
    };
    std::vector<Swap> swaps;
    try {
        // Write the whole new set into the staging folder
        step("create staging folder");
        fs::create_directories(base);
        stage = CreateStagingFolder(base);
        fs::path fresh = stage / "new", old = stage / "old";
        fs::create_directories(fresh / "KTZ");
        fs::create_directories(fresh / SourceFolder);
        fs::create_directories(old / "KTZ");
        for (int k = 0; k < BinCount; ++k) {
            step("write " + owned[k].generic_string());
            WriteBytes(fresh / owned[k], reinterpret_cast<const char*>(contents.bins[k].values.data()),
                       mvt::BinFileBytes);
        }
        for (int k = 0; k < BinCount; ++k) {
            fs::path csv = SourceDensityPath(fresh, k);
            step("write " + (fs::path(SourceFolder) / csv.filename()).generic_string());
            WriteDensityCsv(csv, contents.densities[k]);
        }
        if (!contents.record.empty()) {
            step(std::string("write ") + TableSetRecord);
            WriteBytes(fresh / TableSetRecord, contents.record.data(), contents.record.size());
        }

        // Replace each owned path: the old one into the staging folder, the new one into place
        fs::create_directories(base / "KTZ");
        for (const fs::path& item : owned) {
            swaps.push_back({item});
            Swap& swap = swaps.back();
            std::error_code missing;
            if (fs::symlink_status(base / item, missing).type() != fs::file_type::not_found) {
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
        step("finish");
    } catch (...) {
        // Put every moved path back, newest first, and remove what this call made
        std::error_code ignored;
        for (auto s = swaps.rbegin(); s != swaps.rend(); ++s) {
            if (s->movedIn) fs::remove_all(base / s->item, ignored);
            if (s->movedAside) fs::rename(stage / "old" / s->item, base / s->item, ignored);
        }
        if (!stage.empty()) fs::remove_all(stage, ignored);
        if (!ktzCreated.empty()) fs::remove(ktzCreated, ignored);  // only if still empty
        if (!created.empty()) fs::remove_all(created, ignored);
        // Say what failed, that nothing changed, and what to do; an interrupt passes as it is
        try {
            throw;
        } catch (const Interrupted&) {
            throw;
        } catch (const std::exception& e) {
            throw std::runtime_error(base.string() + ": the table set was not written (" + e.what() + "); " +
                                     (created.empty() ? "the old set is as it was" : "nothing is left behind") +
                                     ". Fix the cause, or give another --out");
        }
    }
    // The old set goes with the staging folder
    std::error_code error;
    fs::remove_all(stage, error);
    if (error)
        throw std::runtime_error("the new set is in place, but the old one's copy in " + stage.string() +
                                 " could not be removed (" + error.message() + "); remove that folder");
}

void WriteTablesFromDensities(const fs::path& base, const std::array<Density, BinCount>& densities,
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
        contents.record = record.dump(2) + "\n";
    }
    WriteTableSetWhole(base, contents);
}

}  // namespace probe
