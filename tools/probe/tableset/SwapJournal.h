// SwapJournal.h - the journal of a table set's swap, which `tables` writes in
// its staging folder before the first rename and which the next `tables` and
// `check` read back. It lists each file being replaced with the SHA-256 of
// its old and new versions ("none" where there is none):
//
//   scatter-probe swap journal 1
//   replace KTZ/MVT93627101.bin old <sha256|none> new <sha256|none>
//   ...
//
// The reader takes nothing on trust: the text is bounded in size, each line
// must be one the writer writes, it names only files the tool owns, each once,
// and each hash is 64 lower-case hex digits or "none".
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "tools/probe/bins/BinTables.h"

namespace probe {

constexpr const char* JournalName = "journal.txt";
constexpr const char* JournalHeader = "scatter-probe swap journal 1";
// A journal the tool writes is under 2 kB; anything much larger is not one.
constexpr std::size_t MaxJournalBytes = 64 * 1024;

struct JournalEntry {
    fs::path item;               // relative to the set's folder, one of OwnedFiles()
    std::string oldSha, newSha;  // "none": no such version
};

// The files the tool writes, relative to the base directory, in the order they are replaced.
std::vector<fs::path> OwnedFiles();

std::string JournalText(const std::vector<JournalEntry>& entries);

// The entries of a journal's text; `name` (the file) is used in messages.
// Throws std::runtime_error naming the file and line if the text is not a
// journal this tool writes.
std::vector<JournalEntry> ParseJournal(const std::string& text, const std::string& name);

// The journal `JournalName` in `stage`, read within MaxJournalBytes and parsed.
std::vector<JournalEntry> ReadJournal(const fs::path& stage);

}  // namespace probe
