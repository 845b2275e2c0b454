/*
 * Turns a recorded source into an HTML fragment. Text that does not parse as a JSON object is
 * shown in a paragraph; an object becomes a three-column table, with Name and Unit giving the
 * words for each key and Text flattening its value. Lists of objects are collected while the rows
 * are built and follow the main table as tables of their own. Keys and values stay raw until they
 * enter the markup, where EscapeHtml is applied once.
 */
#include "tools/probe/report/SourceTable.h"

#include <cstdio>
#include <nlohmann/json.hpp>
#include <set>
#include <utility>
#include <vector>

#include "tools/probe/figures/Figure.h"
#include "tools/probe/report/ProfilePlot.h"

namespace probe {

namespace {

using json = nlohmann::json;

struct Quantity {
    const char* key;
    const char* name;
    const char* unit;
};

// What the sources record, in words and units; keys not listed are shown by their own name.
constexpr Quantity Known[] = {
    {"kind", "kind", ""},
    {"centre_alpha", "centre α at 0°", "direction cosine"},
    {"centre_beta", "centre β at 0°", "direction cosine"},
    {"drift_alpha", "centre α's change from 0° to 20°", "direction cosine"},
    {"drift_beta", "centre β's change from 0° to 20°", "direction cosine"},
    {"sigma_alpha", "width α (standard deviation) at 0°", "direction cosine"},
    {"sigma_beta", "width β (standard deviation) at 0°", "direction cosine"},
    {"widen", "width at 20° over width at 0°", "ratio"},
    {"A", "A", "sr\u207b\u00b9 \u00b7 (direction cosine)^g"},
    {"B", "B", "(direction cosine)^g"},
    {"G", "g", "none (an exponent)"},
    {"side", "side", ""},
    {"units_override", "units given with --units", ""},
    {"extend", "extension with --extend", ""},
    {"measured_angles_deg", "incidence angles measured", "°"},
    {"incidence_deg", "incidence θ, φ", "°"},
    {"upphi_deg", "φ of the up direction", "°"},
    {"exclude_specular_deg", "cone set aside with --exclude-specular", "°"},
    {"resolution_deg", "instrument resolution given with --resolution", "°"},
    {"sha256", "SHA-256", ""},
};

// Keys must match exactly, case included: "G" is found, "g" is not. Null sends the caller to its
// own fallback.
const Quantity* Find(const std::string& key) {
    for (const Quantity& q : Known)
        if (key == q.key) return &q;
    return nullptr;
}

std::string Name(const std::string& key) {
    if (const Quantity* q = Find(key)) return q->name;
    std::string name = key;
    for (char& c : name)
        if (c == '_') c = ' ';
    return name;
}

std::string Unit(const std::string& key) {
    if (const Quantity* q = Find(key)) return q->unit;
    // This rule serves unlisted keys; a listed one with an empty unit has already returned.
    // Without the length test, the start position would wrap for keys under four characters and
    // compare would throw.
    if (key.size() > 4 && key.compare(key.size() - 4, 4, "_deg") == 0) return "°";
    return "";
}

// A value as text: numbers in the figures' style, lists joined, nothing as "none".
std::string Text(const json& v) {
    if (v.is_null()) return "none";
    if (v.is_string()) return v.get<std::string>();
    if (v.is_boolean()) return v.get<bool>() ? "yes" : "no";
    if (v.is_number()) return FormatValue(v.get<double>());
    if (v.is_array()) {
        std::string text;
        // The separator depends on the element about to be added: [[0, 5], [10, 20]] joins 0 and 5
        // with a comma, then puts a semicolon before 10.
        for (const json& e : v) text += (text.empty() ? "" : e.is_array() ? "; " : ", ") + Text(e);
        return text.empty() ? "none" : text;
    }
    std::string text;
    for (const auto& [key, value] : v.items()) text += (text.empty() ? "" : "; ") + key + ": " + Text(value);
    return text.empty() ? "none" : text;
}

bool IsListOfObjects(const json& v) {
    // The loop alone would accept an empty list; refused here, it becomes a row reading "none"
    // instead of a table without rows.
    if (!v.is_array() || v.empty()) return false;
    for (const json& e : v)
        if (!e.is_object()) return false;
    return true;
}

// A list of objects (the files) as a table of its own: one column per key, the path first.
std::string ObjectsTable(const json& list) {
    // Objects need not share keys: columns are their union in first-seen order, so {path, sha256}
    // followed by {bin, path} gives path, sha256, bin.
    std::vector<std::string> keys = {"path"};
    std::set<std::string> seen = {"path"};
    for (const json& e : list)
        for (const auto& [key, value] : e.items())
            if (seen.insert(key).second) keys.push_back(key);
    std::string html = "<table class=\"files\"><thead><tr>";
    for (const std::string& k : keys) {
        std::string unit = Unit(k);
        html += "<th>" + EscapeHtml(Name(k)) + (unit.empty() ? "" : " (" + EscapeHtml(unit) + ")") + "</th>";
    }
    html += "</tr></thead><tbody>";
    for (const json& e : list) {
        html += "<tr>";
        for (const std::string& k : keys) {
            auto it = e.find(k);
            // A dash marks a key this object lacks; a key present with null reads "none".
            std::string text = it == e.end() ? "—" : Text(*it);
            html += k == "path" || k == "sha256" ? "<td><code>" + EscapeHtml(text) + "</code></td>" : "<td>" + EscapeHtml(text) + "</td>";
        }
        html += "</tr>";
    }
    return html + "</tbody></table>";
}

}  // namespace

std::string SourceTable(const std::string& recorded) {
    if (recorded.empty()) return "<p>Source: not recorded.</p>\n";
    // With exceptions off, a failed parse gives a discarded value, which is not an object, so
    // plain text takes the same branch as a bare JSON number.
    json source = json::parse(recorded, nullptr, false);
    if (!source.is_object()) return "<p>Source: " + EscapeHtml(recorded) + "</p>\n";
    std::string html = "<table class=\"source\"><thead><tr><th>source</th><th>value</th><th>unit</th></tr></thead><tbody>\n";
    std::string lists;
    // The kind first, then the rest as recorded (by name)
    std::vector<std::pair<std::string, json>> entries;
    if (source.contains("kind")) entries.emplace_back("kind", source["kind"]);
    for (const auto& [key, value] : source.items())
        if (key != "kind") entries.emplace_back(key, value);
    for (const auto& [key, value] : entries) {
        if (IsListOfObjects(value)) {
            lists += "<p>" + EscapeHtml(Name(key)) + ":</p>\n" + ObjectsTable(value) + "\n";
            continue;
        }
        html += "<tr><th>" + EscapeHtml(Name(key)) + "</th><td" + (value.is_number() ? " class=\"n\"" : "") + ">" +
                EscapeHtml(Text(value)) + "</td><td>" + (value.is_null() ? "" : EscapeHtml(Unit(key))) + "</td></tr>\n";
    }
    return html + "</tbody></table>\n" + lists;
}

}  // namespace probe
