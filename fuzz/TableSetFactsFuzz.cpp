// Fuzz target: arbitrary text as a table set's record, table-set.json, read
// as the report reads it. Whatever the text, the reader returns facts or an
// error message and never fails otherwise.
#include <cstddef>
#include <cstdint>
#include <string>

#include "tools/probe/tableset/TableSetFacts.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    probe::TableSetFacts facts = probe::ParseTableSetFacts(text, "table-set.json");
    if (!facts.error.empty() && !facts.bins.empty()) __builtin_trap();  // an error leaves no facts
    return 0;
}
