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

std::optional<double> NumberAt(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
}

std::optional<std::array<double, 2>> PairAt(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_array() || it->size() != 2 || !(*it)[0].is_number() || !(*it)[1].is_number())
        return std::nullopt;
    return std::array<double, 2>{(*it)[0].get<double>(), (*it)[1].get<double>()};
}

// A text from the record, cut to MaxRecordTextBytes (at a UTF-8 character's start) and saying so.
std::string Bounded(std::string text) {
    if (text.size() <= MaxRecordTextBytes) return text;
    std::size_t cut = MaxRecordTextBytes;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    std::size_t rest = text.size() - cut;
    text.resize(cut);
    return text + " … (" + std::to_string(rest) + " bytes more)";
}

// A value as text: a string as itself, anything else as its JSON, indented where it is short.
std::string TextOf(const json& value) {
    if (value.is_string()) return Bounded(value.get<std::string>());
    std::string compact = value.dump(-1, ' ', false, json::error_handler_t::replace);
    if (compact.size() > MaxRecordTextBytes) return Bounded(std::move(compact));
    return value.dump(1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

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
    if (auto version = NumberAt(root, "format_version"); version && *version >= 1 && *version < 1e6)
        facts.formatVersion = static_cast<int>(*version);
    // The source: a string as itself, anything else as its JSON
    if (auto it = root.find("source"); it != root.end() && !it->is_null())
        facts.source = TextOf(*it);
    auto bins = root.find("bins");
    if (bins == root.end() || !bins->is_array()) return facts;
    for (const json& b : *bins) {
        if (!b.is_object()) continue;
        BinFacts f;
        if (auto id = NumberAt(b, "id"); id && *id >= 0 && *id < 1e6) f.id = static_cast<int>(*id);
        f.angleDeg = NumberAt(b, "angle_deg");
        f.windowPower = NumberAt(b, "window_power");
        f.totalPower = NumberAt(b, "total_power");
        f.measuredPower = NumberAt(b, "measured_power");
        f.keptShare = NumberAt(b, "kept_share");
        f.coverage = NumberAt(b, "coverage");
        f.centre = PairAt(b, "centre");
        f.width = PairAt(b, "width");
        if (auto w = b.find("warnings"); w != b.end() && w->is_array())
            for (const json& item : *w) {
                                if (item.is_object() && item.contains("message"))
                    f.warnings.push_back({item.contains("kind") ? TextOf(item["kind"]) : std::string(), TextOf(item["message"])});
                else
                    f.warnings.push_back({std::string(), item.is_string() ? TextOf(item)
                                                                          : Bounded(item.dump(-1, ' ', false,
                                                                                              json::error_handler_t::replace))});
            }
        facts.bins.push_back(std::move(f));
    }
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
    return ParseTableSetFacts(ReadBoundedText(path, MaxRecordBytes), path.string());
}

}  // namespace probe
