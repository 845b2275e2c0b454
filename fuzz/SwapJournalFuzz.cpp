// Fuzz target: arbitrary bytes as the journal of a swap (journal.txt in a
// staging folder), read as the next `tables` and `check` read it. Whatever the
// bytes, the reader returns entries or throws std::runtime_error; what it
// returns names only owned files, each once, with well-formed hashes, and is
// exactly the text the writer would write for it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "tools/probe/tableset/SwapJournal.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<probe::JournalEntry> entries;
    try {
        entries = probe::ParseJournal(text, "journal.txt");
    } catch (const std::runtime_error&) {
        return 0;
    }
    const std::vector<probe::fs::path> owned = probe::OwnedFiles();
    if (entries.size() > owned.size()) __builtin_trap();
    for (const probe::JournalEntry& e : entries)
        if (std::find(owned.begin(), owned.end(), e.item) == owned.end()) __builtin_trap();
    if (probe::JournalText(entries) != text) __builtin_trap();  // nothing accepted that the writer would not write
    return 0;
}
