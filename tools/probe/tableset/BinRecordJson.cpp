// A bin's entry in table-set.json, written and read by one pair of functions
// so that each key is named once, here, for both directions. The record's
// JSON object keeps its keys in sorted order, so the order of the lines below
// does not change the text written.
#include "tools/probe/tableset/TableSetFacts.h"
#include "tools/probe/tableset/TableSetRecord.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

namespace probe {

namespace {

using nlohmann::json;

// The keys of a bin's entry
namespace key {
constexpr const char* Id = "id";
constexpr const char* AngleDeg = "angle_deg";
constexpr const char* WindowPower = "window_power";
constexpr const char* TotalPower = "total_power";
constexpr const char* MeasuredPower = "measured_power";
constexpr const char* TotalPowerIsLowerBound = "total_power_is_lower_bound";
constexpr const char* Relative = "relative";
constexpr const char* KeptShare = "kept_share";
constexpr const char* Coverage = "coverage";
constexpr const char* Centre = "centre";
constexpr const char* Width = "width";
constexpr const char* Sampling = "sampling";
constexpr const char* Warnings = "warnings";
constexpr const char* MadeFrom = "made_from";
// Within sampling
constexpr const char* Step = "step";
constexpr const char* LobeWidth = "lobe_width";
constexpr const char* WidthError = "width_error";
constexpr const char* PowerError = "power_error";
constexpr const char* Adequate = "adequate";
constexpr const char* StandIn = "stand_in";  // absent from sets made by 1.1.0
// Within a warning
constexpr const char* Kind = "kind";
constexpr const char* Message = "message";
}  // namespace key

// The keys of the record itself; any other key of an entry is one of the source's figures
constexpr const char* RecordKeys[] = {key::Id, key::AngleDeg, key::WindowPower, key::TotalPower, key::MeasuredPower,
                                      key::TotalPowerIsLowerBound, key::Relative, key::KeptShare, key::Coverage,
                                      key::Centre, key::Width, key::Sampling, key::Warnings, key::MadeFrom};

// An absent value is written as null rather than left out; NumberAt turns that null back into an
// absent value.
json Optional(const std::optional<double>& v) { return v ? json(*v) : json(nullptr); }

// A missing key, a null and a value of another type all give nullopt, so a damaged figure is lost
// alone instead of raising an exception.
std::optional<double> NumberAt(const json& object, const char* name) {
    auto it = object.find(name);
    if (it == object.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
}

// Only a JSON true counts: a missing key, null, 1 or the string "true" all read as false.
bool FlagAt(const json& object, const char* name) {
    auto it = object.find(name);
    return it != object.end() && it->is_boolean() && it->get<bool>();
}

// Both numbers or nothing: [1.5, null] and [1.5] give nullopt, never a half-filled pair.
std::optional<std::array<double, 2>> PairAt(const json& object, const char* name) {
    auto it = object.find(name);
    if (it == object.end() || !it->is_array() || it->size() != 2 || !(*it)[0].is_number() || !(*it)[1].is_number())
        return std::nullopt;
    return std::array<double, 2>{(*it)[0].get<double>(), (*it)[1].get<double>()};
}

// A number, or NaN where the record holds null (a figure left unknown); nullopt where it is neither
std::optional<double> NumberOrUnknown(const json& v) {
    if (v.is_null()) return std::numeric_limits<double>::quiet_NaN();
    if (v.is_number()) return v.get<double>();
    return std::nullopt;
}

// Looser than PairAt in that null elements pass as NaN: [null, 0.2] gives {NaN, 0.2}, while ["x",
// 0.2] or an array of one gives nullopt. This reads back what BinRecordJson writes for figures
// that are not finite.
std::optional<std::array<double, 2>> PairOrUnknownAt(const json& object, const char* name) {
    auto it = object.find(name);
    if (it == object.end() || !it->is_array() || it->size() != 2) return std::nullopt;
    auto a = NumberOrUnknown((*it)[0]), b = NumberOrUnknown((*it)[1]);
    if (!a || !b) return std::nullopt;
    return std::array<double, 2>{*a, *b};
}

// Taken whole or not at all: if any figure or the adequate flag is missing or of the wrong type,
// the bin has no sampling record. Only stand_in may be absent.
std::optional<SamplingRecord> SamplingAt(const json& object) {
    auto it = object.find(key::Sampling);
    if (it == object.end() || !it->is_object()) return std::nullopt;
    auto step = PairAt(*it, key::Step), lobeWidth = PairOrUnknownAt(*it, key::LobeWidth);
    auto widthError = PairOrUnknownAt(*it, key::WidthError);
    auto power = it->find(key::PowerError);
    // A missing key differs from a null here: without power_error the whole sampling record is
    // refused, while null is accepted as NaN.
    auto powerError = power == it->end() ? std::nullopt : NumberOrUnknown(*power);
    auto adequate = it->find(key::Adequate);
    if (!step || !lobeWidth || !widthError || !powerError || adequate == it->end() || !adequate->is_boolean())
        return std::nullopt;
    SamplingRecord s;
    for (int axis = 0; axis < 2; ++axis)
        s.step[axis] = (*step)[axis], s.lobeWidth[axis] = (*lobeWidth)[axis], s.widthError[axis] = (*widthError)[axis];
    s.powerError = *powerError, s.adequate = adequate->get<bool>();
    // The writer puts null for an empty text, which fails is_string() and so leaves standIn as it
    // was constructed.
    if (auto standIn = it->find(key::StandIn); standIn != it->end() && standIn->is_string())
        s.standIn = BoundedRecordText(standIn->get<std::string>());
    return s;
}

}  // namespace

// Writes every fixed key even when its value is unknown, as null, so that entries keep the same
// shape; made_from alone is left out when empty.
json BinRecordJson(const BinRecord& b) {
    json j;
    j[key::Id] = b.id ? json(*b.id) : json(nullptr);
    j[key::AngleDeg] = Optional(b.angleDeg);
    j[key::WindowPower] = Optional(b.windowPower);
    j[key::TotalPower] = Optional(b.totalPower);
    j[key::MeasuredPower] = Optional(b.measuredPower);
    j[key::TotalPowerIsLowerBound] = b.totalPowerIsLowerBound;
    j[key::Relative] = b.relative;
    j[key::KeptShare] = Optional(b.keptShare);
    j[key::Coverage] = Optional(b.coverage);
    if (b.moments) {
        j[key::Centre] = {b.moments->centreAlpha, b.moments->centreBeta};
        j[key::Width] = {b.moments->sdAlpha, b.moments->sdBeta};
    } else {
        // Centre and width are null together, as the reader accepts moments only when both pairs
        // are there.
        j[key::Centre] = nullptr, j[key::Width] = nullptr;
    }
    if (b.sampling) {
        const SamplingRecord& s = *b.sampling;
        // A figure the points leave unknown (NaN) is null
        auto known = [](double v) { return std::isfinite(v) ? json(v) : json(nullptr); };
        // Nested braces whose elements all start with a string key become a JSON object, and those
        // holding two numbers an array. An infinite figure also goes through known() as null, so
        // it comes back as NaN.
        j[key::Sampling] = {{key::Step, {s.step[0], s.step[1]}},
                            {key::LobeWidth, {known(s.lobeWidth[0]), known(s.lobeWidth[1])}},
                            {key::WidthError, {known(s.widthError[0]), known(s.widthError[1])}},
                            {key::PowerError, known(s.powerError)},
                            {key::Adequate, s.adequate},
                            {key::StandIn, s.standIn.empty() ? json(nullptr) : json(s.standIn)}};
    } else {
        j[key::Sampling] = nullptr;
    }
    // Set to an array first, so that a bin without warnings holds [] and not a missing key.
    j[key::Warnings] = json::array();
    for (const BinWarning& w : b.warnings) j[key::Warnings].push_back({{key::Kind, w.kind}, {key::Message, w.message}});
    if (!b.madeFrom.empty()) j[key::MadeFrom] = b.madeFrom;
    // Copied last, so a figure that shared a name with a record key would replace the value
    // written above. Entries read by BinRecordFromJson cannot cause this, since it keeps those
    // names out of figures.
    for (const auto& [name, value] : b.figures.items()) j[name] = value;
    return j;
}

// Reads each field on its own, so one damaged value leaves the others intact; an entry that is not
// an object gives a default record.
BinRecord BinRecordFromJson(const json& e) {
    BinRecord b;
    if (!e.is_object()) return b;
    // The range is checked before the cast because converting a double that does not fit an int is
    // undefined. 12.7 becomes 12; -1 and 1e6 leave the id absent.
    if (auto id = NumberAt(e, key::Id); id && *id >= 0 && *id < 1e6) b.id = static_cast<int>(*id);
    b.angleDeg = NumberAt(e, key::AngleDeg);
    b.windowPower = NumberAt(e, key::WindowPower);
    b.totalPower = NumberAt(e, key::TotalPower);
    b.measuredPower = NumberAt(e, key::MeasuredPower);
    b.totalPowerIsLowerBound = FlagAt(e, key::TotalPowerIsLowerBound);
    b.relative = FlagAt(e, key::Relative);
    b.keptShare = NumberAt(e, key::KeptShare);
    b.coverage = NumberAt(e, key::Coverage);
    if (auto centre = PairAt(e, key::Centre), width = PairAt(e, key::Width); centre && width)
        b.moments = LobeMoments{(*centre)[0], (*centre)[1], (*width)[0], (*width)[1]};
    b.sampling = SamplingAt(e);
    // A warning of 1.0.0 is a string, its kind unknown (empty here); from 1.1.0 an object {kind, message}
    if (auto w = e.find(key::Warnings); w != e.end() && w->is_array())
        for (const json& item : *w) {
            // An object without a message takes the other branch and is kept as its own JSON text:
            // {"kind":"x"} becomes a message reading just that, with an empty kind. The replace
            // handler matters there, as dump() would otherwise throw on bytes that are not valid
            // UTF-8.
            if (item.is_object() && item.contains(key::Message))
                b.warnings.push_back({item.contains(key::Kind) ? RecordText(item[key::Kind]) : std::string(),
                                      RecordText(item[key::Message])});
            else
                b.warnings.push_back({std::string(), item.is_string() ? RecordText(item)
                                                                      : BoundedRecordText(item.dump(
                                                                            -1, ' ', false, json::error_handler_t::replace))});
        }
    if (auto madeFrom = e.find(key::MadeFrom); madeFrom != e.end() && madeFrom->is_string())
        b.madeFrom = RecordText(*madeFrom);
    // Unrecognised keys are carried along, so they survive being read and written again. A record
    // key with a value of the wrong type is dropped, not kept as a figure. A key newly added to
    // the entry must also go into RecordKeys, or its old value would land in figures and overwrite
    // the new one in BinRecordJson.
    for (auto it = e.begin(); it != e.end(); ++it)
        if (std::none_of(std::begin(RecordKeys), std::end(RecordKeys), [&](const char* k) { return it.key() == k; }))
            b.figures[it.key()] = it.value();
    return b;
}

}  // namespace probe
