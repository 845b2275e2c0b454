// TableSetFacts.h - what DIR/table-set.json says a table set was made from
// and what it keeps, read for the report.
//
// Every key may be missing or null, and a value of the wrong type counts as
// missing: the record describes the set, it does not decide whether it is
// sound. Text that is not JSON at all gives an error naming the file, line
// and column.
//
// The record is read within bounds, whatever its file holds: at most
// MaxRecordBytes, nested at most MaxRecordDepth deep (a parser or printer
// of deeper JSON could exhaust the stack), and each text taken from it is
// cut to MaxRecordTextBytes, so that a page showing it stays small.
#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/probe/tableset/TableSetRecord.h"

namespace probe {

constexpr std::size_t MaxRecordBytes = std::size_t(16) << 20;
constexpr int MaxRecordDepth = 64;
constexpr std::size_t MaxRecordTextBytes = 4096;

// Each bin's entry is read as a BinRecord (TableSetRecord.h), the struct the
// record is written from; the names the reader had before stay for the code that uses them.
using BinFacts = BinRecord;
using RecordWarning = BinWarning;

struct TableSetFacts {
    int formatVersion = 1;  // format_version; 1 where missing (a record of 1.0.0, without hashes)
    std::string source;  // as text: a JSON string's value, else the value's JSON; empty if missing
    nlohmann::json sourceRecord;  // the source as the record holds it, whole (null if missing)
    std::vector<BinRecord> bins;
    std::string error;   // "table-set.json:3:14: ..." where the text is not JSON
};

// A text from the record cut to MaxRecordTextBytes (at a UTF-8 character's
// start), saying so; and a value as such a text: a string as itself,
// anything else as its JSON, indented where it is short.
std::string BoundedRecordText(std::string text);
std::string RecordText(const nlohmann::json& value);

// Read the record from its text; `name` is the file's name for messages.
TableSetFacts ParseTableSetFacts(const std::string& text, const std::string& name);

// Read base/table-set.json; empty where the set has none (*present false),
// with `error` set where it cannot be read or is not JSON.
TableSetFacts ReadTableSetFacts(const std::filesystem::path& base, bool* present);

}  // namespace probe
