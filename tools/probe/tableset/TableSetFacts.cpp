#include "tools/probe/tableset/TableSetFacts.h"
#include "tools/probe/system/InputFile.h"
#include "tools/probe/tableset/TableSetWriter.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <nlohmann/json.hpp>

namespace probe {

namespace {

using nlohmann::json;

// The line and column of a byte offset, for a message a person can follow.
std::string Position(const std::string& text, std::size_t offset) {
    offset = std::min(offset, text.size());
    std::size_t line = 1 + std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(offset), '\n');
    std::size_t lineStart = text.rfind('\n', offset == 0 ? 0 : offset - 1);
    std::size_t column = lineStart == std::string::npos ? offset : offset - lineStart - 1;
    return std::to_string(line) + ":" + std::to_string(column + 1);
}

struct TooDeep {};

}  // namespace

std::string BoundedRecordText(std::string text) {
    if (text.size() <= MaxRecordTextBytes) return text;
    std::size_t cut = MaxRecordTextBytes;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    std::size_t rest = text.size() - cut;
    text.resize(cut);
    return text + " … (" + std::to_string(rest) + " bytes more)";
}

std::string RecordText(const json& value) {
    if (value.is_string()) return BoundedRecordText(value.get<std::string>());
    std::string compact = value.dump(-1, ' ', false, json::error_handler_t::replace);
    if (compact.size() > MaxRecordTextBytes) return BoundedRecordText(std::move(compact));
    return value.dump(1, ' ', false, json::error_handler_t::replace);
}

TableSetFacts ParseTableSetFacts(const std::string& text, const std::string& name) {
    TableSetFacts facts;
    json root;
    if (text.size() > MaxRecordBytes) {
        facts.error = name + ": longer than the " + std::to_string(MaxRecordBytes >> 20) +
                      " MB a record may have; remake the set with `tables`";
        return facts;
    }
    try {
        // Nesting is refused as it is met, so that no deeper value is ever built
        root = json::parse(text, [](int depth, json::parse_event_t, json&) {
            if (depth >= MaxRecordDepth) throw TooDeep{};  // the top object is at depth 0
            return true;
        });
    } catch (const TooDeep&) {
        facts.error = name + ": nested more than " + std::to_string(MaxRecordDepth) +
                      " deep, which no record is; remake the set with `tables`";
        return facts;
    } catch (const json::parse_error& e) {
        std::string what = e.what();
        std::size_t cut = what.find("syntax error");
        facts.error = name + ":" + Position(text, e.byte == 0 ? 0 : e.byte - 1) + ": not JSON (" +
                      (cut == std::string::npos ? what : what.substr(cut)) + "); remake the set with `tables`";
        return facts;
    } catch (const json::exception& e) {
        // A number too large for a double, and the like: JSON, but not one this reader can hold
        facts.error = name + ": unreadable (" + e.what() + "); remake the set with `tables`";
        return facts;
    }
    if (!root.is_object()) {
        facts.error = name + ": holds no JSON object; remake the set with `tables`";
        return facts;
    }
    if (auto version = root.find("format_version"); version != root.end() && version->is_number())
        if (double v = version->get<double>(); v >= 1 && v < 1e6) facts.formatVersion = static_cast<int>(v);
    // The source: a string as itself, anything else as its JSON
    if (auto it = root.find("source"); it != root.end() && !it->is_null())
        facts.source = RecordText(*it);
    auto bins = root.find("bins");
    if (bins == root.end() || !bins->is_array()) return facts;
    for (const json& b : *bins)
        if (b.is_object()) facts.bins.push_back(BinRecordFromJson(b));
    return facts;
}

TableSetFacts ReadTableSetFacts(const std::filesystem::path& base, bool* present) {
    std::filesystem::path path = base / TableSetRecord;
    std::error_code error;
    *present = std::filesystem::symlink_status(path, error).type() != std::filesystem::file_type::not_found;
    TableSetFacts facts;
    if (!*present) return facts;
    if (std::string problem = DescribeInputFileProblem(path); !problem.empty()) {
        facts.error = problem;
        return facts;
    }
    // One byte past the limit is enough to know a record is too long
    std::ifstream in(path, std::ios::binary);
    std::string text(MaxRecordBytes + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    return ParseTableSetFacts(text, path.string());
}

}  // namespace probe
