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

// The line and column of a byte offset, for a message a person can follow.
std::string Position(const std::string& text, std::size_t offset) {
    offset = std::min(offset, text.size());
    std::size_t line = 1 + std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(offset), '\n');
    std::size_t lineStart = text.rfind('\n', offset == 0 ? 0 : offset - 1);
    std::size_t column = lineStart == std::string::npos ? offset : offset - lineStart - 1;
    return std::to_string(line) + ":" + std::to_string(column + 1);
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

struct TooDeep {};

}  // namespace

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
    // One byte past the limit is enough to know a record is too long
    std::ifstream in(path, std::ios::binary);
    std::string text(MaxRecordBytes + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    return ParseTableSetFacts(text, path.string());
}

}  // namespace probe
