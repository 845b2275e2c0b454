/*
 * Reads a table set's JSON record into facts and shortens long text taken from it for display. A
 * missing record is told through `present`, and an unusable file or bad JSON through facts.error,
 * while fields the record lacks keep their defaults.
 */
#include "tools/probe/tableset/TableSetFacts.h"
#include "tools/probe/system/BoundedJson.h"
#include "tools/probe/system/InputFile.h"
#include "tools/probe/tableset/TableSetWriter.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <nlohmann/json.hpp>

namespace probe {

namespace {

using nlohmann::json;

}  // namespace

// The limit is in bytes and covers the text kept, not the note added after it. Bytes of the form
// 10xxxxxx continue a UTF-8 character, so the cut moves back to where one starts: if a three-byte
// character begins one byte before the limit, it is left out whole and its bytes count in the
// rest.
std::string BoundedRecordText(std::string text) {
    if (text.size() <= MaxRecordTextBytes) return text;
    std::size_t cut = MaxRecordTextBytes;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    std::size_t rest = text.size() - cut;
    text.resize(cut);
    return text + " … (" + std::to_string(rest) + " bytes more)";
}

// The limit is judged on the compact form, so indentation alone never causes a cut. The replace
// handler keeps dump from throwing on invalid UTF-8.
std::string RecordText(const json& value) {
    if (value.is_string()) return BoundedRecordText(value.get<std::string>());
    std::string compact = value.dump(-1, ' ', false, json::error_handler_t::replace);
    if (compact.size() > MaxRecordTextBytes) return BoundedRecordText(std::move(compact));
    return value.dump(1, ' ', false, json::error_handler_t::replace);
}

TableSetFacts ParseTableSetFacts(const std::string& text, const std::string& name) {
    TableSetFacts facts;
    json root;
    facts.error = ParseBoundedJson(text, name, {MaxRecordBytes, MaxRecordDepth, "a record", "remake the set with `tables`"},
                                   &root);
    if (!facts.error.empty()) return facts;
    if (!root.is_object()) {
        facts.error = name + ": holds no JSON object; remake the set with `tables`";
        return facts;
    }
    // The range is tested as a double because converting one that does not fit an int is
    // undefined; 2.7 gives 2, while 0.5 or 1e6 leaves the default.
    if (auto version = root.find("format_version"); version != root.end() && version->is_number())
        if (double v = version->get<double>(); v >= 1 && v < 1e6) facts.formatVersion = static_cast<int>(v);
    // The source: a string as itself, anything else as its JSON
    if (auto it = root.find("source"); it != root.end() && !it->is_null())
        facts.source = RecordText(*it), facts.sourceRecord = *it;
    auto bins = root.find("bins");
    // The version and source read so far are kept, and this is not an error.
    if (bins == root.end() || !bins->is_array()) return facts;
    for (const json& b : *bins)
        if (b.is_object()) facts.bins.push_back(BinRecordFromJson(b));
    return facts;
}

TableSetFacts ReadTableSetFacts(const std::filesystem::path& base, bool* present) {
    std::filesystem::path path = base / TableSetRecord;
    // symlink_status does not follow links, so a broken link counts as present and goes on to the
    // file check.
    std::error_code error;
    *present = std::filesystem::symlink_status(path, error).type() != std::filesystem::file_type::not_found;
    TableSetFacts facts;
    if (!*present) return facts;
    if (std::string problem = DescribeInputFileProblem(path); !problem.empty()) {
        facts.error = problem;
        return facts;
    }
    return ParseTableSetFacts(ReadBoundedText(path, MaxRecordBytes), path.string());
}

}  // namespace probe
