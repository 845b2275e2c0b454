/*
 * Gathers three kinds of evidence into one Verdict and writes it as text or JSON. AddCheck,
 * AddTraces and AddRecord fill separate fields of the same object, so their order does not matter;
 * TraceVerdict runs all three for a single trace. Nothing stores the outcome: Sound, Agrees and
 * Fails work it out from the fault and disagreement lists when asked, so a string added to either
 * list makes the verdict fail, while the other fields are only reported.
 */
#include "tools/probe/trace/Verdict.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "tools/probe/sources/fit/FitJson.h"
#include "tools/probe/system/FormatNumbers.h"
#include "tools/probe/system/Utf8Path.h"
#include "tools/probe/trace/TraceResults.h"

namespace probe {

namespace {

// Gives "bin 101" for one id and "bins 101, 201" for two. An empty list would leave a bare "bins
// ", so callers pass at least one id: WriteVerdict tests underSampled first, and a warning group
// starts with one bin.
std::string BinList(const std::vector<int>& bins) {
    std::string text;
    for (int id : bins) text += (text.empty() ? "" : ", ") + std::to_string(id);
    return (bins.size() == 1 ? "bin " : "bins ") + text;
}

// A set made from a fit (tables --fit), in words and figures: the model, its parameters and the fit's file;
// empty where the source holds no fit that can be read.
std::string FittedModelName(const nlohmann::json& source) {
    auto fit = source.find("fit");
    if (fit == source.end() || !fit->is_object()) return "";
    try {
        // ParseFitJson takes text, so the object is written out again. The replace handler
        // matters: by default dump throws on invalid UTF-8, and that json exception is not a
        // std::runtime_error, so the catch below would miss it.
        FitResult r = ParseFitJson(fit->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), "", nullptr);
        std::string name = std::string(FitModelTitle(r.kind)) + " fit";
        for (std::size_t j = 0; j < r.parameters.size(); ++j)
            name += (j == 0 ? " " : ", ") + r.parameters[j].name + FormatNumbers(" = %.4g", r.parameters[j].value);
        if (auto path = fit->find("path"); path != fit->end() && path->is_string())
            name += " (" + std::filesystem::path(path->get<std::string>()).filename().string() + ")";
        return name;
    } catch (const std::runtime_error&) {
        // A fit that cannot be parsed is no error here: the empty name makes SampleName fall back
        // on the record's kind and files.
        return "";
    }
}

// What the record says the set was made from, short: a fitted model in words and figures, else its kind and
// its first input file's name.
std::string SampleName(const std::string& source, const nlohmann::json& record) {
    if (record.is_object())
        if (std::string fitted = FittedModelName(record); !fitted.empty()) return fitted;
    // With exceptions turned off, text that is not JSON gives a discarded value, which is not an
    // object; the next line then shows the source as plain text, cut to 77 plus "..." where it is
    // longer than 80.
    nlohmann::json j = nlohmann::json::parse(source, nullptr, false);
    if (!j.is_object()) return source.size() <= 80 ? source : source.substr(0, 77) + "...";
    std::string name = j.contains("kind") && j["kind"].is_string() ? j["kind"].get<std::string>() : "";
    if (auto files = j.find("files"); files != j.end() && files->is_array() && !files->empty()) {
        // An entry may be a plain path or an object with a "path" string; any other form leaves
        // the path empty and names no file. Kind "scan" with three files, the first "data/a.csv",
        // gives "scan a.csv and 2 more".
        const nlohmann::json& first = (*files)[0];
        std::string path = first.is_string() ? first.get<std::string>()
                           : first.is_object() && first.contains("path") && first["path"].is_string()
                               ? first["path"].get<std::string>()
                               : "";
        if (!path.empty()) name += (name.empty() ? "" : " ") + std::filesystem::path(path).filename().string();
        if (files->size() > 1) name += " and " + std::to_string(files->size() - 1) + " more";
    }
    return name;
}

}  // namespace

// Begins with a colon because WriteVerdict prints it straight after the list of bins.
const char* const UnderSampledReservation = ": the points sample the lobe too coarsely (sampling.adequate false in "
                                            "table-set.json), so W and the widths are off by what the under-sampled "
                                            "warning says, or by what cannot be judged; give the host this W only "
                                            "with that reservation";

std::string DescribeTestCount(const TestBudget& b) {
    return std::to_string(b.tests) + (b.tests == 1 ? " test" : " tests") +
           FormatNumbers(", one budget of %g: each held to p below %.3g, a figure marked beyond %.2f standard errors",
                         FamilyWiseP, b.perTestP, b.markZ);
}

// True for an empty list as well, so both writers test sources.empty() before they use the answer.
bool Verdict::Reproduces() const {
    return std::all_of(sources.begin(), sources.end(), [](const BinSource& b) { return b.reproduces; });
}

void AddCheck(Verdict* v, const CheckReport& check) {
    for (const Fault& f : SetFaults(check)) v->faults.push_back(DescribeFault(f));
    for (const std::string& note : check.notes) v->recordNote += (v->recordNote.empty() ? "" : "; ") + note;
}

void AddTraces(Verdict* v, const std::vector<const TraceReport*>& traces, const std::vector<double>& angles,
               const std::vector<double>& azimuths) {
    // Set, not added to, unlike the lists below: a second call would replace the count and the
    // budget but keep the earlier disagreements. Pass all traces of a verdict in one call.
    v->traces = static_cast<int>(traces.size());
    // One budget judged all the traces, so the first one's copy speaks for them all.
    if (!traces.empty()) v->budget = traces.front()->budget;
    for (std::size_t i = 0; i < traces.size(); ++i) {
        const TraceReport& r = *traces[i];
        // `angles` needs an entry for each trace, as it is read without a bounds check; `azimuths`
        // may be shorter or empty, and the text then leaves the azimuth out.
        std::string at = "at " + FormatShortest(angles[i]) + "\u00b0" +
                         (i < azimuths.size() ? ", azimuth " + FormatShortest(azimuths[i]) + "\u00b0" : "") + ": ";
        if (r.scattered == 0) v->disagreements.push_back(at + "no ray was scattered (" + r.refusalReason + ")");
        // The distance is unsigned and in standard errors: traced 5.2 against 5.0 with an error of
        // 0.04 reads "5.0 standard errors". The tiny floor keeps a zero error from dividing by
        // zero.
        for (const Figure& f : r.figures)
            if (f.marked)
                v->disagreements.push_back(
                    at + f.name +
                    FormatNumbers(" %.1f standard errors from the tables",
                                  std::fabs(f.traced - f.tables) / std::fmax(f.standardError, 1e-300)));
        if (r.Misfit())
            v->disagreements.push_back(at + FormatNumbers("fit against the tables p = %.3g", r.tablesFit.pValue));
        if (r.LevelsDepart()) v->disagreements.push_back(at + "percentile levels: " + DescribeLevelTest(r));
        for (const TraceReport::BinDistance& b : r.sourceDistances) {
            // Several traces can draw on the same bin. The first to report it settles its entry,
            // and later ones are skipped so that the bin is listed once.
            int id = BinId(b.index);
            if (std::any_of(v->sources.begin(), v->sources.end(), [&](const Verdict::BinSource& s) { return s.id == id; }))
                continue;
            v->sources.push_back({id, b.distance.Reproduces(), b.distance.Reproduces() ? "" : b.distance.Departure()});
        }
    }
    // Entries arrive in the order the traces met the bins; sorting by id makes the output
    // independent of that order.
    std::sort(v->sources.begin(), v->sources.end(),
              [](const Verdict::BinSource& a, const Verdict::BinSource& b) { return a.id < b.id; });
}

void AddRecord(Verdict* v, const TableSetFacts& facts, bool present) {
    // A record missing or unreadable is check's note or fault
    if (!present || !facts.error.empty()) return;
    v->sample = SampleName(facts.source, facts.sourceRecord);
    for (const BinFacts& b : facts.bins) {
        // A bin whose record gives no id is listed as 0.
        int id = b.id.value_or(0);
        v->keptShares.push_back({id, b.keptShare});
        // A bin with no sampling entry is not counted as under-sampled; only an explicit false
        // puts it on the list.
        if (b.sampling && !b.sampling->adequate) v->underSampled.push_back(id);
        for (const RecordWarning& w : b.warnings) {
            // A warning of 1.0.0 has no kind: its message is its kind
            const std::string& key = w.kind.empty() ? w.message : w.kind;
            // Groups are compared by the same rule as the key, kind first and message otherwise.
            // Bins 101 and 201 with the same kind share one group, which keeps the message met
            // first even if the second differs.
            auto group = std::find_if(v->warnings.begin(), v->warnings.end(), [&](const Verdict::WarningGroup& g) {
                return (g.kind.empty() ? g.message : g.kind) == key;
            });
            // The last test keeps a bin with two warnings of one kind from appearing twice in the
            // group.
            if (group == v->warnings.end()) v->warnings.push_back({w.kind, w.message, {id}});
            else if (std::find(group->bins.begin(), group->bins.end(), id) == group->bins.end()) group->bins.push_back(id);
        }
    }
}

Verdict TraceVerdict(const TraceOptions& o, const TraceReport& r) {
    Verdict v;
    v.set = o.tables;
    AddCheck(&v, RunCheck(PathFromUtf8(o.tables)));
    AddTraces(&v, {&r}, {o.incidenceDeg});
    bool present = false;
    TableSetFacts facts = ReadTableSetFacts(PathFromUtf8(o.tables), &present);
    AddRecord(&v, facts, present);
    return v;
}

void WriteVerdict(std::ostream& out, const Verdict& v) {
    out << "Verdict on " << v.set << (v.sample.empty() ? "" : " (" + v.sample + ")") << "\n";
    if (v.Sound()) out << "  set        sound\n";
    else {
        out << "  set        not sound: " << v.faults.size() << (v.faults.size() == 1 ? " fault\n" : " faults\n");
        for (const std::string& f : v.faults) out << "             " << f << "\n";
    }
    // What the record cannot tell belongs to the set's part: a note, never a fault
    if (!v.recordNote.empty()) out << "             note: " << v.recordNote << "\n";
    // With no traces the disagreement list is empty and Agrees() is true, so the whole line is
    // left out instead of claiming agreement.
    if (v.traces > 0) {
        std::string where = v.traces == 1 ? "at the traced angle" : "in all " + std::to_string(v.traces) + " traces";
        if (v.Agrees()) out << "  plug-in    agrees with the tables " << where;
        else {
            out << "  plug-in    disagrees with the tables:\n";
            for (const std::string& d : v.disagreements) out << "             " << d << "\n";
            // Twelve spaces here and the one before the bracket below bring the budget note into
            // line with the list of disagreements; after "agrees" it simply continues the line.
            out << "            ";
        }
        out << " (" << DescribeTestCount(v.budget) << ")\n";
    }
    if (!v.sources.empty()) {
        out << "  source     " << (v.Reproduces() ? "the tables reproduce it" : "the tables depart from it (reported, not failed):") << "\n";
        for (const Verdict::BinSource& b : v.sources)
            if (!b.reproduces) out << "             bin " << b.id << ": " << b.departure << "\n";
    }
    if (!v.keptShares.empty()) {
        out << "  kept share";
        // Shares are held as fractions: 0.9987 prints as "99.87 %". The JSON keeps the fraction
        // itself, and null where the text says "unknown".
        for (const Verdict::KeptShare& k : v.keptShares)
            out << "  " << k.id << ": " << (k.share ? FormatNumbers("%.2f %%", 100 * *k.share) : std::string("unknown"));
        out << "\n";
    }
    if (!v.underSampled.empty()) out << "  reservation " << BinList(v.underSampled) << UnderSampledReservation << "\n";
    for (const Verdict::WarningGroup& w : v.warnings)
        out << "  warning    " << (w.kind.empty() ? "" : "[" + w.kind + "] ") << BinList(w.bins) << ": " << w.message << "\n";
    out << "  verdict    " << (v.Fails() ? "FAILS" : "passes") << "\n";
}

nlohmann::json VerdictJson(const Verdict& v) {
    using nlohmann::json;
    json sources = json::array(), kept = json::array(), warnings = json::array();
    for (const Verdict::BinSource& b : v.sources)
        sources.push_back({{"bin", b.id}, {"reproduces", b.reproduces}, {"departure", b.departure}});
    for (const Verdict::KeptShare& k : v.keptShares)
        kept.push_back({{"bin", k.id}, {"kept_share", k.share ? json(*k.share) : json(nullptr)}});
    for (const Verdict::WarningGroup& w : v.warnings)
        warnings.push_back({{"kind", w.kind}, {"message", w.message}, {"bins", w.bins}});
    // reproduces_source is null, not true, when no bin had a source to compare with, so a script
    // can tell "not compared" from "reproduced".
    return {{"set", v.set},
            {"sample", v.sample},
            {"sound", v.Sound()},
            {"faults", v.faults},
            {"agrees", v.Agrees()},
            {"disagreements", v.disagreements},
            {"tests", v.budget.tests},
            {"per_test_p", v.budget.perTestP},
            {"mark_z", v.budget.markZ},
            {"reproduces_source", v.sources.empty() ? json(nullptr) : json(v.Reproduces())},
            {"source", sources},
            {"kept_share", kept},
            {"warnings", warnings},
            {"under_sampled_bins", v.underSampled},
            {"record_note", v.recordNote},
            {"fails", v.Fails()}};
}

}  // namespace probe
