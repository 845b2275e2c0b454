// Verdict.h - the one verdict a trace or a report ends with: the set sound
// or not (with its faults); the plug-in agreeing with the tables at every
// traced angle or not, by one family-wise budget over all the traces'
// tests; the tables reproducing their source or not (SourceDistance); each
// bin's kept share; the reservation on bins whose points sample the lobe
// too coarsely; and the record's warnings grouped by kind, each with the
// bins it applies to.
//
// The verdict fails where the set is faulty or the plug-in disagrees with
// the tables; a departure from the source, and the reservation on an
// under-sampled bin, are reported, never failed: they describe the tables
// against their source, not the plug-in.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tools/probe/tableset/Check.h"
#include "tools/probe/tableset/TableSetFacts.h"
#include "tools/probe/trace/Trace.h"

namespace probe {

struct Verdict {
    std::string set;                  // the base directory
    std::string sample;               // what the record says the set was made from; empty if unknown
    std::vector<std::string> faults;  // check's (SetFaults): of the bins, the record or the densities
    // Per traced angle that disagrees: the angle and what disagrees
    std::vector<std::string> disagreements;
    int traces = 0;
    TestBudget budget;
    // Per bin with a kept source: whether it reproduces it, and the figure that departs
    struct BinSource {
        int id = 0;
        bool reproduces = true;
        std::string departure;
    };
    std::vector<BinSource> sources;
    struct KeptShare {
        int id = 0;
        std::optional<double> share;
    };
    std::vector<KeptShare> keptShares;
    struct WarningGroup {
        std::string kind, message;  // the message of its first bin
        std::vector<int> bins;
    };
    std::vector<WarningGroup> warnings;
    // The bins the record says are not adequately sampled (written with --accept-under-sampled, or by 1.1.0,
    // which wrote them without it): their W and widths hold a reservation
    std::vector<int> underSampled;
    std::string recordNote;           // check's note on what the record cannot tell (no hashes, no record)

    bool Sound() const { return faults.empty(); }
    bool Agrees() const { return disagreements.empty(); }
    bool Reproduces() const;
    bool Fails() const { return !Sound() || !Agrees(); }
};

// The set's part, from check: its faults, and its notes on what the record cannot tell.
void AddCheck(Verdict* verdict, const CheckReport& check);
// The traces' part: `traces` judged already by one budget (Judge), at `anglesDeg` and, where given (a page
// traces at two), `azimuthsDeg`.
void AddTraces(Verdict* verdict, const std::vector<const TraceReport*>& traces, const std::vector<double>& anglesDeg,
               const std::vector<double>& azimuthsDeg = {});
// The record's part: its sample, kept shares, under-sampled bins and warnings, grouped by kind.
void AddRecord(Verdict* verdict, const TableSetFacts& facts, bool present);

// One trace's verdict: the set it traced, checked (it is sound, or the trace
// would have refused it) and its record read from options.tables.
Verdict TraceVerdict(const TraceOptions& options, const TraceReport& report);

// What the reservation on under-sampled bins says, after their list.
extern const char* const UnderSampledReservation;

// The tests judged together and what each is held to, from the run: "52 tests, one budget of 0.001: each
// held to p below 1.92e-05, a figure marked beyond 4.27 standard errors".
std::string DescribeTestCount(const TestBudget& budget);

void WriteVerdict(std::ostream& out, const Verdict& verdict);
nlohmann::json VerdictJson(const Verdict& verdict);

}  // namespace probe
